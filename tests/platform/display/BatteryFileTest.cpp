// In a simulated device: the display's power actions write the battery file that the device layer reads.
#include <gtest/gtest.h>

#include "dev/Battery.h"
#include "display/DisplayServer.h"
#include "gui/Driver.h"
#include "gui/Device.h"

TEST(DisplayBattery, PowerActionsWriteTheDevicesBatteryFile) {
    gui::resetForTesting();
    auto actions = display::DeviceActions::application();
    struct Case { const char* state; double level; dev::BatteryState read; };
    for (auto c : {Case{"unplugged", 0.2, dev::BatteryState::Unplugged}, Case{"charging", 0.55, dev::BatteryState::Charging},
                   Case{"full", 1.0, dev::BatteryState::Full}}) {
        actions.battery(c.state, c.level);
        dev::BatteryStatus status = dev::readBatteryStatus();
        EXPECT_EQ(status.state, c.read) << c.state;
        EXPECT_FLOAT_EQ(status.level, static_cast<float>(c.level)) << c.state;
        EXPECT_EQ(gui::Device::current().provider()->batteryLevel(), c.level) << c.state;
    }
    gui::resetForTesting();
}
