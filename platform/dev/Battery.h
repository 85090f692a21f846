#pragma once
// The battery, as the simulated device's Battery.plist describes it ("State": "unknown", "unplugged",
// "charging" or "full"; "Level": 0 to 1), read afresh on every question. Without the file the device is
// plugged in and full. As on the phone, nothing is known while battery monitoring is off. This is the one owner of
// that file: the display's power actions write it through writeBatteryStatus().
#include "dev/BatteryState.h"

namespace dev {

struct BatteryStatus {
    BatteryState state = BatteryState::Unknown;
    float level = -1.0f; // 0 to 1; -1 when unknown
};

// Off at start.
void setBatteryMonitoringEnabled(bool enabled);
bool isBatteryMonitoringEnabled();

// The battery now; unknown (state Unknown, level -1) while monitoring is off.
BatteryStatus batteryStatus();
BatteryState batteryState();
float batteryLevel();

// The battery now whatever the monitoring flag says. A file that cannot be read, a state that is not one
// of the four and a level outside 0 to 1 read as unknown (and are logged).
BatteryStatus readBatteryStatus();

// Replaces the battery file with `status` (state by name, level 0 to 1), atomically. False, with a log line, when
// the file cannot be written, and without trying when its folder is not writable: outside a simulated device the
// host's /System is not ours to change.
bool writeBatteryStatus(BatteryStatus status);

} // namespace dev
