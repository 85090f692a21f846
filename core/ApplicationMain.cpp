// The process entry: the interface language, root, and the application's run loop.
#include "core/DeviceInfo.h"
#include "core/InterfaceLanguage.h"
#include "core/TessalyAppDelegate.h"
#include "dev/DeviceIdentity.h"
#include "dev/Process.h"
#include "fnd/Log.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"

#include <csignal>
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

} // namespace

int applicationMain(int, char**) {
    FND_LOG(dev::systemVersion());
    fixInterfaceLanguage();

    const dev::ProcessIdentity started = dev::realIdentity();
    if (!dev::becomeRoot()) return -1;

    installDeviceInfoProvider();
    handleTerminationSignals();
    if (auto& startDisplay = TessalyAppDelegate::services().startDisplay) startDisplay();
    const int result = gui::Application::shared().run(TessalyAppDelegate::create());
    return dev::becomeIdentity(started) ? result : -1;
}

} // namespace tessaly
