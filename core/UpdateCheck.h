#pragma once
// The update check: once per start the maker's update endpoint says which version is current; a newer one is
// announced with "UPDATE_AVAILABLE", or "FORCE_UPDATE" when installing it is mandatory (object: the version text
// as received). Every failure ends the check silently but for a log line.
#include <string>
#include <string_view>

namespace tessaly {

inline constexpr char kUpdateAvailableNotification[] = "UPDATE_AVAILABLE";
inline constexpr char kForceUpdateNotification[] = "FORCE_UPDATE";
inline constexpr char kUpdatePath[] = "/secure/v2/step0";

// Dotted versions compared component by component as numbers, missing components counting 0 ("1.9.9" < "2.0",
// "1.10" > "1.9.1"); a component counts by its leading digits. Negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

// One check for a program of `localVersion`, on the calling (background) thread; posts on it. Always false: the
// answer is told only through the notifications.
bool checkForUpdates(const std::string& localVersion);

// Queues the check of this program's version once per process on the background-priority queue.
void queueUpdateCheck();
// Lets the next queueUpdateCheck() queue a check again, as a new process would.
void resetUpdateCheckForTesting();

} // namespace tessaly
