#include "fnd/values/Base64.h"

#include <algorithm>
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
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    char* at = out.data();
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        at[0] = kAlphabet[n >> 18 & 63];
        at[1] = kAlphabet[n >> 12 & 63];
        at[2] = kAlphabet[n >> 6 & 63];
        at[3] = kAlphabet[n & 63];
        at += 4;
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = uint32_t{in[i]} << 16;
        if (rest == 2) n |= uint32_t{in[i + 1]} << 8;
        at[0] = kAlphabet[n >> 18 & 63];
        at[1] = kAlphabet[n >> 12 & 63];
        at[2] = rest == 2 ? kAlphabet[n >> 6 & 63] : kPadding;
        at[3] = kPadding;
    }
    return out;
}

namespace {
// Whole groups of three bytes from `in` to four characters at `at`; answers where the characters end.
char* encodeGroups(const uint8_t* in, size_t groups, char* at) {
    for (size_t g = 0; g < groups; ++g, in += 3, at += 4) {
        const uint32_t n = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
        at[0] = kAlphabet[n >> 18 & 63];
        at[1] = kAlphabet[n >> 12 & 63];
        at[2] = kAlphabet[n >> 6 & 63];
        at[3] = kAlphabet[n & 63];
    }
    return at;
}
constexpr size_t kLineCharacters = Base64LineEncoder::kLineBytes / 3 * 4;
} // namespace

void Base64LineEncoder::put(std::string_view bytes, std::string& out) {
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t size = bytes.size();
    const size_t lines = (pendingBytes_ + size) / kLineBytes;
    if (lines == 0) {
        std::copy(in, in + size, pending_ + pendingBytes_);
        pendingBytes_ += size;
        return;
    }
    const size_t start = out.size();
    out.resize(start + lines * (kLineCharacters + 1));
    char* at = out.data() + start;
    if (pendingBytes_ > 0) {
        const size_t taken = kLineBytes - pendingBytes_;
        std::copy(in, in + taken, pending_ + pendingBytes_);
        at = encodeGroups(pending_, kLineBytes / 3, at);
        *at++ = '\n';
        in += taken;
        size -= taken;
        pendingBytes_ = 0;
    }
    for (; size >= kLineBytes; in += kLineBytes, size -= kLineBytes) {
        at = encodeGroups(in, kLineBytes / 3, at);
        *at++ = '\n';
    }
    std::copy(in, in + size, pending_);
    pendingBytes_ = size;
}

void Base64LineEncoder::finish(std::string& out) {
    if (pendingBytes_ == 0) return;
    out += base64Encode(std::string_view(reinterpret_cast<const char*>(pending_), pendingBytes_));
    out += '\n';
    pendingBytes_ = 0;
}

std::optional<std::string> base64Decode(std::string_view text, Base64Decoding mode) {
    const bool strict = mode == Base64Decoding::Strict;
    if (strict && text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 3, '\0');
    char* at = out.data();
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    // Whole groups of four alphabet characters, the bulk of any text, in one step each; the rest (padding, line
    // breaks, a bad character) one character at a time below.
    for (; i + 4 <= size; i += 4) {
        const int8_t a = kDecodeTable[in[i]], b = kDecodeTable[in[i + 1]], c = kDecodeTable[in[i + 2]],
                     d = kDecodeTable[in[i + 3]];
        if ((a | b | c | d) < 0) break;
        const uint32_t n = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        at[0] = static_cast<char>(n >> 16);
        at[1] = static_cast<char>(n >> 8 & 0xFF);
        at[2] = static_cast<char>(n & 0xFF);
        at += 3;
    }
    uint32_t accumulator = 0;
    int pending = 0;  // sextets in the accumulator
    int padding = 0;
    for (; i < size; ++i) {
        const char c = static_cast<char>(in[i]);
        int8_t sextet = kDecodeTable[in[i]];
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
            *at++ = static_cast<char>(accumulator >> 16 & 0xFF);
            *at++ = static_cast<char>(accumulator >> 8 & 0xFF);
            *at++ = static_cast<char>(accumulator & 0xFF);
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
        *at++ = static_cast<char>(accumulator >> 4 & 0xFF);
        break;
    case 3:
        if (strict && (accumulator & 0x03) != 0) return std::nullopt;
        *at++ = static_cast<char>(accumulator >> 10 & 0xFF);
        *at++ = static_cast<char>(accumulator >> 2 & 0xFF);
        break;
    }
    out.resize(static_cast<size_t>(at - out.data()));
    return out;
}

bool Base64StreamDecoder::putSlowly(unsigned char c, char*& at) {
    const int8_t sextet = kDecodeTable[c];
    if (sextet == kSkipped) return true;
    if (c == static_cast<unsigned char>(kPadding)) {
        if (pending_ < 2 || pending_ + padding_ >= 4) return false;
        ++padding_;
        return true;
    }
    if (sextet == kInvalid || padding_ > 0) return false;
    accumulator_ = accumulator_ << 6 | static_cast<uint32_t>(sextet);
    if (++pending_ == 4) {
        at[0] = static_cast<char>(accumulator_ >> 16 & 0xFF);
        at[1] = static_cast<char>(accumulator_ >> 8 & 0xFF);
        at[2] = static_cast<char>(accumulator_ & 0xFF);
        at += 3;
        accumulator_ = 0;
        pending_ = 0;
    }
    return true;
}

bool Base64StreamDecoder::put(std::string_view text, std::string& out) {
    const size_t start = out.size();
    out.resize(start + decodedBound(text.size()));
    size_t written = 0;
    const bool decoded = put(text, out.data() + start, written);
    out.resize(start + written);
    return decoded;
}

bool Base64StreamDecoder::put(std::string_view text, char* out, size_t& written) {
    written = 0;
    if (failed_) return false;
    constexpr size_t kLine = 64;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    char* at = out;
    size_t i = 0;
    while (i < size) {
        // A whole line of 64 characters and its line feed, at a group's start: sixteen groups in one step each.
        if (pending_ == 0 && padding_ == 0 && i + kLine < size && in[i + kLine] == '\n') {
            int8_t check = 0;
            char* const lineStart = at;
            for (size_t group = 0; group < kLine; group += 4) {
                const int8_t a = kDecodeTable[in[i + group]], b = kDecodeTable[in[i + group + 1]],
                             c = kDecodeTable[in[i + group + 2]], d = kDecodeTable[in[i + group + 3]];
                check |= a | b | c | d;
                const uint32_t n = uint32_t(uint8_t(a)) << 18 | uint32_t(uint8_t(b)) << 12 |
                                   uint32_t(uint8_t(c)) << 6 | uint32_t(uint8_t(d));
                at[0] = static_cast<char>(n >> 16);
                at[1] = static_cast<char>(n >> 8 & 0xFF);
                at[2] = static_cast<char>(n & 0xFF);
                at += 3;
            }
            if (check >= 0) {
                i += kLine + 1;
                continue;
            }
            // Padding, a blank or a bad character in the line: the slow way tells which.
            at = lineStart;
        }
        if (!putSlowly(in[i], at)) {
            failed_ = true;
            written = static_cast<size_t>(at - out);
            return false;
        }
        ++i;
    }
    written = static_cast<size_t>(at - out);
    return true;
}

bool Base64StreamDecoder::finish(std::string& out) {
    if (failed_) return false;
    if (padding_ > 0 && pending_ + padding_ != 4) return false;
    switch (pending_) {
    case 0: break;
    case 1: return false;
    case 2: out += static_cast<char>(accumulator_ >> 4 & 0xFF); break;
    case 3:
        out += static_cast<char>(accumulator_ >> 10 & 0xFF);
        out += static_cast<char>(accumulator_ >> 2 & 0xFF);
        break;
    }
    accumulator_ = 0;
    pending_ = 0;
    padding_ = 0;
    return true;
}

} // namespace fnd
