/*
 * Turns the simulated device's battery file into a state and a level, and writes such a pair back.
 * The everyday questions pass a process-wide monitoring flag first and open the file only when it
 * is on. The two entries are decoded separately, so a bad level leaves a good state standing,
 * while an unknown state also discards the level. Nothing is cached, so a change to the file shows
 * in the next answer.
 */
#include "dev/Battery.h"

#include "dev/SimulationFile.h"
#include "fnd/Log.h"
#include "fnd/values/PropertyList.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace dev {

namespace {

constexpr const char* kStateKey = "State";
constexpr const char* kLevelKey = "Level";

// The flag guards no other data, so relaxed loads and stores are enough.
std::atomic<bool> monitoring{false};

// Names match in any letter case. An integer from 0 to 3 is taken as the enum's own number, so 2
// reads as Charging. A null entry counts as full and is not logged.
BatteryState stateOf(const fnd::Value& value) {
    if (value.isNull()) return BatteryState::Full;
    if (value.isString()) {
        for (const auto& [name, state] : kBatteryStateNames) {
            if (strcasecmp(value.asString().c_str(), name) == 0) return state;
        }
    } else if (value.isInteger() && value.asInteger() >= 0 && value.asInteger() <= 3) {
        return static_cast<BatteryState>(value.asInteger());
    }
    FND_LOG(std::string("Unknown battery state in ") + kBatteryFilePath + ": " + value.debugDescription());
    return BatteryState::Unknown;
}

float levelOf(const fnd::Value& value) {
    if (value.isNull()) return 1.0f;
    double level = value.isNumber() ? value.asReal() : NAN;
    // The negated range test also catches NAN, which fails every comparison and stands for a value
    // that is no number.
    if (!(level >= 0.0 && level <= 1.0)) {
        FND_LOG(std::string("Unusable battery level in ") + kBatteryFilePath + ": " + value.debugDescription());
        return -1.0f;
    }
    return static_cast<float>(level);
}

} // namespace

void setBatteryMonitoringEnabled(bool enabled) {
    monitoring.store(enabled, std::memory_order_relaxed);
}

bool isBatteryMonitoringEnabled() {
    return monitoring.load(std::memory_order_relaxed);
}

BatteryStatus readBatteryStatus() {
    std::optional<fnd::Value> file = readSimulationFile(kBatteryFilePath);
    if (!file) {
        // No file: plugged in and full, unless the file is there but unreadable.
        if (access(kBatteryFilePath, F_OK) == 0) return {};
        return {BatteryState::Full, 1.0f};
    }
    BatteryStatus status{stateOf((*file)[kStateKey]), levelOf((*file)[kLevelKey])};
    if (status.state == BatteryState::Unknown) status.level = -1.0f;
    return status;
}

bool writeBatteryStatus(BatteryStatus status) {
    const std::string folder = std::filesystem::path(kBatteryFilePath).parent_path();
    if (access(folder.c_str(), W_OK) != 0) return false;
    fnd::Value file = fnd::Value::dictionary();
    file.set(kStateKey, std::string(batteryStateName(status.state)));
    file.set(kLevelKey, static_cast<double>(status.level));
    try {
        fnd::writePropertyListFile(kBatteryFilePath, file, fnd::PlistFormat::Xml);
        return true;
    } catch (const std::exception& error) {
        FND_LOG(std::string("Cannot write ") + kBatteryFilePath + ": " + error.what());
        return false;
    }
}

BatteryStatus batteryStatus() {
    if (!isBatteryMonitoringEnabled()) return {};
    return readBatteryStatus();
}

// Reads the file by itself, as batteryLevel() does. Call batteryStatus() when state and level must
// come from one reading.
BatteryState batteryState() {
    return batteryStatus().state;
}

float batteryLevel() {
    return batteryStatus().level;
}

} // namespace dev
