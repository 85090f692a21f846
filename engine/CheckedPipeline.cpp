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

// One stage: its status goes to a file of its own, its errors to the shared error file.
constexpr char kCheckedStageFormat[] = "{ %@; echo $? > \"%@\"; }";
constexpr char kPipe[] = " | ";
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
    std::vector<std::string> statuses;
    for (size_t i = 0; i < stages.size(); ++i) statuses.push_back(supervisor.getTemporaryFileName(false));
    const auto removeAll = [&] {
        for (const std::string& path : statuses) {
            if (!path.empty()) (void)fnd::removeFile(path);
        }
        if (!errors.empty()) (void)fnd::removeFile(errors);
    };
    if (errors.empty() || std::find(statuses.begin(), statuses.end(), std::string()) != statuses.end()) {
        removeAll();
        return outcome;
    }
    std::string line;
    for (size_t i = 0; i < stages.size(); ++i) {
        if (i > 0) line += kPipe;
        line += fnd::format(kCheckedStageFormat, stages[i], dev::shellQuoteDouble(statuses[i]));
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
    outcome.errors = fnd::readFile(errors, kErrorReadLimit).valueOr("");
    removeAll();
    return outcome;
}

} // namespace tessaly
