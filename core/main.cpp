// Tessaly's process entry: the layers above the core hand the application delegate their start-up services,
// then the delegate runs the program.
#include "core/TessalyAppDelegate.h"
#include "display/DisplayServer.h"
#include "fnd/Log.h"

#include <exception>

int main(int argc, char** argv) {
    tessaly::TessalyAppDelegate::services().startDisplay = [] {
        try {
            display::DisplayServer::start();
        } catch (const std::exception& e) {
            // The program still runs without its display (for example when another copy holds the port).
            FND_LOG(std::string("The display did not start: ") + e.what());
        }
    };
    return tessaly::applicationMain(argc, argv);
}
