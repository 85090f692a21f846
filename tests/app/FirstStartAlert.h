#pragma once
// At a first start nothing is scanned, so the main screen asks whether to open the settings. Tests that drive the
// launched program past its main screen answer "No" as a user who only looks around would.
#include "gui/AlertView.h"
#include "gui/Driver.h"
#include "ui/main/MainViewController.h"

namespace tessaly::testing {

inline void declineFirstStartSettings(gui::Driver& driver) {
    const auto alert = driver.frontAlert();
    if (alert && alert->tag() == MainViewController::kNoScansAlert) driver.pressAlertButton(0);
    driver.runUntilIdle();
}

} // namespace tessaly::testing
