#include "fnd/values/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSALY_BASE64_X86 1
#include <immintrin.h>
#else
#define TESSALY_BASE64_X86 0
#endif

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

namespace {

// openssl's lines: 64 characters (48 bytes), then a line feed.
constexpr size_t kOpensslLineCharacters = 64;
constexpr size_t kOpensslLineBytes = 48;

bool isBlank(unsigned char c) { return kDecodeTable[c] == kSkipped; }

// Four characters to their three bytes at `at`; negative (the bytes written then mean nothing) when one of them is
// not of the alphabet.
inline int8_t decodeGroup(const unsigned char* in, char* at) {
    const int8_t a = kDecodeTable[in[0]], b = kDecodeTable[in[1]], c = kDecodeTable[in[2]], d = kDecodeTable[in[3]];
    const uint32_t n = uint32_t(uint8_t(a)) << 18 | uint32_t(uint8_t(b)) << 12 | uint32_t(uint8_t(c)) << 6 |
                       uint32_t(uint8_t(d));
    at[0] = static_cast<char>(n >> 16);
    at[1] = static_cast<char>(n >> 8 & 0xFF);
    at[2] = static_cast<char>(n & 0xFF);
    return static_cast<int8_t>(a | b | c | d);
}

// The 64 characters of a line to 48 bytes, checked once at the end.
inline bool decodeLinePortable(const unsigned char* in, char* at) {
    int8_t check = 0;
    for (size_t group = 0; group < kOpensslLineCharacters; group += 4, at += 3) check |= decodeGroup(in + group, at);
    return check >= 0;
}

// Whole groups from `i` on, then the blanks after them; false when no blank follows (the quick way ends there).
inline bool takeGroupsAndBlanks(const unsigned char* in, size_t size, size_t& i, char*& at) {
    while (i + 4 <= size && decodeGroup(in + i, at) >= 0) {
        at += 3;
        i += 4;
    }
    const size_t groupsEnd = i;
    while (i < size && isBlank(in[i])) ++i;
    return i != groupsEnd;
}

// The quick way of the stream decoder, from a group's start with no padding seen: takes whole groups of four
// characters of the alphabet, and the blanks between groups, as far as they go; answers how many characters it took
// and moves `at` past their bytes. It writes only within the bytes the characters it was given complete.
size_t decodeBulkPortable(const unsigned char* in, size_t size, char*& at) {
    size_t i = 0;
    for (;;) {
        // openssl's lines, whole: the line feed found where it stands, not searched for.
        while (i + kOpensslLineCharacters < size && in[i + kOpensslLineCharacters] == '\n' &&
               decodeLinePortable(in + i, at)) {
            at += kOpensslLineBytes;
            i += kOpensslLineCharacters + 1;
        }
        // Lines of other lengths, and what is short of a line, a group at a time.
        if (!takeGroupsAndBlanks(in, size, i, at)) return i;
    }
}

#if TESSALY_BASE64_X86
// 32 characters at once with AVX2, after the decoder of Muła and Lemire ("Faster Base64 Encoding and Decoding Using
// AVX2 Instructions", 2018): each character's high and low four bits look up, in two tables, bits whose common bit
// marks a character outside the alphabet (a byte from 0x80 up included), and the high four bits (and whether it is
// '/') the value added to turn it into its six bits.
#define TESSALY_AVX2 __attribute__((target("avx2")))

struct Translated {
    __m256i sextets; // each character's six bits, in its byte
    __m256i bad;     // not zero where a character is outside the alphabet
};

TESSALY_AVX2 inline Translated translate32(const unsigned char* in) {
    const __m256i lowTable = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                              0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                              0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highTable = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                               0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                               0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i shiftTable = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                                -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    // 0x2F is '/' and, as a mask, keeps the four bits a table is indexed by and clears the high bit (which would
    // make the lookup answer zero); the bit it keeps beside them is not part of the index.
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
    const __m256i low = _mm256_and_si256(text, slash);
    const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(lowTable, low), _mm256_shuffle_epi8(highTable, high));
    const __m256i shift = _mm256_shuffle_epi8(shiftTable, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
    return {_mm256_add_epi8(text, shift), bad};
}

// The sextets of 32 characters to their 24 bytes, at the start of the register.
TESSALY_AVX2 inline __m256i pack32(__m256i sextets) {
    // Pairs of sextets to 12 bits, pairs of those to 24, then each lane's twelve bytes together, then both lanes.
    const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i lanes = _mm256_shuffle_epi8(groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1,
                                                                       -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12,
                                                                       -1, -1, -1, -1));
    return _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}

TESSALY_AVX2 inline void store24(char* at, __m256i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 16), _mm256_extracti128_si256(bytes, 1));
}

// decodeBulkPortable() with 32 characters a step.
TESSALY_AVX2 size_t decodeBulkAvx2(const unsigned char* in, size_t size, char*& at) {
    size_t i = 0;
    for (;;) {
        while (i + kOpensslLineCharacters < size && in[i + kOpensslLineCharacters] == '\n') {
            const Translated first = translate32(in + i);
            const Translated second = translate32(in + i + 32);
            const __m256i bad = _mm256_or_si256(first.bad, second.bad);
            if (!_mm256_testz_si256(bad, bad)) break;
            store24(at, pack32(first.sextets));
            store24(at + 24, pack32(second.sextets));
            at += kOpensslLineBytes;
            i += kOpensslLineCharacters + 1;
        }
        while (i + 32 <= size) {
            const Translated block = translate32(in + i);
            if (!_mm256_testz_si256(block.bad, block.bad)) break;
            store24(at, pack32(block.sextets));
            at += 24;
            i += 32;
        }
        if (!takeGroupsAndBlanks(in, size, i, at)) return i;
    }
}
#endif

} // namespace

Base64StreamDecoder::BulkDecoder Base64StreamDecoder::portableBulkDecoder() { return decodeBulkPortable; }

Base64StreamDecoder::BulkDecoder Base64StreamDecoder::widestBulkDecoder() {
#if TESSALY_BASE64_X86
    static const BulkDecoder widest = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? decodeBulkAvx2 : decodeBulkPortable;
    }();
    return widest;
#else
    return decodeBulkPortable;
#endif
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

Base64StreamDecoder::Base64StreamDecoder(Instructions instructions)
    : bulk_(instructions == Instructions::Widest ? widestBulkDecoder() : portableBulkDecoder()) {}

bool Base64StreamDecoder::put(std::string_view text, char* out, size_t& written) {
    written = 0;
    if (failed_) return false;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    char* at = out;
    size_t i = 0;
    while (i < size) {
        // At a group's start, the quick way takes what it can (whole lines, whole groups, the blanks between them);
        // the character it stops at (padding, a bad character, a group split by a blank or by the piece's end)
        // goes the slow way, which tells whether the text may go on.
        if (pending_ == 0 && padding_ == 0) {
            i += bulk_(in + i, size - i, at);
            if (i == size) break;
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
