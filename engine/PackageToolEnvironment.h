#pragma once
// The environment of every apt-get and dpkg command a restore runs. Their output is read back (install logs, the
// lock messages, "Setting up"), so they speak the C locale whatever language the device is set to; a chain of
// commands shares the one setting.
#include <string>
#include <string_view>

namespace tessaly {

inline constexpr char kPackageToolEnvironment[] = "export LC_ALL=C; ";

// The command (or chain of commands) run in that environment.
inline std::string inPackageToolEnvironment(std::string_view command) {
    return std::string(kPackageToolEnvironment).append(command);
}

} // namespace tessaly
