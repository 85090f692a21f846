// Quoting outside values for the shell, checked against the real shell, and the name checks.
#include "dev/ShellText.h"

#include "platform/dev/CommandOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the shell prints for `printf '%s' WORD`, WORD given as shell text.
std::string shellPrints(const std::string& word) {
    return devtest::commandOutput("printf '%s' " + word);
}

const char* const kNastyValues[] = {
    "plain",
    "two words",
    "it's",
    "''",
    "\"quoted\" \\ back",
    "$HOME `id` $(id)",
    "semi; rm -rf /tmp/nothing-here",
    "tab\there\nnew line",
    "glob * ? [a]",
    "-n",
    "",
    "ünïcødé ✓",
};

TEST(ShellText, QuotedValuesReachTheCommandUnchanged) {
    for (const char* value : kNastyValues) {
        EXPECT_EQ(shellPrints(dev::shellQuote(value)), value) << dev::shellQuote(value);
        EXPECT_EQ(shellPrints("\"" + dev::shellQuoteDouble(value) + "\""), value) << dev::shellQuoteDouble(value);
        EXPECT_EQ(shellPrints("'" + dev::shellEscapeSingleQuoted(value) + "'"), value);
    }
}

TEST(ShellText, QuotingKeepsTheAgreedForms) {
    EXPECT_EQ(dev::shellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(dev::shellQuoteDouble("a\"b\\c$d`e'f"), "a\\\"b\\\\c\\$d\\`e'f");
}

TEST(ShellText, PackageNames) {
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"com.ondrevo.tessaly", true}, {"gawk", true},          {"libc++", true},
        {"Com.Example.App-2", true},   {"9base", true},         {"a", true},
        {"", false},                   {"-rf", false},          {".hidden", false},
        {"+plus", false},              {"two words", false},    {"pkg;reboot", false},
        {"pkg/../x", false},           {"pkg_name", false},     {"pkg:arm64", false},
        {"pkg$(id)", false},           {"pkg\n", false},        {"ü", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dev::isValidPackageName(c.name), c.valid) << c.name;
}

TEST(ShellText, PlainPathComponents) {
    struct Case {
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        {"Anna's iPhone", true}, {"2016-05-01_10~00~00.tessarc", true}, {"...", true}, {".profile", true},
        {"", false},             {".", false},                         {"..", false}, {"a/b", false},
        {"/", false},            {"a\\b", false},                      {"a\rb", false}, {"a\nb", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(dev::isPlainPathComponent(c.name), c.plain) << c.name;
}

} // namespace
