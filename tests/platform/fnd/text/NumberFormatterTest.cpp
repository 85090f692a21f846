/*
 * Checks that numbers are written with the digits and separators of a locale, that such text can
 * be read back, and that the device's locale applies when none is given.
 */
#include "fnd/text/Locale.h"
#include "fnd/text/NumberFormatter.h"

#include <gtest/gtest.h>

namespace fnd {
namespace {

// At most three fraction digits are kept, rounded, and none are padded: 1234.5678 ends in .568, 20
// stays bare and 0.0004 becomes 0.
TEST(NumberFormatterTest, DecimalStyleOfTheLocale) {
    struct Case {
        const char* locale;
        double number;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", 1234.5678, "1,234.568"},
        {"en_US", 20, "20"},
        {"en_US", 0.0004, "0"},
        {"en_US", -0.5, "-0.5"},
        {"de_DE", 1234.5678, "1.234,568"},
        {"fr_FR", 1234.5, "1\u202f234,5"},
        {"ar_EG", 1234.5, "\u0661\u066c\u0662\u0663\u0664\u066b\u0665"},
    };
    for (const auto& c : cases) {
        auto formatter = NumberFormatter::decimal(c.locale);
        EXPECT_EQ(formatter.stringFromNumber(c.number), c.text) << c.locale << " " << c.number;
    }
    // This is 2^53 + 1, which a double cannot hold, so the last digit survives only if integers
    // are formatted without passing through one.
    EXPECT_EQ(NumberFormatter::decimal("en_US").stringFromNumber(int64_t{9007199254740993}), "9,007,199,254,740,993");
}

TEST(NumberFormatterTest, ReadsItsOwnTextBackAndRejectsOtherText) {
    auto formatter = NumberFormatter::decimal("de_DE");
    EXPECT_EQ(formatter.numberFromString(formatter.stringFromNumber(1234.5)), 1234.5);
    // Text with anything left over after the number is refused as a whole, not read up to that
    // point.
    for (const char* text : {"", "12abc", "abc", "1,2,3x"}) EXPECT_EQ(formatter.numberFromString(text), std::nullopt) << text;
}

TEST(NumberFormatterTest, DefaultsToTheDevicesLocale) {
    setCurrentLocaleIdentifier("de_DE");
    EXPECT_EQ(NumberFormatter::decimal().stringFromNumber(1.5), "1,5");
    setCurrentLocaleIdentifier({});
}

} // namespace
} // namespace fnd
