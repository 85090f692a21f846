/*
 * Checks how a log line is built and where it goes: the prefix cut from the compiler's function
 * signature, the escaping of control characters, and the split between log file and terminal. The
 * tests capture stderr to see the terminal's share. The log file is a setting of the whole
 * process, so the test that sets one also has to undo it.
 */
#include "fnd/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

TEST(Log, LinesCarryTheFunctionAndLine) {
    testing::internal::CaptureStderr();
    FND_LOG("hello");
    // Must stay directly below the FND_LOG line, whose number it works out.
    const int line = __LINE__ - 1;
    std::string err = testing::internal::GetCapturedStderr();
    // TEST turns its two names into the class Log_LinesCarryTheFunctionAndLine_Test, and the body
    // into its TestBody method.
    EXPECT_EQ(err, "Log_LinesCarryTheFunctionAndLine_Test::TestBody [L:" + std::to_string(line) + "] hello\n");
}

// Return types, namespaces, parameters and template arguments are dropped, and a lambda takes the
// name of the function around it. The operators are the awkward cases, since operator() and
// operator< contain the very brackets that otherwise delimit parameters and template arguments.
TEST(Log, FunctionNamesAreClassAndMethod) {
    // As g++ 12 writes __PRETTY_FUNCTION__.
    const std::pair<const char*, const char*> cases[] = {
        {"void tessaly::Supervisor::systemExecute(const std::string&)", "Supervisor::systemExecute"},
        {"tessaly::Supervisor::systemExecute(const std::string&)::<lambda()>", "Supervisor::systemExecute"},
        {"tessaly::Supervisor::systemExecute(const std::string&)::<lambda()>::<lambda(int)>",
         "Supervisor::systemExecute"},
        {"tessaly::Supervisor::Supervisor()", "Supervisor::Supervisor"},
        {"tessaly::Supervisor::~Supervisor()", "Supervisor::~Supervisor"},
        {"static int tessaly::Supervisor::count()", "Supervisor::count"},
        {"bool tessaly::Supervisor::operator()(int) const", "Supervisor::operator()"},
        {"bool tessaly::Supervisor::operator<(const tessaly::Supervisor&) const", "Supervisor::operator<"},
        {"std::ostream& tessaly::operator<<(std::ostream&, const tessaly::Package&)", "operator<<"},
        {"tessaly::Supervisor::operator bool() const", "Supervisor::operator bool"},
        {"static void* tessaly::Supervisor::operator new(size_t)", "Supervisor::operator new"},
        {"tessaly::Supervisor& tessaly::Supervisor::operator=(const tessaly::Supervisor&)", "Supervisor::operator="},
        {"std::vector<T> tessaly::Supervisor::listOf(T) [with T = int]", "Supervisor::listOf"},
        {"std::map<int, std::pair<int, int> > tessaly::Box<T>::get() const [with T = std::__cxx11::basic_string<char>]",
         "Box::get"},
        {"void tessaly::Box<T>::put(T)::<lambda(const T&)> [with T = int]", "Box::put"},
        {"std::function<void()> (* tessaly::Supervisor::fnptr())(int)", "Supervisor::fnptr"},
        {"void tessaly::{anonymous}::hidden(int)", "hidden"},
        {"void fnd::file_detail::Descriptor::close()", "Descriptor::close"},
        {"int main()", "main"},
        {"main()::<lambda()>", "main"},
        {"void freeFunction()", "freeFunction"},
    };
    for (const auto& [signature, name] : cases) EXPECT_EQ(fnd::logFunctionName(signature), name) << signature;
    EXPECT_EQ(fnd::logPrefix("void tessaly::Step::run()", 12), "Step::run [L:12] ");
}

TEST(Log, OutsideTextCannotForgeALine) {
    // Left as it is, the newline would start a second line that looks like a real entry from
    // Supervisor::fake.
    EXPECT_EQ(fnd::escapedLogMessage("name\nSupervisor::fake [L:1] owned\r\tend"),
              "name\\nSupervisor::fake [L:1] owned\\r\\tend");
    // The length 9 is given because the constructor would otherwise stop at the zero byte after
    // "a".
    EXPECT_EQ(fnd::escapedLogMessage(std::string("a\0b\x1b[31m\x7f", 9)), "a\\x00b\\x1b[31m\\x7f");
    EXPECT_EQ(fnd::escapedLogMessage("caf\xc3\xa9 \\ 100%"), "caf\xc3\xa9 \\ 100%") << "UTF-8 and printables stay";

    testing::internal::CaptureStderr();
    FND_LOG("two\nlines");
    // The newline inside the message is escaped, while the one that ends the entry stays real.
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("two\\nlines\n") != std::string::npos, true);
}

} // namespace

namespace {

TEST(Log, WithALogFileEveryLineGoesThereAndTheTerminalKeepsWarningsAndErrors) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char folder[] = "/tmp/tessaly-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Tessaly.log";
    ASSERT_TRUE(fnd::setLogFile(path));
    testing::internal::CaptureStderr();
    FND_LOG("only in the file");
    FND_WARN("a warning");
    FND_ERROR("an error");
    const std::string terminal = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fnd::setLogFile(""));
    std::ifstream file(path);
    const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(terminal.find("only in the file"), std::string::npos);
    // Matching from "]" to the newline checks the end of the prefix and the whole message without
    // fixing a line number.
    EXPECT_NE(terminal.find("] a warning\n"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("] an error\n"), std::string::npos) << terminal;
    for (const char* line : {"] only in the file\n", "] a warning\n", "] an error\n"})
        EXPECT_NE(logged.find(line), std::string::npos) << line;
    // A link in the file's place is not followed.
    std::remove(path.c_str());
    // /dev/null can be opened for writing, so a refusal here comes from the link and not from a
    // failed open.
    ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
    EXPECT_FALSE(fnd::setLogFile(path));
    std::remove(path.c_str());
    // rmdir removes only an empty folder, so the link has to go first.
    rmdir(folder);
}

} // namespace
