/*
 * Answers questions about the hardware by asking the installed provider, and keeps beside it the
 * battery monitoring switch, the orientation and a count of begun orientation requests. One mutex
 * guards these fields. provider() hands out a shared copy, so the provider is queried outside the
 * lock and stays alive through a call even if it is replaced meanwhile. Screen asks the same
 * provider, so a newly installed one changes its answers from the next call on.
 */
#include "gui/Device.h"

#include "fnd/threads/NotificationCenter.h"

namespace gui {

const char* orientationName(DeviceOrientation orientation) {
    static constexpr const char* names[] = {"unknown",        "portrait", "portraitUpsideDown", "landscapeLeft",
                                            "landscapeRight", "faceUp",   "faceDown"};
    // The names follow the enum's order, Unknown at 0 to FaceDown at 6; the two lists must change
    // together.
    return names[static_cast<int>(orientation)];
}

Device& Device::current() {
    static Device device;
    return device;
}

Device::Device() : provider_(std::make_shared<FixedDeviceInfo>()) {}

void Device::setProvider(std::shared_ptr<const DeviceInfoProvider> provider) {
    std::lock_guard lock(mutex_);
    provider_ = provider ? std::move(provider) : std::make_shared<FixedDeviceInfo>();
}

std::shared_ptr<const DeviceInfoProvider> Device::provider() const {
    std::lock_guard lock(mutex_);
    return provider_;
}

UserInterfaceIdiom Device::userInterfaceIdiom() const { return provider()->userInterfaceIdiom(); }

bool Device::isBatteryMonitoringEnabled() const {
    std::lock_guard lock(mutex_);
    return batteryMonitoring_;
}

void Device::setBatteryMonitoringEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    batteryMonitoring_ = enabled;
}

BatteryState Device::batteryState() const {
    return isBatteryMonitoringEnabled() ? provider()->batteryState() : BatteryState::Unknown;
}

double Device::batteryLevel() const { return isBatteryMonitoringEnabled() ? provider()->batteryLevel() : -1; }

DeviceOrientation Device::orientation() const {
    std::lock_guard lock(mutex_);
    return orientation_;
}

void Device::setOrientation(DeviceOrientation orientation) {
    bool notify;
    {
        std::lock_guard lock(mutex_);
        if (orientation_ == orientation) return;
        orientation_ = orientation;
        notify = orientationGenerators_ > 0;
    }
    // Posted after the lock is released: mutex_ is not recursive, so an observer run within this
    // call that asked for orientation() would deadlock.
    if (notify) fnd::NotificationCenter::shared().post(orientationDidChangeNotification, orientation);
}

void Device::beginGeneratingDeviceOrientationNotifications() {
    std::lock_guard lock(mutex_);
    ++orientationGenerators_;
}

void Device::endGeneratingDeviceOrientationNotifications() {
    std::lock_guard lock(mutex_);
    // Stops at zero, so a surplus end does not swallow a later begin.
    if (orientationGenerators_ > 0) --orientationGenerators_;
}

bool Device::isGeneratingDeviceOrientationNotifications() const {
    std::lock_guard lock(mutex_);
    return orientationGenerators_ > 0;
}

void Device::reset() {
    std::lock_guard lock(mutex_);
    provider_ = std::make_shared<FixedDeviceInfo>();
    batteryMonitoring_ = false;
    // Set directly, not through setOrientation(), so a reset posts no notification.
    orientation_ = DeviceOrientation::Portrait;
    orientationGenerators_ = 0;
}

Rect Screen::bounds() { return {{0, 0}, Device::current().provider()->screenSize()}; }

double Screen::scale() { return Device::current().provider()->screenScale(); }

} // namespace gui
