#include "engine/CheckedPipeline.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/files/Fifo.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/threads/Queue.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"

#include <algorithm>
#include <cctype>
#include <future>

namespace tessaly {

namespace {

// One stage: its status and its errors go to files of its own. The stages run at once: in one shared file the
// writes of two stages would fall into each other's lines (tar tells its total in two writes).
constexpr char kCheckedStageFormat[] = "{ %@; echo $? > \"%@\"; } 2> \"%@\"";
constexpr char kPipe[] = " | ";
// What the shell itself says of the line.
// The C locale for the whole line: what the program reads of a stage's messages (tar's words for a file it could not
// read whole, its totals) is in their fixed forms, whatever language the phone speaks.
constexpr char kCheckedLineFormat[] = "( export LC_ALL=C; %@ ) 2> \"%@\"";
// tar's list of what changed while it read can be long; its totals come last.
constexpr size_t kErrorReadLimit = 4 * 1024 * 1024;
constexpr size_t kStatusReadLimit = 64;
constexpr char kFeedPrefix[] = "tessaly-feed-";
constexpr char kNoPipeFormat[] = "Couldn't open the pipe <%@>: %@";
// What a command gets when the stage it writes to has stopped reading (128 + SIGPIPE).
constexpr int kClosedPipeStatus = 141;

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

std::optional<PipelineFeed> PipelineFeed::create(FeedWriter writer) {
    // A unique name: made as a file, then replaced by the pipe in the program's own folder.
    auto name = fnd::createUniqueFile(fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), kFeedPrefix));
    if (!name) return std::nullopt;
    if (!fnd::removeFile(name.value()) || !fnd::createFifo(name.value())) {
        (void)fnd::removeFile(name.value());
        return std::nullopt;
    }
    return PipelineFeed(name.value(), std::move(writer));
}

PipelineFeed::PipelineFeed(PipelineFeed&& other) noexcept
    : path_(std::move(other.path_)), writer_(std::move(other.writer_)) {
    other.path_.clear();
}

PipelineFeed::~PipelineFeed() {
    if (!path_.empty()) (void)fnd::removeFile(path_);
}

PipelineOutcome runCheckedPipeline(const std::vector<std::string>& stages, const StageJudge& isDone, PipelineFeed& feed) {
    // Kept by the worker as well: it may still be leaving set_value() when this thread has its answer.
    auto ended = std::make_shared<std::promise<FeedEnd>>();
    std::future<FeedEnd> end = ended->get_future();
    // The writer blocks until the first stage opens the pipe, so it runs beside the pipeline, not before it.
    fnd::globalQueue(fnd::QueuePriority::High).async([&feed, ended] {
        // What the writer throws comes out of end.get() on the pipeline's thread.
        try {
            FeedEnd result;
            {
                auto writer = fnd::FifoWriter::open(feed.path_);
                if (!writer) {
                    result = {1, fnd::format(kNoPipeFormat, feed.path_, writer.error().text)};
                } else {
                    result = feed.writer_(
                        [&](std::string_view piece) {
                            return writer.value().write(piece.data(), piece.size()) == fnd::FifoWriter::Written::All;
                        },
                        [&](const std::string& path) {
                            switch (writer.value().writeFile(path)) {
                            case fnd::FifoWriter::Written::All: return FedFile::Written;
                            case fnd::FifoWriter::Written::ReaderGone: return FedFile::ReaderGone;
                            case fnd::FifoWriter::Written::Failed: break;
                            }
                            return FedFile::Unreadable;
                        });
                }
                // The pipe closes here, so that the stage reading it sees its end.
            }
            ended->set_value(std::move(result));
        } catch (...) {
            ended->set_exception(std::current_exception());
        }
    });
    PipelineOutcome outcome = runCheckedPipeline(stages, isDone);
    // A first stage that never opened the pipe (it could not start) would leave the writer waiting for it.
    fnd::FifoWriter::release(feed.path_);
    const FeedEnd fed = end.get();
    outcome.errors = fed.errors + outcome.errors;
    if (outcome.failedStage) outcome.failedStage = *outcome.failedStage + 1;
    const bool feedDone = fed.status == 0 || (fed.status == kClosedPipeStatus && outcome.ran);
    if (!feedDone) {
        outcome.failedStage = size_t{0};
        outcome.failedStatus = fed.status;
    }
    return outcome;
}

} // namespace tessaly
