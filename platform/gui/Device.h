#pragma once
// gui::Device and gui::Screen: what the interface knows of the hardware (idiom, screen, battery, orientation).
// The facts come from a provider that the device layer or the program installs; the default is a phone of
// 375 x 667 points, plugged in and full.
#include <memory>
#include <mutex>

#include "dev/BatteryState.h"
#include "gui/Geometry.h"

namespace gui {

enum class UserInterfaceIdiom { Phone, Pad };
// The device layer's enum, so that the battery has one set of states from its file to the screens.
using BatteryState = dev::BatteryState;
using dev::batteryStateName;
enum class DeviceOrientation { Unknown, Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight, FaceUp, FaceDown };
const char* orientationName(DeviceOrientation orientation);

class DeviceInfoProvider {
public:
    virtual ~DeviceInfoProvider() = default;
    virtual UserInterfaceIdiom userInterfaceIdiom() const = 0;
    // The screen in portrait, in points.
    virtual Size screenSize() const = 0;
    virtual double screenScale() const { return 2; }
    virtual BatteryState batteryState() const = 0;
    // 0 to 1, or -1 when unknown.
    virtual double batteryLevel() const = 0;
};

// Fixed facts, settable (tests, or a program without a device layer).
struct FixedDeviceInfo : DeviceInfoProvider {
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
    Size screen{375, 667};
    double scale = 2;
    BatteryState battery = BatteryState::Full;
    double level = 1;

    UserInterfaceIdiom userInterfaceIdiom() const override { return idiom; }
    Size screenSize() const override { return screen; }
    double screenScale() const override { return scale; }
    BatteryState batteryState() const override { return battery; }
    double batteryLevel() const override { return level; }
};

class Device {
public:
    static constexpr const char* orientationDidChangeNotification = "DeviceOrientationDidChangeNotification";

    static Device& current();
    // None restores the default provider.
    void setProvider(std::shared_ptr<const DeviceInfoProvider> provider);
    std::shared_ptr<const DeviceInfoProvider> provider() const;

    UserInterfaceIdiom userInterfaceIdiom() const;
    // As on the phone: unknown (and level -1) while battery monitoring is off.
    bool isBatteryMonitoringEnabled() const;
    void setBatteryMonitoringEnabled(bool enabled);
    BatteryState batteryState() const;
    double batteryLevel() const;

    DeviceOrientation orientation() const;
    // The device turns (the display or a test): observers of orientationDidChangeNotification hear of it while
    // orientation notifications are being generated.
    void setOrientation(DeviceOrientation orientation);
    void beginGeneratingDeviceOrientationNotifications();
    void endGeneratingDeviceOrientationNotifications();
    bool isGeneratingDeviceOrientationNotifications() const;

    void reset();

private:
    Device();
    mutable std::mutex mutex_;
    std::shared_ptr<const DeviceInfoProvider> provider_;
    bool batteryMonitoring_ = false;
    DeviceOrientation orientation_ = DeviceOrientation::Portrait;
    int orientationGenerators_ = 0;
};

class Screen {
public:
    // The screen's bounds in points (portrait), and its pixels per point.
    static Rect bounds();
    static double scale();
};

} // namespace gui
