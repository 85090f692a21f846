#include "fnd/values/Base64.h"

#include <array>
#include <cstdint>

namespace fnd {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';
constexpr int8_t kInvalid = -1;
constexpr int8_t kSkipped = -2;

constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    for (char space : {' ', '\t', '\r', '\n'}) table[static_cast<uint8_t>(space)] = kSkipped;
    return table;
}
constexpr auto kDecodeTable = makeDecodeTable();
} // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += rest == 2 ? kAlphabet[n >> 6 & 63] : kPadding;
        out += kPadding;
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text, Base64Decoding mode) {
    const bool strict = mode == Base64Decoding::Strict;
    if (strict && text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t accumulator = 0;
    int pending = 0;  // sextets in the accumulator
    int padding = 0;
    for (char c : text) {
        int8_t sextet = kDecodeTable[static_cast<uint8_t>(c)];
        if (sextet == kSkipped) {
            if (strict) return std::nullopt;
            continue;
        }
        if (c == kPadding) {
            // Padding only completes a group of two or three characters.
            if (pending < 2 || pending + padding >= 4) return std::nullopt;
            ++padding;
            continue;
        }
        if (sextet == kInvalid || padding > 0) return std::nullopt;
        accumulator = accumulator << 6 | static_cast<uint32_t>(sextet);
        if (++pending == 4) {
            out += static_cast<char>(accumulator >> 16 & 0xFF);
            out += static_cast<char>(accumulator >> 8 & 0xFF);
            out += static_cast<char>(accumulator & 0xFF);
            accumulator = 0;
            pending = 0;
        }
    }
    if (padding > 0 && pending + padding != 4) return std::nullopt;
    switch (pending) {
    case 0: break;
    case 1: return std::nullopt;
    case 2:
        if (strict && (accumulator & 0x0F) != 0) return std::nullopt;
        out += static_cast<char>(accumulator >> 4 & 0xFF);
        break;
    case 3:
        if (strict && (accumulator & 0x03) != 0) return std::nullopt;
        out += static_cast<char>(accumulator >> 10 & 0xFF);
        out += static_cast<char>(accumulator >> 2 & 0xFF);
        break;
    }
    return out;
}

} // namespace fnd
