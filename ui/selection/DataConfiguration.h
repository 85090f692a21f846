#pragma once
// The data-configuration screen the main screen's Details button pushes: a tab bar of the selection tabs of a mode,
// each in a navigation controller of its own.
#include "gui/TabBarController.h"

#include <memory>

namespace tessaly {

class PhotoVideoReceiver;

// Sets the mode and makes the tab bar with the tabs the mode has content for; none when there is nothing to choose
// (the caller then says so). `photoManager` answers the device's albums in backup mode (none without one).
std::shared_ptr<gui::TabBarController> makeDataConfigurationController(bool backupMode,
                                                                       std::shared_ptr<PhotoVideoReceiver> photoManager);

} // namespace tessaly
