#include "engine/CheckedPipeline.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"

#include <algorithm>
#include <cctype>

namespace tessaly {

namespace {

// One stage: its status and its errors go to files of its own. The stages run at once: in one shared file the
// writes of two stages would fall into each other's lines (tar tells its total in two writes).
constexpr char kCheckedStageFormat[] = "{ %@; echo $? > \"%@\"; } 2> \"%@\"";
constexpr char kPipe[] = " | ";
// What the shell itself says of the line.
constexpr char kCheckedLineFormat[] = "( %@ ) 2> \"%@\"";
// tar's list of what changed while it read can be long; its totals come last.
constexpr size_t kErrorReadLimit = 4 * 1024 * 1024;
constexpr size_t kStatusReadLimit = 64;

std::optional<int> readStatus(const std::string& path) {
    auto text = fnd::readFile(path, kStatusReadLimit);
    if (!text) return std::nullopt;
    const std::string trimmed = fnd::trimmed(text.value());
    if (trimmed.empty() || trimmed.size() > 9 ||
        !std::all_of(trimmed.begin(), trimmed.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    return std::stoi(trimmed);
}

} // namespace

std::string pipelineText(const std::vector<std::string>& stages) { return fnd::joined(stages, kPipe); }

PipelineOutcome runCheckedPipeline(const std::vector<std::string>& stages, const StageJudge& isDone) {
    auto& supervisor = Supervisor::sharedSupervisor();
    PipelineOutcome outcome;
    const std::string errors = supervisor.getTemporaryFileName(false);
    std::vector<std::string> statuses, stageErrors;
    for (size_t i = 0; i < stages.size(); ++i) {
        statuses.push_back(supervisor.getTemporaryFileName(false));
        stageErrors.push_back(supervisor.getTemporaryFileName(false));
    }
    const auto removeAll = [&] {
        for (const auto* paths : {&statuses, &stageErrors}) {
            for (const std::string& path : *paths) {
                if (!path.empty()) (void)fnd::removeFile(path);
            }
        }
        if (!errors.empty()) (void)fnd::removeFile(errors);
    };
    const auto unnamed = [](const std::vector<std::string>& paths) {
        return std::find(paths.begin(), paths.end(), std::string()) != paths.end();
    };
    if (errors.empty() || unnamed(statuses) || unnamed(stageErrors)) {
        removeAll();
        return outcome;
    }
    std::string line;
    for (size_t i = 0; i < stages.size(); ++i) {
        if (i > 0) line += kPipe;
        line += fnd::format(kCheckedStageFormat, stages[i], dev::shellQuoteDouble(statuses[i]),
                            dev::shellQuoteDouble(stageErrors[i]));
    }
    supervisor.systemExecute(fnd::format(kCheckedLineFormat, line, dev::shellQuoteDouble(errors)));
    outcome.ran = true;
    for (size_t i = 0; i < stages.size() && !outcome.failedStage; ++i) {
        const std::optional<int> code = readStatus(statuses[i]);
        // A status that could not even be written means the stage did not end as it should.
        if (!code || !(isDone ? isDone(stages[i], *code) : *code == 0)) {
            outcome.failedStage = i;
            outcome.failedStatus = code;
        }
    }
    // Each stage's text whole, in the stages' order, then the shell's.
    for (const std::string& path : stageErrors) outcome.errors += fnd::readFile(path, kErrorReadLimit).valueOr("");
    outcome.errors += fnd::readFile(errors, kErrorReadLimit).valueOr("");
    removeAll();
    return outcome;
}

} // namespace tessaly
