#include "dev/ShellRunner.h"

#include "dev/DeviceIdentity.h"
#include "fnd/Log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dev {

namespace {

constexpr const char* kShellPath = "/bin/sh";

std::atomic<std::shared_ptr<ShellRunner>>& currentSlot() {
    // Never destroyed: a worker still at work when the process ends (the package-cache clean-up queued at start,
    // say) may run a command then.
    static auto* const slot = new std::atomic<std::shared_ptr<ShellRunner>>(std::make_shared<SystemShellRunner>());
    return *slot;
}

// What the command printed on its standard output, read until it ends.
std::string drain(int fd) {
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// A shell that runs, with the read end of the pipe its standard output goes to (-1 when it goes nowhere).
struct RunningShell {
    pid_t pid = -1;
    int output = -1;
};

// Starts "/bin/sh -c" on the line; none when the line is refused or the shell cannot start.
std::optional<RunningShell> startShell(const std::string& commandLine) {
    // A NUL would silently cut the line short, and the shell would run a different command.
    if (commandLine.find('\0') != std::string::npos) {
        FND_LOG("Refused a command line with a NUL character");
        return std::nullopt;
    }
    // Every command of the program runs as root and means the phone: outside a simulated device it would change
    // this machine, so none runs there (a test on the host uses the recording runner).
    static const bool insideDevice = isInsideSimulatedDevice();
    if (!insideDevice) {
        FND_LOG("Refused a command outside a simulated device");
        return std::nullopt;
    }
    std::string shell = kShellPath;
    std::string flag = "-c";
    std::string line = commandLine;
    char* argv[] = {shell.data(), flag.data(), line.data(), nullptr};

    // The child starts with the default signal dispositions and nothing blocked, whatever the
    // calling thread has set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Commands never read from the program's own standard input: on the phone there is no terminal,
    // and a tool that asks a question (apt-get without -y) must see end-of-file, not wait for an answer.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // What a command prints (the wrapper's "Done") belongs in the log, not on the program's terminal.
    int output[2] = {-1, -1};
    const bool captured = pipe2(output, O_CLOEXEC) == 0;
    if (captured) posix_spawn_file_actions_adddup2(&files, output[1], 1);
    // The command gets its standard three and nothing more: whatever else the program holds open (a root-only
    // file, a pipe of its own, a socket), also one that some library opened without close-on-exec, stays out of
    // reach of a command that runs as another user. What the command reads or writes besides, it opens itself.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);

    RunningShell running;
    int error = posix_spawn(&running.pid, kShellPath, &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (captured) close(output[1]);
    if (error != 0) {
        if (captured) close(output[0]);
        FND_LOG(std::string("Can't start ") + kShellPath + ": " + std::strerror(error));
        return std::nullopt;
    }
    if (captured) running.output = output[0];
    return running;
}

// Logs what the shell printed and answers its status once it has ended.
int waitForShell(const RunningShell& running) {
    if (running.output >= 0) {
        try {
            const std::string printed = drain(running.output);
            if (!printed.empty()) FND_LOG(printed);
        } catch (...) {
            // Out of memory for the text: the shell is still waited for.
        }
        close(running.output);
    }
    int waitStatus = 0;
    while (waitpid(running.pid, &waitStatus, 0) < 0) {
        if (errno != EINTR) {
            FND_LOG(std::string("Lost the shell's status: ") + std::strerror(errno));
            return -1;
        }
    }
    return statusOf(waitStatus);
}

} // namespace

void ShellRunner::announce(const Started& started) noexcept {
    if (!started) return;
    try {
        started();
    } catch (...) {
    }
}

int SystemShellRunner::run(const std::string& commandLine, const Started& started) {
    std::optional<RunningShell> running;
    try {
        running = startShell(commandLine);
    } catch (...) {
    }
    announce(started);
    return running ? waitForShell(*running) : -1;
}

std::shared_ptr<ShellRunner> currentShellRunner() {
    return currentSlot().load();
}

std::shared_ptr<ShellRunner> setCurrentShellRunner(std::shared_ptr<ShellRunner> runner) {
    if (!runner) runner = std::make_shared<SystemShellRunner>();
    return currentSlot().exchange(std::move(runner));
}

ScopedShellRunner::ScopedShellRunner(std::shared_ptr<ShellRunner> runner)
    : previous_(setCurrentShellRunner(std::move(runner))) {}

ScopedShellRunner::~ScopedShellRunner() {
    setCurrentShellRunner(std::move(previous_));
}

int runShellCommand(const std::string& commandLine, const ShellRunner::Started& started) {
    return currentShellRunner()->run(commandLine, started);
}

} // namespace dev
