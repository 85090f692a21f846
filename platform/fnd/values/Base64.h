#pragma once
// Base64 after RFC 4648 (standard alphabet, "=" padding).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

// Encodes without line breaks.
std::string base64Encode(std::string_view bytes);

enum class Base64Decoding {
    // Spaces, tabs and line breaks anywhere are skipped; missing final padding is accepted.
    AcceptLineBreaks,
    // Only the alphabet, with "=" padding to a multiple of four and zero leftover bits (stored texts).
    Strict,
};

// Returns nullopt on a character outside the alphabet, misplaced padding or a dangling single character,
// and in strict mode on anything the strict form forbids.
std::optional<std::string> base64Decode(std::string_view text, Base64Decoding mode = Base64Decoding::AcceptLineBreaks);

// Encodes bytes that arrive in pieces as openssl's "-a" writes them: lines of 64 characters, each ended by a line
// feed, the last line as long as what is left (padded with "=") and ended by a line feed too. Pieces may be split
// anywhere; the text is the same however they are.
class Base64LineEncoder {
public:
    // The bytes of one whole line.
    static constexpr size_t kLineBytes = 48;

    // Appends to `out` the whole lines that `bytes` completes; what is left of a line waits for the next piece.
    void put(std::string_view bytes, std::string& out);
    // The bytes have ended: appends the last line, if anything is left.
    void finish(std::string& out);

private:
    unsigned char pending_[kLineBytes] = {};
    size_t pendingBytes_ = 0;
};

// Decodes a Base64 text that arrives in pieces split anywhere, as base64Decode() with AcceptLineBreaks decodes it
// whole: the same bytes, and a failure where that fails. Whole groups of four characters of the alphabet, and the
// blanks between groups, take the quick way (lines of 64 characters, what openssl writes, a line at a time, the line
// feed found where it stands; where the machine has AVX2, 32 characters a step); anything else (padding, a bad
// character, a group split by a blank or by a piece's end) is decoded a character at a time, which decides.
class Base64StreamDecoder {
public:
    // The instructions the quick way may use: the widest this machine has, or the portable ones alone (so that a
    // test can hold one to the other on the same text).
    enum class Instructions { Widest, Portable };
    explicit Base64StreamDecoder(Instructions instructions = Instructions::Widest);

    // Appends to `out` the bytes that `text` completes; false (and false from then on) on a character outside the
    // alphabet or one after the padding.
    bool put(std::string_view text, std::string& out);
    // The same into `out`, which has room for decodedBound(text.size()) bytes; `written` says how many it holds.
    bool put(std::string_view text, char* out, size_t& written);
    // The most bytes a piece of `textBytes` characters completes, with the up to three an earlier piece left pending.
    static constexpr size_t decodedBound(size_t textBytes) { return textBytes / 4 * 3 + 3; }
    // The text has ended: appends what a final group short of padding holds; false when it cannot end there.
    bool finish(std::string& out);

private:
    // Takes from a group's start what the quick way can; answers how many characters, and moves the pointer past
    // their bytes.
    using BulkDecoder = size_t (*)(const unsigned char* text, size_t size, char*& at);
    static BulkDecoder portableBulkDecoder();
    static BulkDecoder widestBulkDecoder();

    // One character, its bytes (when it completes a group) written at `at`, which moves past them.
    bool putSlowly(unsigned char c, char*& at);

    BulkDecoder bulk_;
    uint32_t accumulator_ = 0;
    int pending_ = 0; // sextets in the accumulator
    int padding_ = 0;
    bool failed_ = false;
};

} // namespace fnd
