/*
 * Converts bytes to Base32 text and back by passing bits through an integer buffer, eight in and
 * five out when encoding and the reverse when decoding, with all state held in locals of the call.
 */
#include "fnd/values/Base32.h"

#include <cstdint>

namespace fnd {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

} // namespace

std::string base32Encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() * 8 + 4) / 5);
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            text += kAlphabet[(buffer >> bits) & 0x1f];
        }
    }
    // One to four bits left over are filled up with zeros on the right: the byte 0x66 gives 01100
    // (M), then 110 becomes 11000 (Y).
    if (bits > 0) text += kAlphabet[(buffer << (5 - bits)) & 0x1f];
    return text;
}

std::optional<std::string> base32Decode(std::string_view text) {
    // Padding only at the end, and only up to a whole group of eight.
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    if (end < text.size() && text.size() % 8 != 0) return std::nullopt;
    const size_t leftover = end % 8;
    // One, three or six characters carry 5, 15 or 30 bits, so the last of them would complete no
    // byte.
    if (leftover == 1 || leftover == 3 || leftover == 6) return std::nullopt;
    std::string bytes;
    bytes.reserve(end * 5 / 8);
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < end; ++i) {
        const int value = valueOf(text[i]);
        if (value < 0) return std::nullopt;
        buffer = (buffer << 5) | static_cast<uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return bytes;
}

} // namespace fnd
