// The shell runner inside the device: real commands as root, and the recording runner in its place.
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "dev/ShellText.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads a whole file. One that cannot be opened gives an empty string, so a missing file shows up
// as a failed comparison and not as an exception.
std::string contents(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(SystemShellRunner, AnswersTheExitStatus) {
    struct Case {
        const char* command;
        int status;
    };
    // A shell ended by a signal answers 128 plus the signal's number, so SIGTERM, 15, gives 143;
    // 127 is the shell's own answer for a command it cannot find. In the last case the subshell's
    // 3 stops the && list and becomes the status of the line.
    const Case cases[] = {
        {"true", 0},           {"exit 7", 7},          {"false", 1},
        {"kill -TERM $$", 143}, {"no-such-tool-here", 127}, {"(exit 3) && echo never", 3},
    };
    dev::SystemShellRunner shell;
    for (const Case& c : cases) EXPECT_EQ(shell.run(c.command), c.status) << c.command;
}

TEST(SystemShellRunner, RunsAsRootThroughTheDevicesShell) {
    dev::SystemShellRunner shell;
    const std::string out = "/var/mobile/runner-check.txt";
    // The braces send the output of all four commands into one file. The group's status is that of
    // grep, which is 1 when nothing matches, so a status of 0 already proves that at least one
    // package was listed.
    ASSERT_EQ(shell.run("{ id -u; id -g; printf '%s\\n' \"$0\"; cat /var/lib/dpkg/status | grep -c '^Package:'; } > " +
                        dev::shellQuote(out)),
              0);
    std::istringstream lines(contents(out));
    std::string uid, gid, shellName, packages;
    lines >> uid >> gid >> shellName >> packages;
    EXPECT_EQ(uid, "0");
    EXPECT_EQ(gid, "0");
    EXPECT_EQ(shellName, "/bin/sh");
    EXPECT_GE(std::stoi(packages), 20) << "the device's package database";
    fs::remove(out);
}

TEST(SystemShellRunner, CommandsNeverWaitOnTheProgramsInput) {
    // A question asked by a command (apt-get without -y) must meet end-of-file, even when the program
    // itself was started from a terminal or a pipe that stays open.
    int pipeEnds[2];
    // The write end stays open in this process, so a command that inherited this input would block
    // in read and hang the test.
    ASSERT_EQ(pipe(pipeEnds), 0);
    int savedInput = dup(0);
    dup2(pipeEnds[0], 0);
    dev::SystemShellRunner shell;
    int status = shell.run("read answer");
    // Descriptor 0 belongs to the whole process; without this, later tests would keep the pipe as
    // their input.
    dup2(savedInput, 0);
    close(savedInput);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_EQ(status, 1) << "read meets end-of-file at once";
}

TEST(SystemShellRunner, RefusesALineThatANulWouldCutShort) {
    dev::SystemShellRunner shell;
    // The NUL is added as a separate one-character string because a literal converted without a
    // length would end there. The count 21 is the full length of the first command.
    std::string line = std::string("touch /tmp/before-nul", 21) + std::string(1, '\0') + "; touch /tmp/after-nul";
    EXPECT_EQ(shell.run(line), -1);
    // Passed on as a C string, the line would end at the NUL and run the first touch alone, so
    // both files are checked.
    EXPECT_FALSE(fs::exists("/tmp/before-nul"));
    EXPECT_FALSE(fs::exists("/tmp/after-nul"));
}

TEST(SystemShellRunner, ServesManyThreadsAtOnce) {
    dev::SystemShellRunner shell;
    constexpr int kThreads = 8;
    // No command here answers -2, so a slot that its thread never filled stands out from a
    // refusal, -1, and from a real status.
    std::vector<int> statuses(kThreads, -2);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is copied because the loop changes it while threads run; the rest is shared by
        // reference, and each thread writes only its own element.
        threads.emplace_back([&, i] {
            statuses[i] = shell.run("sleep 0.1; echo " + std::to_string(i) + " > /tmp/parallel-" + std::to_string(i) +
                                    "; exit " + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(statuses[i], i);
        EXPECT_EQ(contents("/tmp/parallel-" + std::to_string(i)), std::to_string(i) + "\n");
    }
}

// A caller sets other work going from `started` while the command runs, and waits for that work afterwards: it must
// come exactly once, before the command's end, also when the line never runs.
TEST(ShellRunner, TellsTheCallerOnceTheCommandRuns) {
    const std::string marker = "/tmp/started-marker";
    auto recorder = std::make_shared<dev::RecordingShellRunner>();
    bool announcedBeforeEffect = false;
    int calls = 0;
    // This effect stands for the command itself: it sees calls equal to 1 only if the callback ran
    // before it.
    recorder->onCommandContaining("scripted", [&](const std::string&) {
        announcedBeforeEffect = calls == 1;
        return 9;
    });
    // Lines that match no rule go on to the real shell, so the recorder's first case really
    // creates the marker.
    recorder->setFallback(std::make_shared<dev::SystemShellRunner>());
    struct Case {
        std::shared_ptr<dev::ShellRunner> runner;
        std::string line;
        int status;
    };
    const Case cases[] = {
        {std::make_shared<dev::SystemShellRunner>(), "sleep 0.2; touch " + marker + "; exit 6", 6},
        {std::make_shared<dev::SystemShellRunner>(), std::string("touch /tmp/x") + std::string(1, '\0'), -1},
        {recorder, "sleep 0.2; touch " + marker + "; exit 6", 6},
        {recorder, "scripted", 9},
    };
    for (const Case& c : cases) {
        // Two cases create the same marker, and one left by an earlier case would look like a
        // command that had already ended.
        fs::remove(marker);
        calls = 0;
        // Starts as true so that a callback that is never called fails the check below.
        bool endedBefore = true;
        EXPECT_EQ(c.runner->run(c.line, [&] {
            ++calls;
            // The marker appears only after a sleep of 0.2 seconds, which leaves the callback time
            // to run before it exists.
            endedBefore = fs::exists(marker);
            // An exception from the callback must neither reach the caller nor change the status:
            // the first case still answers 6.
            throw std::runtime_error("dropped by the runner");
        }), c.status) << c.line;
        EXPECT_EQ(calls, 1) << c.line;
        EXPECT_FALSE(endedBefore) << c.line;
    }
    EXPECT_TRUE(announcedBeforeEffect);
}

TEST(RecordingShellRunner, RecordsExactTextsAndAnswersWithEffects) {
    auto recorder = std::make_shared<dev::RecordingShellRunner>();
    recorder->onCommandContaining("dpkg-query", [](const std::string&) {
        std::ofstream("/tmp/packages.txt") << "gawk\n";
        return 0;
    });
    recorder->onCommandContaining("apt-get", [](const std::string&) { return 100; });
    // This rule can never answer, since any line containing its text also contains apt-get and
    // meets the earlier rule; the install line below therefore gets 100 and not 1.
    recorder->onCommandContaining("apt-get install", [](const std::string&) { return 1; });
    {
        // The inner block ends the scope, which must happen before the check further down that the
        // real runner is back.
        dev::ScopedShellRunner scope(recorder);
        EXPECT_EQ(dev::runShellCommand("dpkg-query -W > /tmp/packages.txt"), 0);
        EXPECT_EQ(dev::runShellCommand("apt-get install 'gawk'"), 100) << "the first matching rule wins";
        EXPECT_EQ(dev::runShellCommand("ifconfig en0 mtu 1400"), 0) << "unmatched lines answer 0";
    }
    EXPECT_EQ(contents("/tmp/packages.txt"), "gawk\n");
    EXPECT_EQ(recorder->commands(), (std::vector<std::string>{"dpkg-query -W > /tmp/packages.txt",
                                                              "apt-get install 'gawk'", "ifconfig en0 mtu 1400"}));
    EXPECT_EQ(recorder->commandsContaining("apt-get").size(), 1u);
    EXPECT_NE(dynamic_cast<dev::SystemShellRunner*>(dev::currentShellRunner().get()), nullptr)
        << "the real runner is back after the scope";
    EXPECT_EQ(dev::runShellCommand("exit 5"), 5);
    recorder->clear();
    EXPECT_TRUE(recorder->commands().empty());
}

TEST(RecordingShellRunner, HandsUnmatchedLinesToItsFallback) {
    auto recorder = std::make_shared<dev::RecordingShellRunner>();
    recorder->setFallback(std::make_shared<dev::SystemShellRunner>());
    // Without this rule the fallback would hand the line to the real shell and restart the device.
    recorder->onCommandContaining("reboot", [](const std::string&) { return 0; });
    dev::ScopedShellRunner scope(recorder);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([i] { dev::runShellCommand("echo x > /tmp/fallback-" + std::to_string(i)); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(dev::runShellCommand("reboot"), 0) << "scripted, never run";
    EXPECT_EQ(dev::runShellCommand("exit 4"), 4);
    // Four lines from the threads plus reboot and exit 4: scripted and forwarded lines are both
    // recorded, and none is lost when threads record at once.
    EXPECT_EQ(recorder->commands().size(), 6u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::exists("/tmp/fallback-" + std::to_string(i)));
}

} // namespace
