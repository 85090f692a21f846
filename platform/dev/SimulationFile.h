#pragma once
// The simulated device's own description of its hardware: property-list files under
// /System/Library/Simulation (identity, battery, network) and the system-version file. Tests change them
// to change what the device layer answers.
#include "fnd/values/Value.h"

#include <optional>
#include <string>

namespace dev {

inline constexpr const char* kDeviceFilePath = "/System/Library/Simulation/Device.plist";
inline constexpr const char* kBatteryFilePath = "/System/Library/Simulation/Battery.plist";
inline constexpr const char* kNetworkFilePath = "/System/Library/Simulation/Network.plist";
inline constexpr const char* kSystemVersionFilePath = "/System/Library/CoreServices/SystemVersion.plist";

// The dictionary at `path`, read now. None when the file is absent; also none, with a log line, when it is
// not a readable property list holding a dictionary.
std::optional<fnd::Value> readSimulationFile(const std::string& path);

// The text under `key` of a dictionary, when it is a non-empty text.
std::optional<std::string> textEntry(const fnd::Value& dictionary, const char* key);

} // namespace dev
