#pragma once
// dev::BatteryState: the battery's state as the platform numbers it, and its name in the simulated device's battery
// file. Header-only, so that the interface layer shares this one enum without linking the device layer.
#include <array>
#include <utility>

namespace dev {

enum class BatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

// The battery file's "State" texts, by state.
inline constexpr std::array<std::pair<const char*, BatteryState>, 4> kBatteryStateNames{{
    {"unknown", BatteryState::Unknown},
    {"unplugged", BatteryState::Unplugged},
    {"charging", BatteryState::Charging},
    {"full", BatteryState::Full},
}};

constexpr const char* batteryStateName(BatteryState state) {
    for (const auto& [name, known] : kBatteryStateNames)
        if (known == state) return name;
    return kBatteryStateNames[0].first;
}

} // namespace dev
