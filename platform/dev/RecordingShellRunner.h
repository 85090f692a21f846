#pragma once
// A shell runner for tests: it records the exact text of every command line and answers each with a
// scripted effect, or hands it on to another runner.
#include "dev/ShellRunner.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dev {

class RecordingShellRunner : public ShellRunner {
public:
    // What a matching command does: any side effect a test wants (create the file the command would
    // write, say), answering the exit status.
    using Effect = std::function<int(const std::string& commandLine)>;

    using ShellRunner::run;
    // A scripted effect runs once `started` has been called; the fallback calls it itself.
    int run(const std::string& commandLine, const Started& started) override;

    // A command line that contains `needle` runs `effect`. Rules are tried in the order they were added;
    // the first that matches wins.
    void onCommandContaining(std::string needle, Effect effect);

    // Lines that no rule matches go to `runner` (for instance the real shell); without one they answer 0.
    void setFallback(std::shared_ptr<ShellRunner> runner);

    // Every command line run so far, in order, exactly as given.
    std::vector<std::string> commands() const;
    // The recorded lines that contain `needle`.
    std::vector<std::string> commandsContaining(const std::string& needle) const;
    void clear();

private:
    struct Rule {
        std::string needle;
        Effect effect;
    };

    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<Rule> rules_;
    std::shared_ptr<ShellRunner> fallback_;
};

} // namespace dev
