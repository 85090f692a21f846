/*
 * Connects the display's device inputs to the running program: home, URL and notification go to
 * the shared application, and battery changes go to the simulated device. application() bundles
 * these as callbacks, which the display server calls on the main thread after checking their
 * input.
 */
#include <memory>

#include "dev/Battery.h"
#include "display/DisplayServer.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/values/Json.h"
#include "gui/Application.h"
#include "gui/Device.h"

namespace display {

namespace {

constexpr const char* kBatteryStateDidChange = "DeviceBatteryStateDidChangeNotification";
constexpr const char* kBatteryLevelDidChange = "DeviceBatteryLevelDidChangeNotification";

// A name outside the table gives Unknown instead of an error; the display server lets only its
// three accepted names through to here.
dev::BatteryState batteryStateNamed(const std::string& name) {
    for (const auto& [known, state] : dev::kBatteryStateNames)
        if (name == known) return state;
    return dev::BatteryState::Unknown;
}

// The device's battery as the phone would report it: the simulated device's battery file (read afresh by the
// device layer, which alone writes it), the interface layer's fixed facts when the program installed no provider
// of its own, and the platform's change notifications.
void setBattery(const std::string& stateName, double level) {
    dev::BatteryState state = batteryStateNamed(stateName);
    gui::Device& device = gui::Device::current();
    // The old values must be read before the file is written, because a provider that reads the
    // file would afterwards report the new ones and no change would be seen.
    dev::BatteryState oldState = device.provider()->batteryState();
    double oldLevel = device.provider()->batteryLevel();
    dev::writeBatteryStatus({state, static_cast<float>(level)});
    if (auto fixed = std::dynamic_pointer_cast<const gui::FixedDeviceInfo>(device.provider())) {
        // The provider is held as const, so a changed copy replaces it; whoever still holds the
        // old one keeps consistent values.
        auto changed = std::make_shared<gui::FixedDeviceInfo>(*fixed);
        changed->battery = state;
        changed->level = level;
        device.setProvider(changed);
    }
    auto& center = fnd::NotificationCenter::shared();
    // Posted last, so observers that ask the device find the new values.
    if (state != oldState) center.post(kBatteryStateDidChange);
    if (level != oldLevel) center.post(kBatteryLevelDidChange);
}

gui::LocalNotification localNotificationFrom(const Json& json) {
    gui::LocalNotification notification;
    notification.alertBody = json.value("alertBody", "");
    notification.alertAction = json.value("alertAction", "");
    if (json.contains("userInfo")) {
        try {
            // The two layers have different value types, so the dictionary is written out as JSON
            // text and read back. What the second reader rejects becomes an InputError with status
            // 400, which the server sends to the page as its answer.
            notification.userInfo = fnd::readJson(json["userInfo"].dump());
        } catch (const fnd::FormatError& error) {
            throw InputError(400, std::string("\"userInfo\" cannot be taken: ") + error.what());
        }
    }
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
