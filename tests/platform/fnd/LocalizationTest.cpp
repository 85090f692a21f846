/*
 * Checks the parser for string tables and the lookup by key: the accepted syntax, UTF-16 input,
 * errors that name a line, and the key itself as the answer when no text is found.
 */
#include "fnd/Localization.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(StringsTable, ReadsThePlatformFormat) {
    // An entry without a value stands for its own key, and \U00e9 has to come out as the UTF-8
    // bytes C3 A9.
    auto table = fnd::StringsTable::parse(
        "/* a comment */\n"
        "\"OK_BUTTON\" = \"OK\";\n"
        "// another\n"
        "\"QUOTED\" = \"say \\\"hi\\\"\\nnext line \\U00e9\";\n"
        "UNQUOTED_KEY = \"plain\";\n"
        "\"ONLY_KEY\";\n");
    EXPECT_EQ(table.lookup("OK_BUTTON"), "OK");
    EXPECT_EQ(table.lookup("QUOTED"), "say \"hi\"\nnext line \xC3\xA9");
    EXPECT_EQ(table.lookup("UNQUOTED_KEY"), "plain");
    EXPECT_EQ(table.lookup("ONLY_KEY"), "ONLY_KEY");
    EXPECT_FALSE(table.lookup("MISSING"));
}

TEST(StringsTable, ReadsUtf16WithByteOrderMark) {
    std::string text = "\"K\" = \"v\";";
    // FF FE marks little-endian UTF-16, so each ASCII character is followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    EXPECT_EQ(fnd::StringsTable::parse(utf16).lookup("K"), "v");
}

TEST(StringsTable, MalformedTextNamesTheLine) {
    // In turn: a missing semicolon, an unclosed string and an unclosed comment.
    for (const char* bad : {"\"A\" = \"x\"\n\"B\" = \"y\";", "\"A\" = \"unterminated;", "/* open"}) {
        try {
            fnd::StringsTable::parse(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("line"), std::string::npos);
        }
    }
}

TEST(Localization, BundleTableAndMissingKeys) {
    EXPECT_EQ(fnd::localizedString("APP_NAME"), "Tessaly");
    EXPECT_EQ(fnd::localizedString("NO_SUCH_KEY_ANYWHERE"), "NO_SUCH_KEY_ANYWHERE");
}

TEST(Localization, ShippedTableParses) {
    auto table = fnd::StringsTable::load(std::string(TESSALY_SOURCE_DIR) + "/resources/en.lproj/Localizable.strings");
    ASSERT_TRUE(table);
    EXPECT_GT(table->size(), 0u);
}

} // namespace
