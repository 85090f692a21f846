// The stream decoder's quick ways (openssl's lines at once, 32 characters a step with AVX2, whole groups) held to a
// decoder that takes one character at a time, as the stream decoder did before it had them, and to base64Decode():
// the same bytes for every text, a failure for every text either refuses, whatever the pieces it comes in, with the
// machine's widest instructions and with the portable ones alone.
#include "fnd/values/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fnd {
namespace {

using Instructions = Base64StreamDecoder::Instructions;

// One character at a time: blanks (space, tab, CR, LF) skipped anywhere, "=" only completing a group of two or three
// characters, nothing of the alphabet after it, a last group short of padding taken as it is, a lone character
// refused.
std::optional<std::string> decodedOneAtATime(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t accumulator = 0;
    int pending = 0, padding = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            if (pending < 2 || pending + padding >= 4) return std::nullopt;
            ++padding;
            continue;
        }
        const size_t sextet = alphabet.find(c);
        if (sextet == std::string::npos || padding > 0) return std::nullopt;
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
    if (pending == 1) return std::nullopt;
    if (pending == 2) out += static_cast<char>(accumulator >> 4 & 0xFF);
    if (pending == 3) {
        out += static_cast<char>(accumulator >> 10 & 0xFF);
        out += static_cast<char>(accumulator >> 2 & 0xFF);
    }
    return out;
}

// The stream decoder's result for `text` handed to it in pieces of `piece` characters.
std::optional<std::string> streamed(std::string_view text, size_t piece, Instructions instructions) {
    Base64StreamDecoder decoder(instructions);
    std::string out;
    for (size_t at = 0; at < text.size(); at += piece) {
        if (!decoder.put(text.substr(at, piece), out)) return std::nullopt;
    }
    if (!decoder.finish(out)) return std::nullopt;
    return out;
}

// As openssl writes: lines of `width` characters, each ended by `end`.
std::string wrapped(const std::string& text, size_t width, const std::string& end = "\n") {
    std::string lines;
    for (size_t at = 0; at < text.size(); at += width) lines += text.substr(at, width) + end;
    return lines;
}

std::string bytesOf(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Every way `text` is held: whole and in the pieces given, with both kinds of instructions, each as one at a time.
void expectDecodesAsOneAtATime(const std::string& text, const std::vector<size_t>& pieces) {
    const std::optional<std::string> expected = decodedOneAtATime(text);
    ASSERT_EQ(base64Decode(text), expected) << "base64Decode() differs";
    for (const Instructions instructions : {Instructions::Widest, Instructions::Portable}) {
        SCOPED_TRACE(instructions == Instructions::Widest ? "widest" : "portable");
        ASSERT_EQ(streamed(text, text.size() + 1, instructions), expected);
        for (const size_t piece : pieces) ASSERT_EQ(streamed(text, piece, instructions), expected) << piece;
    }
}

// openssl's layout: a few whole lines and a last one with padding.
const std::string& opensslLines() {
    static const std::string text = wrapped(base64Encode(bytesOf(4 * 48 + 20, 1)), 64);
    return text;
}

// A character of every value in every place of the first lines, the last one's padding and line feed included: a
// bad character refused wherever it stands, a blank or a padding where a line's quick way finds it, and every
// character of the alphabet decoded to its own bits in every place of a step.
TEST(Base64StreamDecoder, EveryByteInEveryPlaceOfOpensslsLines) {
    const std::string& text = opensslLines();
    std::vector<size_t> places;
    for (size_t at = 0; at < 2 * 65 + 2; ++at) places.push_back(at);
    for (size_t at = text.size() - 8; at < text.size(); ++at) places.push_back(at);
    for (const size_t at : places) {
        for (int value = 0; value < 256; ++value) {
            std::string changed = text;
            changed[at] = static_cast<char>(value);
            const std::optional<std::string> expected = decodedOneAtATime(changed);
            for (const Instructions instructions : {Instructions::Widest, Instructions::Portable}) {
                ASSERT_EQ(streamed(changed, changed.size(), instructions), expected)
                    << "byte " << value << " at " << at << (instructions == Instructions::Widest ? " widest" : "");
            }
        }
    }
}

// The same in a long text without line breaks, where the quick way takes 32 characters a step (AVX2) or a group.
TEST(Base64StreamDecoder, EveryByteInEveryPlaceOfAnUnbrokenText) {
    const std::string text = base64Encode(bytesOf(3 * 40 + 2, 2));
    for (size_t at = 0; at < 100; ++at) {
        for (int value = 0; value < 256; ++value) {
            std::string changed = text;
            changed[at] = static_cast<char>(value);
            const std::optional<std::string> expected = decodedOneAtATime(changed);
            for (const Instructions instructions : {Instructions::Widest, Instructions::Portable}) {
                ASSERT_EQ(streamed(changed, changed.size(), instructions), expected) << "byte " << value << " at " << at;
            }
        }
    }
}

TEST(Base64StreamDecoder, IrregularTextsDecodeAsOneAtATimeAndRefuseWhatItRefuses) {
    const std::string bytes = bytesOf(1000, 3);
    const std::string plain = base64Encode(bytes);
    const std::string lines = wrapped(plain, 64);
    std::string spaced;
    for (size_t at = 0; at < plain.size(); at += 4) spaced += plain.substr(at, 4) + (at % 8 ? " " : "\t");
    std::string lineFeedAsSpace = lines;
    lineFeedAsSpace[64] = ' ';
    std::string midLinePadding = lines;
    midLinePadding[100] = '=';
    std::string highByte = lines;
    highByte[70] = static_cast<char>(0xC3);
    std::string nulByte = lines;
    nulByte[3] = '\0';
    std::string splitGroup = lines;
    splitGroup.insert(66, "\n");
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"openssl's lines", lines, true},
        {"no line feed after the last line", lines.substr(0, lines.size() - 1), true},
        {"MIME's lines of 76", wrapped(plain, 76), true},
        {"lines of 76 ended by CR LF", wrapped(plain, 76, "\r\n"), true},
        {"openssl's lines ended by CR LF", wrapped(plain, 64, "\r\n"), true},
        {"lines ended by CR alone", wrapped(plain, 64, "\r"), true},
        {"lines of 63", wrapped(plain, 63), true},
        {"lines of 65", wrapped(plain, 65), true},
        {"lines of 128", wrapped(plain, 128), true},
        {"lines of 1", wrapped(plain, 1), true},
        {"blank lines between", wrapped(plain, 64, "\n\n"), true},
        {"groups between spaces and tabs", spaced, true},
        {"a line's feed a space", lineFeedAsSpace, true},
        {"a line feed inside a group", splitGroup, true},
        {"no line breaks", plain, true},
        {"only line feeds", "\n\n\n", true},
        {"empty", "", true},
        {"two of padding, a line feed after", "QQ==\n", true},
        {"one of padding", "QUI=\n", true},
        {"no padding after two", "QQ\n", true},
        {"no padding after three", "QUI\n", true},
        {"one padding short", "QQ=\n", false},
        {"padding split by a line feed", "QQ=\n=\n", true},
        {"padding after one character", "Q===\n", false},
        {"padding at the start", "====\n", false},
        {"three of padding", "QQ===\n", false},
        {"a character alone", "Q\n", false},
        {"a group after padding", "QQ==QUJD\n", false},
        {"a line after the padded line", lines + lines, false},
        {"padding in the middle of a line", midLinePadding, false},
        {"a byte from 0x80", highByte, false},
        {"a NUL byte", nulByte, false},
        {"the URL alphabet", "QUJ-\n", false},
        {"a bad character in the last line", lines.substr(0, lines.size() - 3) + "*\n", false},
    };
    const std::vector<size_t> pieces = {1, 2, 3, 4, 5, 7, 31, 32, 33, 63, 64, 65, 66, 97, 130};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodedOneAtATime(c.text).has_value(), c.decodes);
        expectDecodesAsOneAtATime(c.text, pieces);
    }
    EXPECT_EQ(decodedOneAtATime(lines), std::optional<std::string>(bytes));
}

// Texts of many lengths, in lines of many widths and ends, with a few characters changed at random (to padding, a
// blank, a bad character or another of the alphabet), in pieces of random lengths.
TEST(Base64StreamDecoder, RandomlyDamagedTextsDecodeAsOneAtATime) {
    std::mt19937 random(6448);
    const std::string replacements = "=\n\r \t*-_.\x80\xFF" "AZaz09+/";
    const size_t widths[] = {64, 64, 64, 76, 4, 60, 72};
    const char* ends[] = {"\n", "\n", "\r\n", ""};
    for (int round = 0; round < 3000; ++round) {
        std::string text = base64Encode(bytesOf(random() % 1500, random()));
        const size_t width = widths[random() % std::size(widths)];
        text = wrapped(text, width, ends[random() % std::size(ends)]);
        const int changes = static_cast<int>(random() % 4);
        for (int i = 0; i < changes && !text.empty(); ++i) {
            text[random() % text.size()] = replacements[random() % replacements.size()];
        }
        SCOPED_TRACE(round);
        expectDecodesAsOneAtATime(text, {1 + random() % 200, 1 + random() % 2000});
    }
}

} // namespace
} // namespace fnd
