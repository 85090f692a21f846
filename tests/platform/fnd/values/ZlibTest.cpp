/*
 * Puts the deflate and inflate pair through round trips, damaged streams, trailing bytes and
 * output caps. Generated data is compressed first, and the same stream is then handed to the
 * inflater whole, cut, altered or under a limit. The inflater answers a failure with an absent
 * result, so a comparison with a string also checks that a result is present. An invalid
 * compression level is different: it throws.
 */
#include "fnd/values/Zlib.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace fnd {
namespace {

// The fixed seed makes every run test the same bytes, so a failure can be repeated.
std::string sampleData(size_t size) {
    std::mt19937 random(42);
    std::string data;
    data.reserve(size);
    // Half repetitive, half random: compressible but not trivially.
    while (data.size() < size) {
        if (random() % 2)
            data += "com.ondrevo.tessaly\t1.0\t";
        else
            data += static_cast<char>(random());
    }
    // The last phrase appended is 24 bytes long and can overshoot by up to 23, so the excess is
    // trimmed here.
    data.resize(size);
    return data;
}

TEST(Zlib, RoundTripsWithTheLevel9Header) {
    std::string data = sampleData(1 << 20);
    std::string compressed = zlibDeflate(data);
    ASSERT_GE(compressed.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(compressed[0]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(compressed[1]), 0xDA);  // best compression
    EXPECT_LT(compressed.size(), data.size());
    EXPECT_EQ(zlibInflate(compressed, data.size()), data);  // a cap equal to the size is enough
    EXPECT_EQ(zlibInflate(zlibDeflate(data, 1), SIZE_MAX), data);
}

TEST(Zlib, EmptyStaysEmpty) {
    EXPECT_EQ(zlibDeflate(""), "");
    EXPECT_EQ(zlibInflate("", 0), std::string());
}

TEST(Zlib, CutOrCorruptStreamsGiveNothing) {
    std::string compressed = zlibDeflate(sampleData(50000));
    // Starts at 1 because empty input is accepted; the step of 97 samples the cuts without trying
    // each length.
    for (size_t length = 1; length < compressed.size(); length += 97)
        EXPECT_FALSE(zlibInflate(compressed.substr(0, length), 1 << 20)) << length;
    EXPECT_FALSE(zlibInflate(compressed.substr(0, compressed.size() - 1), 1 << 20));  // checksum cut
    std::string corrupt = compressed;
    corrupt[corrupt.size() / 2] ^= 0x55;
    EXPECT_FALSE(zlibInflate(corrupt, 1 << 20));
    EXPECT_FALSE(zlibInflate("not a zlib stream at all", 1 << 20));
}

TEST(Zlib, BytesAfterTheStreamAreIgnored) {
    EXPECT_EQ(zlibInflate(zlibDeflate("history") + "\n\nextra", 100), "history");
}

TEST(Zlib, OutputBeyondTheCapGivesNothing) {
    std::string bomb = zlibDeflate(std::string(10 << 20, 'A'));  // about 10 KB that expand to 10 MiB
    EXPECT_FALSE(zlibInflate(bomb, 1 << 20));
    EXPECT_FALSE(zlibInflate(zlibDeflate("12345"), 4));
    EXPECT_EQ(zlibInflate(zlibDeflate("12345"), 5), "12345");
}

// Output arrives in pieces and grows past the room first set aside for it; the cap holds at a piece's edge too.
TEST(Zlib, LargeOutputsGrowAndStopExactlyAtTheCap) {
    std::string text;
    for (int i = 0; text.size() < (3u << 20); ++i) text += "Name\tcom.example.p" + std::to_string(i % 300) + "\t1.0\n";
    const std::string compressed = zlibDeflate(text);
    EXPECT_GT(text.size(), compressed.size() * 16);
    EXPECT_EQ(zlibInflate(compressed, text.size()), text);
    EXPECT_FALSE(zlibInflate(compressed, text.size() - 1));
    // The cap is 262,144 bytes here: a text of exactly that size passes, and one more byte fails.
    const std::string window(256 * 1024, 'w');
    EXPECT_EQ(zlibInflate(zlibDeflate(window), window.size()), window);
    EXPECT_FALSE(zlibInflate(zlibDeflate(window + "x"), window.size()));
}

TEST(Zlib, RejectsAnImpossibleLevel) { EXPECT_THROW(zlibDeflate("x", 10), std::invalid_argument); }

} // namespace
} // namespace fnd
