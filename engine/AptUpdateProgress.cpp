/*
 * Runs apt's update while a background watcher turns its status file into progress reports, then
 * lets callers work out from the returned log which repositories failed and why. The log functions
 * keep no state: repositoryUpdateFailures() gathers one entry per address, and
 * failureOfRepository() looks a link up in that list. Both cut closing slashes from the address,
 * without which the two would not match. The runner and the watcher share one Watch, whose mutex
 * settles which report is the last.
 */
#include "engine/AptUpdateProgress.h"

#include "core/Supervisor.h"
#include "engine/PackageToolEnvironment.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/Queue.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace tessaly {

namespace {

constexpr char kStatusFileName[] = "apt-update.status";
constexpr char kOutputFileName[] = "apt-update.log";
// apt's status lines go to descriptor 3, which the shell points at the status file; its output to its own file.
constexpr char kAptUpdateWithStatusFormat[] =
    "apt-get update -o APT::Status-Fd=3 3>\"%@\" 1>\"%@\" 2>&1 < /dev/null";
// 4 << 20 is 4,194,304 bytes, the limit given to readFile() for the log.
constexpr size_t kMaximumOutputBytes = size_t{4} << 20;
constexpr char kErrorPrefix[] = "Err:";
// The closing space belongs to each prefix, so that the repository's address starts right behind
// it.
constexpr const char* kKeyErrorPrefixes[] = {"W: GPG error: ", "E: GPG error: "};
constexpr const char* kUnsignedPrefixes[] = {"E: The repository '", "W: The repository '"};
constexpr char kUnsignedSuffix[] = "' is not signed.";
// What apt says of a repository whose signature it cannot check (gpgv's and sqv's words).
constexpr const char* kKeyMissingTexts[] = {"NO_PUBKEY", "public key is not available", "is not signed",
                                            "signatures couldn't be verified", "Missing key"};
// apt writes an HTTP answer as "<code>  <reason>" below the line of the file it asked for.
constexpr const char* kNoLongerThereTexts[] = {"404  ", "410  "};
// apt's lines for a repository that answered the update: its lists held, or new ones fetched.
constexpr const char* kAnsweredPrefixes[] = {"Hit:", "Get:"};
constexpr char kDownloadStatusPrefix[] = "dlstatus:";
// In seconds: the status file is read about four times a second.
constexpr double kWatchInterval = 0.25;
constexpr size_t kMaximumStatusBytes = size_t{1} << 20;

// Held through a shared pointer by both the runner and the watcher, so it lasts until the later of
// them lets go. `done` is read and written only under `mutex`.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

std::string withoutClosingSlash(std::string_view uri) {
    while (uri.size() > 1 && uri.back() == '/') uri.remove_suffix(1);
    return std::string(uri);
}

// Skips leading spaces and ends at the next one, or at the end of the text. Blank text gives an
// empty word, which noteFailure() ignores.
std::string_view firstWord(std::string_view text) {
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    return text.substr(0, text.find(' '));
}

bool saysKeyMissing(std::string_view text) {
    return std::any_of(std::begin(kKeyMissingTexts), std::end(kKeyMissingTexts),
                       [&](const char* needle) { return text.find(needle) != std::string_view::npos; });
}

// Keeps one entry per address and merges later findings into it. The cause can only move towards
// KeyMissing: Unreachable, Gone, KeyMissing and Gone noted in turn leave KeyMissing. The detail
// grows by each text it does not yet contain.
void noteFailure(std::vector<RepositoryUpdateFailure>& failures, std::string_view uri,
                 RepositoryUpdateFailure::Cause cause, std::string_view detail) {
    if (uri.empty()) return;
    const std::string key = withoutClosingSlash(uri);
    for (RepositoryUpdateFailure& known : failures) {
        if (known.uri != key) continue;
        // A key that is missing is the cause; that the lists did not come is what follows from it. A server that
        // answered for one file and not for another still answered.
        if (cause != RepositoryUpdateFailure::Cause::Unreachable && known.cause != RepositoryUpdateFailure::Cause::KeyMissing) {
            known.cause = cause;
        }
        if (known.detail.find(detail) == std::string::npos) known.detail += "\n" + std::string(detail);
        return;
    }
    failures.push_back({key, cause, std::string(detail)});
}

} // namespace

std::vector<RepositoryUpdateFailure> repositoryUpdateFailures(std::string_view updateLog) {
    std::vector<RepositoryUpdateFailure> failures;
    std::vector<std::string_view> lines;
    // A last line without a newline is kept: find() then gives npos, min() turns it into the log's
    // size, and the next start lies past the end.
    for (size_t start = 0; start < updateLog.size();) {
        const size_t end = std::min(updateLog.find('\n', start), updateLog.size());
        std::string_view line = updateLog.substr(start, end - start);
        // A carriage return left in place would defeat the ends_with() test for unsigned
        // repositories below.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    using Cause = RepositoryUpdateFailure::Cause;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.starts_with(kErrorPrefix)) {
            // "Err:<n> <uri> <distribution> [<component>] <file>", the cause indented on the lines below.
            const std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size()
                                                                                                 : line.find(' '));
            // The indented lines are consumed by moving `i` itself, so the outer loop does not
            // look at them again.
            std::string detail(line);
            while (i + 1 < lines.size() && lines[i + 1].starts_with("  ")) detail += "\n" + std::string(lines[++i]);
            // The key is tested first, so an entry that speaks of both a missing key and a 404
            // counts as KeyMissing.
            const Cause cause = saysKeyMissing(detail)            ? Cause::KeyMissing
                                : saysServerHasItNoLonger(detail) ? Cause::Gone
                                                                  : Cause::Unreachable;
            noteFailure(failures, firstWord(rest), cause, detail);
            continue;
        }
        for (const char* prefix : kKeyErrorPrefixes) {
            if (line.starts_with(prefix)) noteFailure(failures, firstWord(line.substr(std::strlen(prefix))),
                                                      Cause::KeyMissing, line);
        }
        for (const char* prefix : kUnsignedPrefixes) {
            if (line.starts_with(prefix) && line.ends_with(kUnsignedSuffix)) {
                noteFailure(failures, firstWord(line.substr(std::strlen(prefix))), Cause::KeyMissing, line);
            }
        }
    }
    return failures;
}

std::optional<RepositoryUpdateFailure> failureOfRepository(const std::vector<RepositoryUpdateFailure>& failures,
                                                           std::string_view link) {
    // Old records keep a flat distribution inside the link ("http://host/ ./").
    const std::string uri = withoutClosingSlash(firstWord(link));
    // The comparison is exact, case included. An empty link finds nothing, as noteFailure() stores
    // no empty address.
    for (const RepositoryUpdateFailure& failure : failures) {
        if (failure.uri == uri) return failure;
    }
    return std::nullopt;
}

bool saysServerHasItNoLonger(std::string_view text) {
    // The two spaces in the searched texts matter: a size such as "404 kB" has one and does not
    // match.
    return std::any_of(std::begin(kNoLongerThereTexts), std::end(kNoLongerThereTexts),
                       [&](const char* needle) { return text.find(needle) != std::string_view::npos; });
}

bool anyRepositoryAnswered(std::string_view updateLog) {
    bool named = false;
    for (size_t start = 0; start < updateLog.size();) {
        const size_t end = std::min(updateLog.find('\n', start), updateLog.size());
        const std::string_view line = updateLog.substr(start, end - start);
        for (const char* prefix : kAnsweredPrefixes) {
            if (line.starts_with(prefix)) return true;
        }
        named = named || line.starts_with(kErrorPrefix);
        start = end + 1;
    }
    // Reached only without a "Hit:" or "Get:" line. A log with "Err:" lines alone gives false; an
    // empty log, or one with none of these lines, gives true.
    return !named;
}

// From "dlstatus:1:20:a", "dlstatus:2:45.5:b" and an unfinished "dlstatus:3:6" the answer is 45.5,
// because the last line has no newline yet.
std::optional<double> lastAptDownloadPercent(std::string_view status) {
    std::optional<double> percent;
    // Whole lines only: the last one may be half written.
    while (!status.empty()) {
        const size_t end = status.find('\n');
        if (end == std::string_view::npos) break;
        std::string_view line = status.substr(0, end);
        status = status.substr(end + 1);
        if (!line.starts_with(kDownloadStatusPrefix)) continue;
        line.remove_prefix(sizeof(kDownloadStatusPrefix) - 1);
        // "<item>:<percent>:<text>"
        const size_t first = line.find(':');
        if (first == std::string_view::npos) continue;
        // Without a second colon the length becomes huge, and substr() cuts it down to the rest of
        // the line.
        const std::string_view number = line.substr(first + 1, line.find(':', first + 1) - first - 1);
        double value = 0;
        const auto [at, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The whole field must be a number. A field such as "45x" is skipped, and the percentage
        // of an earlier line stands.
        if (error != std::errc() || at != number.data() + number.size()) continue;
        percent = std::clamp(value, 0.0, 100.0);
    }
    return percent;
}

std::string runAptUpdateWithProgress(const std::function<void(double fraction)>& report) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string statusFile = fnd::joinPath(supervisor.temporaryDirectory(), kStatusFileName);
    const std::string outputFile = fnd::joinPath(supervisor.temporaryDirectory(), kOutputFileName);
    (void)fnd::removeFile(statusFile);
    (void)fnd::removeFile(outputFile);
    auto watch = std::make_shared<Watch>();
    const auto started = [watch, statusFile, report] {
        // The loop lasts as long as the update, so it runs on a background queue and does not hold
        // up whoever calls `started`.
        fnd::globalQueue(fnd::QueuePriority::Default).async([watch, statusFile, report] {
            std::optional<double> shown;
            std::unique_lock lock(watch->mutex);
            // If the update has ended before the queue gets to this block, `done` is already set
            // and nothing is reported.
            while (!watch->done) {
                fnd::Clock& clock = fnd::Clock::shared();
                // Gives the mutex up while it waits, which lets the runner set `done`; a
                // notification ends the wait before the interval is over.
                clock.waitUntil(lock, watch->changed, clock.now() + kWatchInterval, [&] { return watch->done; });
                if (watch->done) break;
                auto status = fnd::readFile(statusFile, kMaximumStatusBytes);
                if (!status) continue;
                const auto percent = lastAptDownloadPercent(status.value());
                // An unchanged percentage is not reported again, however often the file is read.
                if (!percent || percent == shown) continue;
                shown = percent;
                // Under the lock: once the update has returned, no report can follow.
                report(*percent / 100);
            }
        });
    };
    supervisor.systemExecute(
        inPackageToolEnvironment(fnd::format(kAptUpdateWithStatusFormat, statusFile, outputFile)), started);
    {
        // Waits for a report that is under way to finish. `report` must therefore not wait for the
        // thread that called this function, or neither would go on.
        std::lock_guard lock(watch->mutex);
        watch->done = true;
    }
    watch->changed.notify_all();
    (void)fnd::removeFile(statusFile);
    // An unreadable log becomes an empty string, from which repositoryUpdateFailures() finds no
    // failure and anyRepositoryAnswered() gives true.
    std::string output = fnd::readFile(outputFile, kMaximumOutputBytes).valueOr("");
    (void)fnd::removeFile(outputFile);
    return output;
}

} // namespace tessaly
