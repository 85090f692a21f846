#pragma once
// The device's real shell behind a recording runner, for tests that run the program's own work: what would change
// the device's packages or restart it (package installs, the cache clean-up, the reboot, the network set-up) is
// recorded and answered 0 instead of run.
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"

#include <memory>

namespace tessaly::testing {

inline std::shared_ptr<dev::RecordingShellRunner> deviceShellHoldingChanges() {
    auto shell = std::make_shared<dev::RecordingShellRunner>();
    for (const char* held : {"apt-get", "reboot", "ifconfig", "dpkg -i"})
        shell->onCommandContaining(held, [](const std::string&) { return 0; });
    shell->setFallback(std::make_shared<dev::SystemShellRunner>());
    return shell;
}

} // namespace tessaly::testing
