/*
 * Stands in for the shell in tests: run() records the line and chooses a scripted effect or the
 * fallback. One mutex guards the record, the rules and the fallback, so lines may come from
 * several threads. A rule or fallback affects only lines run after it was set.
 */
#include "dev/RecordingShellRunner.h"

namespace dev {

int RecordingShellRunner::run(const std::string& commandLine, const Started& started) {
    Effect effect;
    std::shared_ptr<ShellRunner> fallback;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(commandLine);
        for (const Rule& rule : rules_) {
            if (commandLine.find(rule.needle) != std::string::npos) {
                // Copied, since rules_ may grow and move its elements once the lock is released.
                effect = rule.effect;
                break;
            }
        }
        fallback = fallback_;
    }
    // Effects and the fallback run outside the lock: they may run commands of their own.
    try {
        // A matching rule with an empty effect ends the search too, and its line comes here.
        if (!effect && fallback) return fallback->run(commandLine, started);
        announce(started);
        if (effect) return effect(commandLine);
    } catch (...) {
        return -1;
    }
    return 0;
}

void RecordingShellRunner::onCommandContaining(std::string needle, Effect effect) {
    std::lock_guard lock(mutex_);
    rules_.push_back({std::move(needle), std::move(effect)});
}

void RecordingShellRunner::setFallback(std::shared_ptr<ShellRunner> runner) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(runner);
}

std::vector<std::string> RecordingShellRunner::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> RecordingShellRunner::commandsContaining(const std::string& needle) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : commands_) {
        if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
}

void RecordingShellRunner::clear() {
    std::lock_guard lock(mutex_);
    // Rules and fallback stay in force.
    commands_.clear();
}

} // namespace dev
