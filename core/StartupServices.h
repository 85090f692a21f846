#pragma once
// What the layers above the core give the application delegate for start-up and the lifecycle: the data manager,
// the address-book and media links, sharing, the photo manager, the update check, the crash reporter, the layout
// constants, the main screen and the Dropbox client. Each is registered before the delegate starts (the program's
// main does it); one that is not registered is skipped, and the main screen falls back to the start screen.
#include "gui/Color.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gui {
class ViewController;
}

namespace tessaly {

struct StartupServices {
    // The display through which a person sees and drives the program; started once the process is root,
    // before the run loop.
    std::function<void()> startDisplay;

    // Class initialisation, in the order the delegate calls them.
    std::function<void()> createDataManager;
    std::function<void()> removeAddressBookLink;
    std::function<void()> removeMediaLink;
    std::function<void()> createShareManager;
    std::function<void()> requestPhotoVideoManager;
    std::function<void()> checkForUpdates;

    // Launch.
    std::function<void()> startCrashReporter;
    // Makes the shared layout constants (which keep the screen on while the program is in front).
    std::function<void()> createAppConstants;
    std::function<std::optional<gui::Color>()> defaultTintColor;
    // The main screen from the nib named for the device idiom.
    std::function<std::shared_ptr<gui::ViewController>(const std::string& nibName)> makeMainScreen;
    // Layout constants for a turn of the device: true for portrait, false for landscape.
    std::function<void(bool portrait)> layoutForOrientation;

    // Return to the foreground.
    std::function<void()> createAddressBookLink;
    std::function<void()> createMediaLink;

    // The Dropbox client: a shared session made from the application key and secret when none exists, whether
    // that session is linked, and the sign-in return (true when the client took the URL).
    std::function<void(const std::string& appKey, const std::string& appSecret)> ensureDropboxSession;
    std::function<bool()> isDropboxLinked;
    std::function<bool(const std::string& url)> handleDropboxURL;

    // The data manager takes a session-history file handed to the program.
    std::function<void(const std::string& fileURL)> setDataToImport;
};

// What a controller offers when it is the settings screen. The application delegate takes a controller on the
// navigation stack that answers confirmEraseLocalStorage as the sign that the settings screen is open.
class LocalStorageEraseConfirming {
public:
    virtual ~LocalStorageEraseConfirming() = default;
    virtual void confirmEraseLocalStorage() = 0;
};

} // namespace tessaly
