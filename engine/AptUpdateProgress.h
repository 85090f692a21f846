#pragma once
// `apt-get update` with a measure of its progress: apt writes its status lines ("dlstatus:<n>:<percent>:<text>")
// to a file of the run's own while it works, and a watcher reads the newest one a few times a second and hands its
// percentage on. Reports stop before the call returns, so none comes after what the caller reports next.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The percentage (0 to 100) of the last download status line of apt's status output; none before the first.
std::optional<double> lastAptDownloadPercent(std::string_view status);

// Runs the update through the control centre's shell, calling `report` (on a background thread) with each new
// fraction from 0 to 1; answers what apt wrote (empty when it could not be read).
std::string runAptUpdateWithProgress(const std::function<void(double fraction)>& report);

// A repository whose lists the update could not take: apt names it in an "Err:" line with its cause on the lines
// below, or in a "GPG error" or "is not signed" line. Apt goes on without it, keeping older lists or none.
struct RepositoryUpdateFailure {
    // The server did not answer; it answered that it no longer has the repository's files (404, 410); the phone
    // lacks the key that signs them.
    enum class Cause { Unreachable, Gone, KeyMissing };
    std::string uri; // as apt names it, without a closing "/"
    Cause cause = Cause::Unreachable;
    std::string detail; // apt's own words, for the log
};
std::vector<RepositoryUpdateFailure> repositoryUpdateFailures(std::string_view updateLog);
// The failure among `failures` of the repository at `link`; none when it updated.
std::optional<RepositoryUpdateFailure> failureOfRepository(const std::vector<RepositoryUpdateFailure>& failures,
                                                           std::string_view link);
// Whether apt's words `text` say that a server answered it no longer has a file ("404  Not Found", "410  Gone").
bool saysServerHasItNoLonger(std::string_view text);
// Whether any repository answered the update (a "Hit:" or "Get:" line), or the update named no repository at all.
bool anyRepositoryAnswered(std::string_view updateLog);

} // namespace tessaly
