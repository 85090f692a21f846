// Quoting outside values for the shell, checked against the real shell, and the name checks.
#include "dev/ShellText.h"

#include "dev/DeviceIdentity.h"
#include "dev/ShellRunner.h"

#include "platform/dev/CommandOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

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

namespace dev {
namespace {

// On the host (these tests run outside a device) the program's own runner runs nothing: its commands are meant for
// the phone and run as root.
TEST(SystemShellRunnerOutsideADevice, RunsNothing) {
    ASSERT_FALSE(isInsideSimulatedDevice());
    const std::string marker = ::testing::TempDir() + "tessaly-runner-marker";
    std::remove(marker.c_str());
    EXPECT_EQ(SystemShellRunner().run("touch '" + marker + "'"), -1);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the command ran on the host";
}

} // namespace
} // namespace dev
