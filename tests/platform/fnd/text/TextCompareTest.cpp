/*
 * Checks comparison, search, folding and case changes on UTF-8 text. Options choose what is
 * ignored, case or diacritics, but composed and decomposed forms of a character count as the same
 * even in a literal comparison.
 */
#include "fnd/text/TextCompare.h"

#include <gtest/gtest.h>

#include <string>

namespace fnd {
namespace {

TEST(TextCompareTest, ComparesWithTheOptionsAsked) {
    struct Case {
        const char* a;
        const char* b;
        unsigned options;
        std::weak_ordering order;
    };
    const auto equal = std::weak_ordering::equivalent, less = std::weak_ordering::less,
               greater = std::weak_ordering::greater;
    // The same pair can change its order with the options: "alpha" comes before "Beta" when case
    // is ignored, but after it literally, because capitals have the lower codes.
    const Case cases[] = {
        {"com.Example.Tweak", "COM.EXAMPLE.TWEAK", CaseInsensitive, equal},
        {"com.Example.Tweak", "COM.EXAMPLE.TWEAK", CompareLiteral, greater},
        {"Stra\u00dfe", "STRASSE", CaseInsensitive, equal},
        {"Cr\u00e8me", "creme", CaseInsensitive | DiacriticInsensitive, equal},
        {"Cr\u00e8me", "creme", CaseInsensitive, greater},
        {"caf\u00e9", "cafe\u0301", CompareLiteral, equal},  // composed and decomposed
        {"alpha", "Beta", CaseInsensitive, less},
        {"alpha", "Beta", CompareLiteral, greater},
        {"", "a", CaseInsensitive, less},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(compareText(c.a, c.b, c.options) == c.order) << c.a << " / " << c.b << " options " << c.options;
        // textEquals must agree with compareText on each row.
        EXPECT_EQ(textEquals(c.a, c.b, c.options), c.order == equal) << c.a << " / " << c.b;
    }
}

// Keys are built by appending several folded texts to one string: each lands after what is there, ASCII or not.
TEST(TextCompareTest, AppendsFoldedTextAfterWhatIsThere) {
    std::string key = "Kept\t";
    // The signs @ and [ stand directly before A and after Z in ASCII, so a range check that is off
    // by one would change them.
    appendFoldedText(key, "Com.Example.TWEAK@[Z]", CaseInsensitive);
    // The ß folds to "ss", so this text cannot be handled by lowering ASCII letters alone.
    appendFoldedText(key, "\tSTRA\u00dfE", CaseInsensitive);
    appendFoldedText(key, "\tMiXeD", CompareLiteral);
    EXPECT_EQ(key, "Kept\tcom.example.tweak@[z]\tstrasse\tMiXeD");
}

// A match has to cover whole characters, in whichever form the accent is written, and an empty
// search text is never found.
TEST(TextCompareTest, FindsTextWithinText) {
    EXPECT_TRUE(textContains("Caf\u00e9 Cr\u00e8me", "CREME", CaseInsensitive | DiacriticInsensitive));
    EXPECT_FALSE(textContains("Caf\u00e9 Cr\u00e8me", "CREME", CaseInsensitive));
    EXPECT_FALSE(textContains("cafe\u0301", "cafe", CompareLiteral));  // "e" is only part of "é"
    EXPECT_TRUE(textContains("cafe\u0301", "caf\u00e9", CompareLiteral));
    EXPECT_FALSE(textContains("anything", "", CaseInsensitive));
}

// A new word begins after a blank, a full stop or a hyphen, and the rest of each word is lowered.
// Upper case can lengthen a text, as ß becomes SS.
TEST(TextCompareTest, CaseForms) {
    EXPECT_EQ(capitalized("hello WORLD"), "Hello World");
    EXPECT_EQ(capitalized("apt.example-repo.org"), "Apt.Example-Repo.Org");
    EXPECT_EQ(capitalized("\u00e9LAN vital"), "\u00c9lan Vital");
    EXPECT_EQ(capitalized(""), "");
    EXPECT_EQ(lowercased("COM.Example.\u00c9"), "com.example.\u00e9");
    EXPECT_EQ(uppercased("stra\u00dfe"), "STRASSE");
}

} // namespace
} // namespace fnd
