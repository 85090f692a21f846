#pragma once
// display::DisplayServer: the program's window in a browser on this machine. start() listens on 127.0.0.1 (the
// "DisplayPort" setting, 8765 by default), makes a new random token, prints the address to open (the token is
// never logged) and from then on serves the page, follows the window's view tree as it changes, and hands the
// page's input to the main queue. The page is the bundle's "display" folder.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "display/ScreenBridge.h"

namespace display {

// The device's own buttons and events that the page offers. Each runs on the main thread.
struct DeviceActions {
    // The Home button: the program goes to the background.
    std::function<void()> home;
    std::function<void(const std::string& url)> openURL;
    // {"alertBody": text, "userInfo": dictionary}
    std::function<void(const Json& notification)> localNotification;
    // "unplugged", "charging" or "full", and the level from 0 to 1.
    std::function<void(const std::string& state, double level)> battery;

    // The program's own: the application's lifecycle events, the battery file of the simulated device.
    static DeviceActions application();
};

struct DisplayOptions {
    static constexpr const char* portKey = "DisplayPort";
    static constexpr int defaultPort = 8765;

    // None: the "DisplayPort" setting, or 8765. 0: a free port the system picks (tests).
    std::optional<int> port;
    // The page's files; empty: the bundle's "display" folder.
    std::string pageFolder;
    // Print "Display: <address>" on standard output at start, after a line for each port found taken.
    bool printAddress = true;
    // How often the window is looked at while a page watches it (seconds of the program's clock).
    double refreshInterval = 0.1;
    // How long a request waits for the main queue before it is answered as queued (real seconds).
    double mainQueueTimeout = 5;
    // None: DeviceActions::application().
    std::optional<DeviceActions> device;
};

struct DisplayAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string token;

    // "http://127.0.0.1:<port>/"
    std::string baseURL() const;
    // The address a person opens: the base with "?token=<token>".
    std::string openURL() const;
};

class DisplayServer {
public:
    static constexpr const char* pageFolderName = "display";

    // Starts the display (once; a second start while running throws std::logic_error). When another program holds
    // the port, the next free one of the 20 above it is taken, and each port found taken is said on standard output
    // (with printAddress). Throws std::system_error when none of them can be used (its text says which ports were
    // tried) and std::invalid_argument for a port setting outside 1 to 65535.
    static DisplayAddress start(DisplayOptions options = {});
    // Stops serving: the pages are disconnected, nothing further is posted to the main queue.
    static void stop();
    static bool isRunning();
};

} // namespace display
