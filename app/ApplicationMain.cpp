// The process entry: the interface language, root, and the application's run loop.
#include "app/TessalyAppDelegate.h"
#include "core/DeviceInfo.h"
#include "core/InterfaceLanguage.h"
#include "dev/DeviceIdentity.h"
#include "dev/Process.h"
#include "dev/SimulationFile.h"
#include "display/DisplayServer.h"
#include "fnd/Log.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>
#include <unistd.h>

namespace tessaly {

namespace {

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    // Only what is safe in a signal handler: the reader thread does the rest.
    [[maybe_unused]] auto written = write(terminationPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program as the system's termination does.
void handleTerminationSignals() {
    if (pipe(terminationPipe) != 0) {
        FND_LOG("No termination pipe: signals end the process directly");
        return;
    }
    std::thread([] {
        char byte;
        while (read(terminationPipe[0], &byte, 1) != 1) {
        }
        fnd::MainQueue::async([] { gui::Application::shared().terminate(); });
    }).detach();
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The display through which a person sees and drives the program, started once the process is root. Without it
// nobody could see or end the program, so a display that cannot start ends the start.
bool startDisplay() {
    try {
        display::DisplayServer::start();
        return true;
    } catch (const std::exception& e) {
        std::printf("The display did not start: %s\n", e.what());
        std::fflush(stdout);
        FND_LOG(std::string("The display did not start: ") + e.what());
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

    installDeviceInfoProvider();
    handleTerminationSignals();
    if (!startDisplay()) {
        dev::becomeIdentity(started);
        return kNoDisplayStatus;
    }
    const int result = gui::Application::shared().run(TessalyAppDelegate::create());
    return dev::becomeIdentity(started) ? result : -1;
}

} // namespace tessaly
