// The sample program of the browser tests: the sample screen on the web display, as the program's own process
// entry would show it. Prints the address to open, then one line for each thing the screen hears; exits with the
// application's status when it goes to the background.
//   display_sample [--port N] [--pad] [--untinted-bars]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "SampleScreen.h"
#include "display/DisplayServer.h"
#include "gui/Device.h"

int main(int argc, char** argv) {
    display::DisplayOptions options;
    auto device = std::make_shared<gui::FixedDeviceInfo>();
    bool tintsBars = true;
    device->screen = {320, 568};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            options.port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--pad") == 0) {
            device->idiom = gui::UserInterfaceIdiom::Pad;
            device->screen = {768, 1024};
        } else if (std::strcmp(argv[i], "--untinted-bars") == 0) {
            tintsBars = false;
        } else {
            std::cerr << "usage: display_sample [--port N] [--pad] [--untinted-bars]\n";
            return 2;
        }
    }
    gui::Device::current().setProvider(device);
    try {
        display::DisplayServer::start(options);
    } catch (const std::exception& error) {
        std::cerr << "display_sample: " << error.what() << "\n";
        return 1;
    }
    auto app = std::make_shared<display_test::SampleApplication>([](const std::string& line) {
        std::printf("event: %s\n", line.c_str());
        std::fflush(stdout);
    });
    app->tintsBars = tintsBars;
    return gui::Application::shared().run(app);
}
