// In a simulated device: the display's power actions write the battery file through the device layer, in the
// file's own form, and the interface layer reads the same states.
#include <gtest/gtest.h>

#include <type_traits>

#include "dev/Battery.h"
#include "dev/SimulationFile.h"
#include "display/DisplayServer.h"
#include "fnd/values/PropertyList.h"
#include "gui/Device.h"
#include "gui/Driver.h"

static_assert(std::is_same_v<gui::BatteryState, dev::BatteryState>, "one battery state from the file to the screens");

TEST(DisplayBattery, PowerActionsWriteTheDevicesBatteryFile) {
    // Starts from a fresh interface layer, and the same call at the end keeps the last battery
    // state from reaching later tests.
    gui::resetForTesting();
    auto actions = display::DeviceActions::application();
    struct Case { const char* state; double level; dev::BatteryState read; };
    for (auto c : {Case{"unplugged", 0.2, dev::BatteryState::Unplugged}, Case{"charging", 0.55, dev::BatteryState::Charging},
                   Case{"full", 1.0, dev::BatteryState::Full}}) {
        actions.battery(c.state, c.level);
        fnd::Value file = fnd::readPropertyListFile(dev::kBatteryFilePath);
        EXPECT_EQ(file["State"].asString(), c.state) << "the file names its state, as the device's own file does";
        dev::BatteryStatus status = dev::readBatteryStatus();
        EXPECT_EQ(status.state, c.read) << c.state;
        // The status holds a float, so the expected level is narrowed as well: 0.2 as a float is
        // not equal to 0.2 as a double.
        EXPECT_FLOAT_EQ(status.level, static_cast<float>(c.level)) << c.state;
        // This comparison is exact, so the interface layer must give the level in full precision;
        // 0.2 or 0.55 taken through a float would fail.
        EXPECT_EQ(gui::Device::current().provider()->batteryLevel(), c.level) << c.state;
    }
    gui::resetForTesting();
}

TEST(DisplayBattery, TheDeviceLayerReadsBackWhatItWrites) {
    for (auto state : {dev::BatteryState::Unknown, dev::BatteryState::Unplugged, dev::BatteryState::Charging,
                       dev::BatteryState::Full}) {
        ASSERT_TRUE(dev::writeBatteryStatus({state, 0.5f}));
        dev::BatteryStatus read = dev::readBatteryStatus();
        EXPECT_EQ(read.state, state) << dev::batteryStateName(state);
        // An unknown state has no level: the 0.5 written with it reads back as -1.
        EXPECT_FLOAT_EQ(read.level, state == dev::BatteryState::Unknown ? -1.0f : 0.5f);
    }
}
