// The process entry: the interface language, root, and the application's run loop.
#include "app/TessalyAppDelegate.h"
#include "core/DeviceInfo.h"
#include "core/InterfaceLanguage.h"
#include "dev/DeviceIdentity.h"
#include "dev/Process.h"
#include "dev/SimulationFile.h"
#include "display/DisplayServer.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"

#include <cstdio>
#include <exception>

namespace tessaly {

namespace {

constexpr char kLogFilePath[] = "/var/log/Tessaly.log";

// The display through which a person sees and drives the program, started once the process is root. Without it
// nobody could see or end the program, so a display that cannot start ends the start.
bool startDisplay() {
    try {
        display::DisplayServer::start();
        return true;
    } catch (const std::exception& e) {
        std::printf("The display did not start: %s\n", e.what());
        std::fflush(stdout);
        FND_ERROR(std::string("The display did not start: ") + e.what());
        return false;
    }
}

} // namespace

int applicationMain(int, char**) {
    // Everything below runs commands as root: outside a simulated device they would change this machine.
    if (!dev::isInsideSimulatedDevice()) {
        std::fprintf(stderr,
                     "Tessaly runs only inside a simulated device (%s is missing here).\n"
                     "Start it with scripts/run, or with tools/device run DEVICE -- /Applications/Tessaly.app/Tessaly.\n",
                     dev::kDeviceFilePath);
        return kOutsideDeviceStatus;
    }
    FND_LOG(dev::systemVersion());
    fixInterfaceLanguage();

    const dev::ProcessIdentity started = dev::realIdentity();
    if (!dev::becomeRoot()) return -1;

    // The log's lines go to the device's log file; the terminal keeps the display's address, warnings and errors.
    if (fnd::setLogFile(kLogFilePath)) {
        std::printf("Log: %s\n", kLogFilePath);
        std::fflush(stdout);
    } else {
        FND_WARN(fnd::format("Couldn't open the log file <%@>: the log stays here", std::string(kLogFilePath)));
    }
    installDeviceInfoProvider();
    // SIGTERM and SIGINT end the program as the system's termination does.
    dev::handleTerminationSignals([] { fnd::MainQueue::async([] { gui::Application::shared().terminate(); }); });
    if (!startDisplay()) {
        dev::becomeIdentity(started);
        return kNoDisplayStatus;
    }
    const int result = gui::Application::shared().run(TessalyAppDelegate::create());
    return dev::becomeIdentity(started) ? result : -1;
}

} // namespace tessaly
