#include "core/DeviceInfo.h"

#include "dev/Battery.h"
#include "dev/DeviceIdentity.h"
#include "gui/Device.h"

#include <memory>

namespace tessaly {

namespace {

class DeviceLayerInfo : public gui::DeviceInfoProvider {
public:
    gui::UserInterfaceIdiom userInterfaceIdiom() const override {
        return dev::userInterfaceIdiom() == dev::UserInterfaceIdiom::Pad ? gui::UserInterfaceIdiom::Pad
                                                                         : gui::UserInterfaceIdiom::Phone;
    }
    gui::Size screenSize() const override {
        return userInterfaceIdiom() == gui::UserInterfaceIdiom::Pad ? gui::Size{768, 1024} : gui::Size{375, 667};
    }
    // The interface layer answers "unknown" itself while monitoring is off.
    gui::BatteryState batteryState() const override {
        switch (dev::readBatteryStatus().state) {
        case dev::BatteryState::Unplugged: return gui::BatteryState::Unplugged;
        case dev::BatteryState::Charging: return gui::BatteryState::Charging;
        case dev::BatteryState::Full: return gui::BatteryState::Full;
        case dev::BatteryState::Unknown: break;
        }
        return gui::BatteryState::Unknown;
    }
    double batteryLevel() const override { return dev::readBatteryStatus().level; }
};

} // namespace

void installDeviceInfoProvider() {
    gui::Device::current().setProvider(std::make_shared<DeviceLayerInfo>());
}

} // namespace tessaly
