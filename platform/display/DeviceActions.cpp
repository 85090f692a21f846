#include <memory>
#include <unistd.h>

#include "dev/SimulationFile.h"
#include "display/DisplayServer.h"
#include "fnd/Log.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/values/Json.h"
#include "fnd/values/PropertyList.h"
#include "gui/Application.h"
#include "gui/Device.h"

namespace display {

namespace {

// The battery file's keys, as the device layer reads them.
constexpr const char* kBatteryStateKey = "State";
constexpr const char* kBatteryLevelKey = "Level";
constexpr const char* kSimulationFolder = "/System/Library/Simulation";

constexpr const char* kBatteryStateDidChange = "DeviceBatteryStateDidChangeNotification";
constexpr const char* kBatteryLevelDidChange = "DeviceBatteryLevelDidChangeNotification";

gui::BatteryState batteryStateNamed(const std::string& name) {
    if (name == "unplugged") return gui::BatteryState::Unplugged;
    if (name == "charging") return gui::BatteryState::Charging;
    if (name == "full") return gui::BatteryState::Full;
    return gui::BatteryState::Unknown;
}

// The device's battery as the phone would report it: the simulated device's battery file (read afresh by the
// device layer), the interface layer's fixed facts when the program installed no provider of its own, and the
// platform's change notifications.
void setBattery(const std::string& stateName, double level) {
    gui::BatteryState state = batteryStateNamed(stateName);
    gui::Device& device = gui::Device::current();
    gui::BatteryState oldState = device.provider()->batteryState();
    double oldLevel = device.provider()->batteryLevel();
    // Only inside a simulated device: on a developer's machine the host's /System is not ours to write.
    if (access(kSimulationFolder, W_OK) == 0) {
        fnd::Value file = fnd::Value::dictionary();
        file.set(kBatteryStateKey, static_cast<int64_t>(state));
        file.set(kBatteryLevelKey, level);
        try {
            fnd::writePropertyListFile(dev::kBatteryFilePath, file, fnd::PlistFormat::Xml);
        } catch (const std::exception& error) {
            FND_LOG(std::string("Cannot write the battery file: ") + error.what());
        }
    }
    if (auto fixed = std::dynamic_pointer_cast<const gui::FixedDeviceInfo>(device.provider())) {
        auto changed = std::make_shared<gui::FixedDeviceInfo>(*fixed);
        changed->battery = state;
        changed->level = level;
        device.setProvider(changed);
    }
    auto& center = fnd::NotificationCenter::shared();
    if (state != oldState) center.post(kBatteryStateDidChange);
    if (level != oldLevel) center.post(kBatteryLevelDidChange);
}

gui::LocalNotification localNotificationFrom(const Json& json) {
    gui::LocalNotification notification;
    notification.alertBody = json.value("alertBody", "");
    notification.alertAction = json.value("alertAction", "");
    if (json.contains("userInfo")) notification.userInfo = fnd::readJson(json["userInfo"].dump());
    return notification;
}

} // namespace

DeviceActions DeviceActions::application() {
    DeviceActions actions;
    actions.home = [] { gui::Application::shared().enterBackground(); };
    actions.openURL = [](const std::string& url) { gui::Application::shared().handleOpenURL(url); };
    actions.localNotification = [](const Json& json) {
        gui::Application::shared().receiveLocalNotification(localNotificationFrom(json));
    };
    actions.battery = setBattery;
    return actions;
}

} // namespace display
