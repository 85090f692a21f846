#pragma once
// CheckedPipeline: runs the stages of one shell pipeline through the control centre's shell runner (which discards
// exit statuses) and reads the exit status of every stage, each written to a file of its own, and what the stages
// wrote to their error output. The stages run at once, each reading what the one before it writes, so that nothing
// between them is stored. The first stage may be the program itself, writing into the pipeline (PipelineFeed).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// How the program's own part of a pipeline ended, as the command it stands for would have: its exit status (0 done,
// 141 when the stage after it stopped reading) and what it would have written to its error output.
struct FeedEnd {
    int status = 0;
    std::string errors;
};
// Writes one piece into the pipeline; false once the stage reading it has gone.
using FeedPut = std::function<bool(std::string_view piece)>;
// Writes a whole file into the pipeline as it is, without copying it through the program where the system can.
enum class FedFile { Written, ReaderGone, Unreadable };
using FeedPutFile = std::function<FedFile(const std::string& path)>;
// The program's own part: writes the stream through `put` (and `putFile`) and tells how it ended.
using FeedWriter = std::function<FeedEnd(const FeedPut& put, const FeedPutFile& putFile)>;

// A stream the program writes itself into the first stage of a pipeline, in place of commands before it, through a
// named pipe of the temporary folder (the stage reads path() as its input file).
class PipelineFeed {
public:
    // None when the pipe could not be made.
    static std::optional<PipelineFeed> create(FeedWriter writer);
    PipelineFeed(PipelineFeed&& other) noexcept;
    PipelineFeed& operator=(PipelineFeed&&) = delete;
    PipelineFeed(const PipelineFeed&) = delete;
    ~PipelineFeed();

    const std::string& path() const { return path_; }

private:
    friend PipelineOutcome runCheckedPipeline(const std::vector<std::string>&, const StageJudge&, PipelineFeed&);
    PipelineFeed(std::string path, FeedWriter writer) : path_(std::move(path)), writer_(std::move(writer)) {}

    std::string path_;
    FeedWriter writer_;
};

// The same with `feed` written, on a worker thread, while the stages run. The feed counts as the pipeline's first
// stage (`failedStage` 0, the stages after it from 1), judged as its command would be: done with 0, and with 141
// when a later stage stopped reading; its errors come first.
PipelineOutcome runCheckedPipeline(const std::vector<std::string>& stages, const StageJudge& isDone, PipelineFeed& feed);

// The pipeline as one text, for logs and error texts.
std::string pipelineText(const std::vector<std::string>& stages);

} // namespace tessaly
