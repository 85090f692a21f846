// Becoming root and ending the process, seen from a parent.
#include "dev/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child process and answers its exit status (-1 when it did not exit normally).
int inChild(const std::function<void()>& body) {
    // Text still waiting in the parent's buffers would be copied by the fork and could be printed
    // twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        // Status 100 marks a body that returned without ending the process. Leaving this way keeps
        // the child from running the remaining tests or the parent's exit handlers.
        _exit(100);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Process, BecomingRootFailsForAnOrdinaryUser) {
    int status = inChild([] {
        // When the tests run as root, the child first becomes an ordinary user. Status 1 means
        // that step failed, 2 that root was wrongly granted, 3 that it was refused.
        if (geteuid() == 0 && !dev::becomeIdentity({65534, 65534})) _exit(1);
        _exit(dev::becomeRoot() ? 2 : 3);
    });
    EXPECT_EQ(status, 3);
}

TEST(Process, RootStaysRootAndDropsGroupFirst) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    int status = inChild([] {
        if (!dev::becomeRoot() || getuid() != 0 || getgid() != 0) _exit(1);
        if (!dev::becomeIdentity({65534, 65534})) _exit(2);
        // The group must change while the process is still root, because an ordinary user may no
        // longer switch to it.
        _exit(getuid() == 65534 && getgid() == 65534 && getegid() == 65534 ? 0 : 3);
    });
    EXPECT_EQ(status, 0);
}

TEST(Process, ExitEndsAtOnceWithTheStatusAndFlushedOutput) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int status = inChild([&] {
        dup2(pipeFds[1], STDOUT_FILENO);
        // Without a line break the text stays in the buffer, so it reaches the pipe only if the
        // exit flushes it.
        std::printf("buffered");
        dev::exitProcess(-1);
    });
    // With the parent's write end open, a read from an empty pipe would wait forever.
    close(pipeFds[1]);
    char buffer[32] = {};
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer - 1);
    close(pipeFds[0]);
    // Only the low eight bits of a status reach the parent, so -1 arrives as 255.
    EXPECT_EQ(status, 255);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "buffered");
    EXPECT_EQ(inChild([] { dev::exitProcess(0); }), 0);
}

TEST(Process, AnExitHandlerReplacesTheExit) {
    int seen = -100;
    dev::setExitHandler([&](int status) { seen = status; });
    dev::exitProcess(0);
    // The handler refers to a local variable, so it must be cleared before the test returns.
    dev::setExitHandler({});
    EXPECT_EQ(seen, 0);
}

} // namespace
