#include "core/DeviceInfo.h"

#include "dev/Battery.h"
#include "dev/DeviceIdentity.h"
#include "gui/Device.h"

#include <memory>
#include <string>

namespace tessaly {

namespace {

class DeviceLayerInfo : public gui::DeviceInfoProvider {
public:
    gui::UserInterfaceIdiom userInterfaceIdiom() const override {
        return dev::userInterfaceIdiom() == dev::UserInterfaceIdiom::Pad ? gui::UserInterfaceIdiom::Pad
                                                                         : gui::UserInterfaceIdiom::Phone;
    }
    // Points of the screen: a pad's, the 4.7-inch phones' (iPhone7,2, the 8,1 and 9,1/9,3 models), else the
    // 4-inch phone's.
    gui::Size screenSize() const override {
        if (userInterfaceIdiom() == gui::UserInterfaceIdiom::Pad) return gui::Size{768, 1024};
        const std::string model = dev::machineModel();
        for (const char* wide : {"iPhone7,2", "iPhone8,1", "iPhone9,1", "iPhone9,3", "iPhone10,1", "iPhone10,4"})
            if (model == wide) return gui::Size{375, 667};
        return gui::Size{320, 568};
    }
    // The interface layer answers "unknown" itself while monitoring is off.
    gui::BatteryState batteryState() const override { return dev::readBatteryStatus().state; }
    double batteryLevel() const override { return dev::readBatteryStatus().level; }
};

} // namespace

void installDeviceInfoProvider() {
    gui::Device::current().setProvider(std::make_shared<DeviceLayerInfo>());
}

} // namespace tessaly
