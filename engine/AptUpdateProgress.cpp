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
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace tessaly {

namespace {

constexpr char kStatusFileName[] = "apt-update.status";
// apt's status lines go to descriptor 3, which the shell points at the status file; its output goes to the log.
constexpr char kAptUpdateWithStatusFormat[] = "apt-get update -o APT::Status-Fd=3 3>\"%@\" < /dev/null";
constexpr char kDownloadStatusPrefix[] = "dlstatus:";
constexpr double kWatchInterval = 0.25;
constexpr size_t kMaximumStatusBytes = size_t{1} << 20;

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

} // namespace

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
        const std::string_view number = line.substr(first + 1, line.find(':', first + 1) - first - 1);
        double value = 0;
        const auto [at, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || at != number.data() + number.size()) continue;
        percent = std::clamp(value, 0.0, 100.0);
    }
    return percent;
}

void runAptUpdateWithProgress(const std::function<void(double fraction)>& report) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string statusFile = fnd::joinPath(supervisor.temporaryDirectory(), kStatusFileName);
    (void)fnd::removeFile(statusFile);
    auto watch = std::make_shared<Watch>();
    const auto started = [watch, statusFile, report] {
        fnd::globalQueue(fnd::QueuePriority::Default).async([watch, statusFile, report] {
            std::optional<double> shown;
            std::unique_lock lock(watch->mutex);
            while (!watch->done) {
                fnd::Clock& clock = fnd::Clock::shared();
                clock.waitUntil(lock, watch->changed, clock.now() + kWatchInterval, [&] { return watch->done; });
                if (watch->done) break;
                auto status = fnd::readFile(statusFile, kMaximumStatusBytes);
                if (!status) continue;
                const auto percent = lastAptDownloadPercent(status.value());
                if (!percent || percent == shown) continue;
                shown = percent;
                // Under the lock: once the update has returned, no report can follow.
                report(*percent / 100);
            }
        });
    };
    supervisor.systemExecute(inPackageToolEnvironment(fnd::format(kAptUpdateWithStatusFormat, statusFile)), started);
    {
        std::lock_guard lock(watch->mutex);
        watch->done = true;
    }
    watch->changed.notify_all();
    (void)fnd::removeFile(statusFile);
}

} // namespace tessaly
