#pragma once
// The one way the program runs shell commands: a command line handed to the system shell, as root, on the
// calling thread. The process-wide current runner is the real shell unless a test puts another in place.
#include <functional>
#include <memory>
#include <string>

namespace dev {

class ShellRunner {
public:
    // Called once on the calling thread as soon as the command runs, before the wait for its end begins (or as
    // soon as it is clear that it will not run), so that the caller can set other work going meanwhile. What it
    // throws is dropped.
    using Started = std::function<void()>;

    virtual ~ShellRunner() = default;

    // Runs one command line through "/bin/sh -c" and blocks until it ends. Answers the exit status
    // (128 + the signal number when a signal ended it, -1 when the shell could not be started or the
    // line cannot be a command). Never throws. Output is not answered: what the command prints goes to the
    // log, its errors to the program's own, so a caller that needs a result redirects inside its own command.
    int run(const std::string& commandLine) { return run(commandLine, {}); }
    virtual int run(const std::string& commandLine, const Started& started) = 0;

protected:
    // Calls `started` when there is one, dropping what it throws.
    static void announce(const Started& started) noexcept;
};

// The real runner: /bin/sh of the machine the program runs on (inside the device, the device's).
class SystemShellRunner : public ShellRunner {
public:
    using ShellRunner::run;
    int run(const std::string& commandLine, const Started& started) override;
};

// The current runner (never empty). Safe from any thread; a swap does not disturb a command that runs.
std::shared_ptr<ShellRunner> currentShellRunner();

// Makes `runner` current (the real one again when empty) and answers the one it replaces.
std::shared_ptr<ShellRunner> setCurrentShellRunner(std::shared_ptr<ShellRunner> runner);

// Puts a runner in place for the life of the object and the previous one back afterwards.
class ScopedShellRunner {
public:
    explicit ScopedShellRunner(std::shared_ptr<ShellRunner> runner);
    ~ScopedShellRunner();
    ScopedShellRunner(const ScopedShellRunner&) = delete;
    ScopedShellRunner& operator=(const ScopedShellRunner&) = delete;

private:
    std::shared_ptr<ShellRunner> previous_;
};

// Runs a command line through the current runner.
int runShellCommand(const std::string& commandLine, const ShellRunner::Started& started = {});

} // namespace dev
