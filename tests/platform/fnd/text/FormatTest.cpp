/*
 * Checks the filling of printf-like formats whose arguments carry their own type. Arguments are
 * matched against the conversions, and a wrong kind, a wrong count or an unsupported conversion
 * makes the whole call fail instead of printing something doubtful. The tables run through check,
 * which covers both the optional and the throwing entry point; later tests cover the error text,
 * Value arguments and the description that %@ gives.
 */
#include "fnd/text/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace fnd {
namespace {

struct Case {
    const char* format;
    std::vector<FormatArgument> arguments;
    const char* expected;  // nullptr: the format must be refused
};

// A row without expected text must fail in both ways: tryFormatArguments returns nullopt and
// formatArguments throws FormatMismatch.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto result = tryFormatArguments(c.format, c.arguments);
        if (c.expected) {
            EXPECT_EQ(result, std::optional<std::string>(c.expected)) << c.format;
        } else {
            EXPECT_EQ(result, std::nullopt) << c.format << " gave " << result.value_or("");
            EXPECT_THROW(formatArguments(c.format, c.arguments), FormatMismatch) << c.format;
        }
    }
}

// For a negative argument the length modifier sets the width of an unsigned result, so -1 gives
// 4294967295, the 64-bit maximum or 255. UINT64_MAX keeps its full value even under %d. Width and
// precision count characters, not bytes: "%.2s" keeps the two-byte é whole. Numbered conversions
// may repeat an argument or pass one over.
TEST(FormatTest, FillsThePlatformsConversions) {
    check({
        {"%@ and %@", {"cats", std::string("dogs")}, "cats and dogs"},
        {"%d%% done", {42}, "42% done"},
        {"%i|%ld|%lld|%lu|%u", {-1, int64_t{-5000000000}, 7LL, size_t{8}, 9u}, "-1|-5000000000|7|8|9"},
        {"%03d|%-4d|%+d|% d", {7, 7, 5, 5}, "007|7   |+5| 5"},
        {"%x %X %o %#x", {255, 255, 8, 255}, "ff FF 10 0xff"},
        {"%u|%lu|%hhu", {-1, -1, -1}, "4294967295|18446744073709551615|255"},
        {"%d|%lu", {UINT64_MAX, UINT64_MAX}, "18446744073709551615|18446744073709551615"},
        {"%d %d", {true, false}, "1 0"},
        {"%f|%.2f|%0.1f|%.0f|%5.1f", {1.5, 3.14159, 2.26, 2.5, 3.0}, "1.500000|3.14|2.3|2|  3.0"},
        {"%.3fMb", {12.3456f}, "12.346Mb"},
        {"%e|%g", {12345.678, 0.0001}, "1.234568e+04|0.0001"},
        {"%s=%s", {"key", std::string_view("value")}, "key=value"},
        {"[%5s|%-5s|%.2s]", {"ab", "cd", "h\u00e9llo"}, "[   ab|cd   |h\u00e9]"},
        {"[%4@]", {"\u00e9"}, "[   \u00e9]"},
        {"%@|%@|%@|%@|%@", {3.0, 0.1, 1e20, -0.0, 1.0 / 3}, "3|0.1|1e+20|-0|0.3333333333333333"},
        {"%@ %@", {5, UINT64_MAX}, "5 18446744073709551615"},
        {"%2$@ %1$@", {"world", "hello"}, "hello world"},
        {"%1$@, %1$@ and %2$d", {"again", 3}, "again, again and 3"},
        {"only %2$@", {"left out", "used"}, "only used"},
        {"no conversions", {}, "no conversions"},
        {"", {}, ""},
    });
}

// Surplus arguments are refused like missing ones, and so is mixing numbered with unnumbered
// conversions. Nothing is converted silently: a plain integer does not fit %f. The one accepted
// row shows that l and L make no difference to a floating-point conversion.
TEST(FormatTest, RefusesWhatDoesNotFit) {
    check({
        {"%d", {"text"}, nullptr},
        {"%f", {3}, nullptr},
        {"%s", {42}, nullptr},
        {"%d %d", {1}, nullptr},
        {"%@", {}, nullptr},
        {"%d", {1, 2}, nullptr},
        {"no conversions", {1}, nullptr},
        {"%1$@ %@", {"a", "b"}, nullptr},
        {"%3$@", {"a", "b"}, nullptr},
        {"100%", {}, nullptr},
        {"%5%", {}, nullptr},
        {"%k", {1}, nullptr},
        {"%n", {1}, nullptr},
        {"%p", {1}, nullptr},
        {"%*d", {3, 1}, nullptr},
        {"%99999d", {1}, nullptr},
        {"%.99999f", {1.0}, nullptr},
        {"%ls", {"wide"}, nullptr},
        {"%lf|%Lf", {1.0, 2.0}, "1.000000|2.000000"},
        {"%hf", {1.0}, nullptr},
        {"%Ld", {1}, nullptr},
    });
}

TEST(FormatTest, ErrorNamesTheConversionAndTheKinds) {
    try {
        format("Retrying %d/%d in %ds...", 1, "ten", 5);
        FAIL() << "no error";
    } catch (const FormatMismatch& error) {
        // "ten" is the second argument, so the conversion named is the second %d; the first took
        // the 1 without complaint.
        EXPECT_STREQ(error.what(), "format \"Retrying %d/%d in %ds...\" at \"%d\": needs an integer, the argument is text");
    }
}

// A Value is matched by what it holds. An integer Value also fills %.1f, which a plain int may
// not, but a real does not fill %d, and a null prints as (null).
TEST(FormatTest, ValuesFillTheirMatchingConversions) {
    const Value count(12), size(2.5), name("Notes"), none;
    EXPECT_EQ(format("%d items, %.1f MiB, %s, %@", count, size, name, none), "12 items, 2.5 MiB, Notes, (null)");
    EXPECT_EQ(format("%.1f", count), "12.0");
    EXPECT_EQ(tryFormat("%d", size), std::nullopt);
    EXPECT_EQ(tryFormat("%s", count), std::nullopt);
}

// Each level indents by four spaces, text containing a blank is quoted, true prints as 1, and data
// is shown in hex with a gap after every four bytes. Entries keep the order they were given in:
// sizes comes before raw.
TEST(FormatTest, DescribesValuesAsThePlatformDoes) {
    Value list = Value::array({Value(1), Value("two words"), Value(true)});
    Value record = Value::dictionary({{"name", Value("Notes")}, {"sizes", list}, {"raw", Value::data("\x01\x02\x03\x04\xff")}});
    EXPECT_EQ(describe(record), "{\n"
                                "    name = Notes;\n"
                                "    sizes = (\n"
                                "        1,\n"
                                "        \"two words\",\n"
                                "        1\n"
                                "    );\n"
                                "    raw = <01020304 ff>;\n"
                                "}");
    EXPECT_EQ(describe(Value::date(0)), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(describe(Value::array()), "(\n)");
    EXPECT_EQ(describe(Value(int64_t{-7})), "-7");
}

} // namespace
} // namespace fnd
