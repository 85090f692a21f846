// Trimming, splitting, lines and the leading number of a text.
#include "fnd/text/LeadingNumber.h"
#include "fnd/text/TextPieces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace fnd {
namespace {

using Pieces = std::vector<std::string>;

TEST(TextPiecesTest, TrimAndSplit) {
    // The default trim set covers vertical tab and form feed as well as space, tab, CR and LF, and
    // it works on the two ends only, so the space inside "a b" stays.
    EXPECT_EQ(trimmed(" \t\v\f a b \r\n"), "a b");
    EXPECT_EQ(trimmed(" \n "), "");
    EXPECT_EQ(trimmed("--x--", "-"), "x");
    EXPECT_EQ(trimmedView("  kept  "), "kept");

    EXPECT_EQ(split("a,,b", ','), (Pieces{"a", "", "b"}));
    EXPECT_EQ(split("a,,b,", ',', EmptyPieces::Skip), (Pieces{"a", "b"}));
    EXPECT_EQ(split("", ','), (Pieces{""}));
    EXPECT_EQ(split("", ',', EmptyPieces::Skip), Pieces{});
    // Two tabs in a row enclose an empty piece, while the spaces inside the first piece survive
    // because only the tab separates.
    EXPECT_EQ(split("deb http://a ./\t\tmain", "\t"), (Pieces{"deb http://a ./", "", "main"}));
    EXPECT_EQ(split("x::y::", "::"), (Pieces{"x", "y", ""}));
    // The match at 0 uses up two characters and the search resumes at 2, which leaves "a" as the
    // last piece.
    EXPECT_EQ(split("aaa", "aa"), (Pieces{"", "a"})) << "occurrences do not overlap";
    EXPECT_EQ(split("whole", ""), (Pieces{"whole"}));
    EXPECT_EQ(joined({"a", "", "b"}, ", "), "a, , b");
}

TEST(TextPiecesTest, LinesEndWithEitherLineEnd) {
    // The final line end closes "b" instead of opening an empty third line, unlike split, which
    // keeps an empty piece after a trailing separator.
    EXPECT_EQ(splitLines("a\nb\n"), (Pieces{"a", "b"}));
    EXPECT_EQ(splitLines("a\r\n\r\nb"), (Pieces{"a", "", "b"}));
    EXPECT_EQ(splitLines("\n"), (Pieces{""}));
    EXPECT_EQ(splitLines(""), Pieces{});
    EXPECT_EQ(splitLines("lone\rcarriage"), (Pieces{"lone\rcarriage"})) << "only a CR before LF is a line end";
}

TEST(TextPiecesTest, LeadingNumbersReadAsThePlatformReadsThem) {
    struct Case {
        const char* text;
        int64_t integer;
        double real;
        bool numeric;
        bool integral;
    };
    // The columns differ on purpose. For "2.5e1x" the integer reading stops at the dot and gives
    // 2, while the real reading takes the exponent and gives 25. In "3e" the exponent has no
    // digits, so it is left out and the number stays integral. Integers beyond 64 bits clamp to
    // the nearest limit.
    const Case cases[] = {
        {"6", 6, 6.0, true, true},
        {"  -12 MiB", -12, -12.0, true, true},
        {"+7", 7, 7.0, true, true},
        {"2.5", 2, 2.5, true, false},
        {".5", 0, 0.5, true, false},
        {"5.", 5, 5.0, true, false},
        {"2.5e1x", 2, 25.0, true, false},
        {"3e", 3, 3.0, true, true},
        {"99999999999999999999", INT64_MAX, 1e20, true, true},
        {"-99999999999999999999", INT64_MIN, -1e20, true, true},
        {"-9223372036854775808", INT64_MIN, -9223372036854775808.0, true, true},
        {"Tessaly", 0, 0.0, false, true},
        {"", 0, 0.0, false, true},
        {"-", 0, 0.0, false, true},
        {".", 0, 0.0, false, true},
        {"inf", 0, 0.0, false, true},
        {"0x1A", 0, 0.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(leadingInteger(c.text), c.integer);
        EXPECT_DOUBLE_EQ(leadingReal(c.text), c.real);
        const auto number = leadingNumber(c.text);
        // This has to agree before the optional is read below, and for texts without a number the
        // integral column goes unchecked.
        ASSERT_EQ(number.has_value(), c.numeric);
        if (number) {
            EXPECT_EQ(number->integral, c.integral);
        }
    }
    EXPECT_TRUE(std::isinf(leadingReal("1e999")));
}

} // namespace
} // namespace fnd
