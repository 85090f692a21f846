#pragma once
// `apt-get update` with a measure of its progress: apt writes its status lines ("dlstatus:<n>:<percent>:<text>")
// to a file of the run's own while it works, and a watcher reads the newest one a few times a second and hands its
// percentage on. Reports stop before the call returns, so none comes after what the caller reports next.
#include <functional>
#include <optional>
#include <string_view>

namespace tessaly {

// The percentage (0 to 100) of the last download status line of apt's status output; none before the first.
std::optional<double> lastAptDownloadPercent(std::string_view status);

// Runs the update through the control centre's shell, calling `report` (on a background thread) with each new
// fraction from 0 to 1.
void runAptUpdateWithProgress(const std::function<void(double fraction)>& report);

} // namespace tessaly
