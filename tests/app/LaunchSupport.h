#pragma once
// What a test that launches the program's delegate needs around the launch.
#include "core/PreferenceKeys.h"
#include "core/UpdateCheck.h"
#include "fnd/settings/Settings.h"
#include "gui/AlertView.h"
#include "gui/Driver.h"
#include "ui/main/MainViewController.h"

namespace tessaly::testing {

// Nothing listens on this port.
inline constexpr char kRefusingHost[] = "127.0.0.1:9";

// Every launch checks for updates: never at the maker's host from a test. Call before the launch.
inline void keepUpdateCheckOnLoopback() {
    fnd::Settings::shared().setObject(fnd::Value(kRefusingHost), kUpdateServerKey);
    resetUpdateCheckForTesting();
}

// At a first start nothing is scanned, so the main screen asks whether to open the settings. Tests that drive the
// launched program past its main screen answer "No" as a user who only looks around would.

inline void declineFirstStartSettings(gui::Driver& driver) {
    const auto alert = driver.frontAlert();
    if (alert && alert->tag() == MainViewController::kNoScansAlert) driver.pressAlertButton(0);
    driver.runUntilIdle();
}

} // namespace tessaly::testing
