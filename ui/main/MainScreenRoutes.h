#pragma once
// MainScreenRoutes: where the main screen's buttons lead and what it needs of the photo library, handed in by the
// composition root once those screens and services exist. A route that is not set leads nowhere: the button is
// there and does nothing (or, for the data configuration, says there is nothing to configure).
#include <functional>
#include <memory>

namespace gui {
class ViewController;
}

namespace tessaly {

class RestoreOperationReport;

struct MainScreenRoutes {
    using ScreenFactory = std::function<std::shared_ptr<gui::ViewController>()>;

    // Pushed on the main screen's navigation controller.
    ScreenFactory settings;
    ScreenFactory inAppSettings;
    // Presented modally over the main screen.
    ScreenFactory backupHistory;
    ScreenFactory otherDeviceBackups;
    // The log of a restore, made from the report that run handed over.
    std::function<std::shared_ptr<gui::ViewController>(std::shared_ptr<const RestoreOperationReport>)> restoreLog;
    // The data-configuration tabs of the mode (fBackupMode tells which); none when no tab applies.
    ScreenFactory dataConfiguration;

    // The photo library: a rescan of the albums (called on a background queue), and whether the albums with a
    // default choice are still being measured (the question before a backup).
    std::function<void()> resetPhotoLibrary;
    std::function<bool()> hasUnmeasuredDefaultAlbums;

    static MainScreenRoutes& shared();
};

// Has the photo library measured again on a background queue, on every storage but the address book (which keeps
// no albums).
void rescanPhotoLibrary();

} // namespace tessaly
