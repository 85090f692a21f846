#pragma once
// The install or removal of one package that a long press on its row asks for: the package id checked against the
// package-name rules and quoted after "--", APT's signature checks kept unless "AllowUnauthenticatedPackages" is on,
// run on a background queue behind the "PLEASE_WAIT" overlay; "RELOAD_DATA_NEEDED" on the main queue at the end,
// with the user's unsaved selection kept for the reload, and the caller told whether apt-get succeeded.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gui {
class View;
}

namespace tessaly::package_command {

enum class Action { Install, Remove };

// The command line for a package id, or none when the id is no valid package name.
std::optional<std::string> commandFor(Action action, const std::string& packageId, bool allowUnauthenticated);

// Runs the command off the main thread; `done` runs on the main queue after the reload request is posted, with
// whether apt-get ended with success. False (and nothing run) for an id that is no valid package name.
bool start(Action action, const std::string& packageId, const std::shared_ptr<gui::View>& overView,
           std::function<void(bool succeeded)> done = {});

} // namespace tessaly::package_command
