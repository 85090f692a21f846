#pragma once
// CheckedPipeline: runs the stages of one shell pipeline through the control centre's shell runner (which discards
// exit statuses) and reads the exit status of every stage, each written to a file of its own, and what the stages
// wrote to their error output. The stages run at once, each reading what the one before it writes, so that nothing
// between them is stored.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

struct PipelineOutcome {
    // False when the status files could not be made; nothing ran then.
    bool ran = false;
    // The first stage that did not end as `isDone` wants (none when all did), and its status (none when it wrote
    // none, as a stage that was killed).
    std::optional<size_t> failedStage;
    std::optional<int> failedStatus;
    // What the stages wrote to their error output, each stage's text whole and in the stages' order (a stage's
    // text left out when it was more than the read limit).
    std::string errors;

    bool succeeded() const { return ran && !failedStage; }
};

// Whether a stage ended as it should, given its command and exit status.
using StageJudge = std::function<bool(const std::string& stage, int status)>;

// Runs `stages` as "stage | stage | ...". By default a stage is done when it exits with 0.
PipelineOutcome runCheckedPipeline(const std::vector<std::string>& stages, const StageJudge& isDone = {});

// The pipeline as one text, for logs and error texts.
std::string pipelineText(const std::vector<std::string>& stages);

} // namespace tessaly
