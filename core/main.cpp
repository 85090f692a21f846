// The process entry of Tessaly. The application delegate and the main screen take over from here as
// they are built; until then the program reports where it runs and ends.
#include "fnd/Bundle.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"

#include <cstdio>
#include <unistd.h>

int main() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    FND_LOG("Tessaly started on " + std::string(host) + " from " + fnd::Bundle::main().bundlePath());
    std::printf("%s\n", fnd::localizedString("APP_NAME").c_str());
    return 0;
}
