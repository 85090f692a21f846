// What the device layer answers from the simulated device's own files, read afresh on each question:
// identity, system version, battery and a forced network.
#include "dev/Battery.h"
#include "dev/DeviceIdentity.h"
#include "dev/Reachability.h"
#include "dev/SimulationFile.h"

#include "fnd/values/PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Keeps the device's files as they were and puts them back after each test.
class DeviceFiles : public testing::Test {
protected:
    // Runs before the test touches anything. A file that cannot be opened gets no entry, which
    // keeps "was not there" apart from "was there but empty".
    void SetUp() override {
        for (const char* path : {dev::kDeviceFilePath, dev::kSystemVersionFilePath, dev::kBatteryFilePath,
                                 dev::kNetworkFilePath}) {
            // Binary mode, because a property list may be in the binary format and has to come
            // back byte for byte.
            std::ifstream file(path, std::ios::binary);
            if (file) saved_[path] = std::string(std::istreambuf_iterator<char>(file), {});
        }
        // While monitoring is off the battery functions answer unknown and -1, whatever the file
        // says.
        dev::setBatteryMonitoringEnabled(true);
    }
    void TearDown() override {
        for (const char* path : {dev::kDeviceFilePath, dev::kSystemVersionFilePath, dev::kBatteryFilePath,
                                 dev::kNetworkFilePath}) {
            auto found = saved_.find(path);
            // No entry means the file did not exist before the test, so anything there now was
            // made by the test. Removing a path that is already gone does no harm.
            if (found == saved_.end()) {
                fs::remove(path);
            } else {
                // Brings back the old bytes whether the test changed the file or deleted it.
                std::ofstream(path, std::ios::binary | std::ios::trunc) << found->second;
            }
        }
        // The switch belongs to the whole process and not to the fixture, so it is turned off
        // again for the tests that follow.
        dev::setBatteryMonitoringEnabled(false);
    }

    // Writes the binary format unless told otherwise, and makes the parent folder when it is
    // missing.
    static void write(const std::string& path, const fnd::Value& value,
                      fnd::PlistFormat format = fnd::PlistFormat::Binary) {
        fs::create_directories(fs::path(path).parent_path());
        fnd::writePropertyListFile(path, value, format);
    }
    // Puts raw text where a property list is expected, to make broken files. It creates no folder,
    // so that must exist already.
    static void writeText(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::trunc) << text;
    }

    // Original contents by path, filled in SetUp and read in TearDown.
    std::map<std::string, std::string> saved_;
};

// A name that is cut short may come back without its terminating zero. Clearing the buffer and
// offering one byte less keeps the last byte zero.
std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST_F(DeviceFiles, TheGeneratedDeviceHasAnIdentity) {
    ASSERT_TRUE(saved_.count(dev::kDeviceFilePath)) << "the device template writes Device.plist";
    // The expected values are read from the same file, so the test holds for whatever identity was
    // generated.
    fnd::Value file = fnd::readPropertyListFile(dev::kDeviceFilePath);
    dev::DeviceIdentity identity = dev::deviceIdentity();
    EXPECT_EQ(identity.uniqueDeviceID, file["UniqueDeviceID"].asString());
    EXPECT_EQ(identity.productType, file["ProductType"].asString());
    EXPECT_EQ(identity.deviceName, file["DeviceName"].asString());
    EXPECT_EQ(identity.hostName, hostName()) << "the device's host name is its own";
    EXPECT_EQ(identity.systemVersion,
              fnd::readPropertyListFile(dev::kSystemVersionFilePath)["ProductVersion"].asString());
}

// One file is written as XML and the other as binary, so both formats must be understood. The free
// functions are checked beside the identity structure because they have to give the same answers
// from the same files.
TEST_F(DeviceFiles, IdentityFromEachKindOfFile) {
    write(dev::kDeviceFilePath,
          fnd::Value::dictionary({{"UniqueDeviceID", "0123456789abcdef0123456789abcdef01234567"},
                                  {"SerialNumber", "DMPQ1234ABCD"},
                                  {"ProductType", "iPad4,1"},
                                  {"DeviceName", "Studio iPad"},
                                  {"DeviceClass", "iPad"},
                                  {"HostName", "Studio-iPad"}}),
          fnd::PlistFormat::Xml);
    write(dev::kSystemVersionFilePath, fnd::Value::dictionary({{"ProductVersion", "8.4.1"}}));
    dev::DeviceIdentity identity = dev::deviceIdentity();
    EXPECT_EQ(identity.uniqueDeviceID, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(identity.serialNumber, "DMPQ1234ABCD");
    EXPECT_EQ(dev::machineModel(), "iPad4,1");
    EXPECT_EQ(dev::deviceName(), "Studio iPad");
    // A HostName entry in the file wins over the machine's own name, which is used only when the
    // entry is missing or unusable.
    EXPECT_EQ(identity.hostName, "Studio-iPad");
    EXPECT_EQ(dev::systemVersion(), "8.4.1");
    EXPECT_EQ(dev::userInterfaceIdiom(), dev::UserInterfaceIdiom::Pad);
}

TEST_F(DeviceFiles, MissingOrBrokenIdentityFallsBack) {
    // Each case carries a function rather than contents, since some cases delete files, and the
    // change must happen only when its turn comes.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* deviceClass;
    };
    // Every case sets or removes both files, so none depends on what the one before it left
    // behind.
    const Case cases[] = {
        {"no files", [] { fs::remove(dev::kDeviceFilePath); fs::remove(dev::kSystemVersionFilePath); }, "iPhone"},
        {"not a property list", [] { writeText(dev::kDeviceFilePath, "<plist><dict><key>"); writeText(dev::kSystemVersionFilePath, "x"); }, "iPhone"},
        {"an array, not a dictionary", [] { write(dev::kDeviceFilePath, fnd::Value::array({"iPad4,1"})); fs::remove(dev::kSystemVersionFilePath); }, "iPhone"},
        {"empty and wrongly typed entries",
         [] {
             // The number 42 is not turned into a model name, nor an array into a device name.
             // "Watch" is not an accepted class, and without a usable model the class becomes
             // iPhone.
             write(dev::kDeviceFilePath, fnd::Value::dictionary({{"UniqueDeviceID", ""}, {"ProductType", 42},
                                                               {"DeviceName", fnd::Value::array()}, {"DeviceClass", "Watch"}}));
             // A number is not read as a version: the answer is the default "8.0", not "9".
             write(dev::kSystemVersionFilePath, fnd::Value::dictionary({{"ProductVersion", 9}}));
         },
         "iPhone"},
    };
    for (const Case& c : cases) {
        c.prepare();
        dev::DeviceIdentity identity = dev::deviceIdentity();
        // The unique id is the one value here without a substitute: it stays unset, while the name
        // falls back to the host name and the serial number to empty text.
        EXPECT_EQ(identity.uniqueDeviceID, std::nullopt) << c.what;
        // The fallback model is checked only for being present, not for a particular value.
        EXPECT_FALSE(identity.productType.empty()) << c.what;
        EXPECT_EQ(identity.deviceName, hostName()) << c.what;
        EXPECT_EQ(identity.hostName, hostName()) << c.what;
        EXPECT_EQ(identity.deviceClass, c.deviceClass) << c.what;
        EXPECT_EQ(identity.systemVersion, "8.0") << c.what;
        EXPECT_EQ(identity.serialNumber, "") << c.what;
    }
    // The same unaccepted class gave iPhone in the last case above. Here the model starts with
    // iPad, and that settles the class instead.
    write(dev::kDeviceFilePath, fnd::Value::dictionary({{"ProductType", "iPad5,3"}, {"DeviceClass", "Watch"}}));
    EXPECT_EQ(dev::userInterfaceIdiom(), dev::UserInterfaceIdiom::Pad) << "the class follows an iPad model";
}

TEST_F(DeviceFiles, BatteryStates) {
    struct Case {
        const char* what;
        // Unset means that the file is removed for this case, which is different from a file with
        // nothing useful in it.
        std::optional<fnd::Value> file;
        dev::BatteryState state;
        float level;
    };
    using S = dev::BatteryState;
    // A missing entry and a bad one are treated differently. Without a level the battery counts as
    // full, but a level of 1.5 or "half" gives -1 and leaves the state alone. A bad state such as
    // "exploding" or 7 makes the level -1 too, even when the file holds a valid 0.5.
    const Case cases[] = {
        {"no file: plugged in and full", std::nullopt, S::Full, 1.0f},
        {"on battery", fnd::Value::dictionary({{"State", "unplugged"}, {"Level", 0.35}}), S::Unplugged, 0.35f},
        {"charging", fnd::Value::dictionary({{"State", "charging"}, {"Level", 0.5}}), S::Charging, 0.5f},
        {"any case", fnd::Value::dictionary({{"State", "Full"}, {"Level", 1}}), S::Full, 1.0f},
        {"the platform's numbers", fnd::Value::dictionary({{"State", 1}, {"Level", 0}}), S::Unplugged, 0.0f},
        {"no level", fnd::Value::dictionary({{"State", "unplugged"}}), S::Unplugged, 1.0f},
        {"no state", fnd::Value::dictionary({{"Level", 0.2}}), S::Full, 0.2f},
        {"level out of range", fnd::Value::dictionary({{"State", "unplugged"}, {"Level", 1.5}}), S::Unplugged, -1.0f},
        {"level not a number", fnd::Value::dictionary({{"State", "unplugged"}, {"Level", "half"}}), S::Unplugged, -1.0f},
        {"unknown state", fnd::Value::dictionary({{"State", "exploding"}, {"Level", 0.5}}), S::Unknown, -1.0f},
        {"state out of range", fnd::Value::dictionary({{"State", 7}, {"Level", 0.5}}), S::Unknown, -1.0f},
    };
    for (const Case& c : cases) {
        if (c.file) {
            write(dev::kBatteryFilePath, *c.file);
        } else {
            fs::remove(dev::kBatteryFilePath);
        }
        EXPECT_EQ(dev::batteryState(), c.state) << c.what;
        // The level is a float while the file's 0.35 is written as a double, so the comparison
        // allows for rounding.
        EXPECT_FLOAT_EQ(dev::batteryLevel(), c.level) << c.what;
    }
    // A missing file means plugged in and full, but one that cannot be parsed must give unknown
    // and -1.
    writeText(dev::kBatteryFilePath, "not a plist");
    EXPECT_EQ(dev::batteryState(), S::Unknown) << "a broken file is not a full battery";
    EXPECT_FLOAT_EQ(dev::batteryLevel(), -1.0f);
}

TEST_F(DeviceFiles, NothingIsKnownOfTheBatteryWhileMonitoringIsOff) {
    write(dev::kBatteryFilePath, fnd::Value::dictionary({{"State", "unplugged"}, {"Level", 0.1}}));
    dev::setBatteryMonitoringEnabled(false);
    EXPECT_FALSE(dev::isBatteryMonitoringEnabled());
    EXPECT_EQ(dev::batteryState(), dev::BatteryState::Unknown);
    EXPECT_FLOAT_EQ(dev::batteryLevel(), -1.0f);
    // The direct read ignores the switch and still finds the file's state, so only the two
    // functions above are held back by it.
    EXPECT_EQ(dev::readBatteryStatus().state, dev::BatteryState::Unplugged);
    dev::setBatteryMonitoringEnabled(true);
    // The file was not written again: turning monitoring on is enough to get its answer.
    EXPECT_EQ(dev::batteryState(), dev::BatteryState::Unplugged);
}

TEST_F(DeviceFiles, TheNetworkFileForcesTheAnswer) {
    using namespace dev::ReachabilityFlag;
    // One provider serves the whole test while the file changes beneath it, so it has to read the
    // file on every question.
    dev::SystemReachabilityProvider provider;
    const auto internet = dev::ReachabilityTarget::internet();
    fs::remove(dev::kNetworkFilePath);
    auto real = dev::readNetworkSnapshot();
    ASSERT_TRUE(real);
    // Worked out from the machine's real network with no file in place. The last two checks
    // compare with this value, so they need that network to stay unchanged during the test.
    const dev::ReachabilityFlags realFlags = dev::reachabilityFlags(*real, internet);
    EXPECT_EQ(provider.flags(internet), realFlags) << "without the file, the machine's own network";

    struct Case {
        fnd::Value file;
        dev::ReachabilityFlags internet;
        dev::ReachabilityFlags localWiFi;
    };
    // Wi-Fi answers for both targets, with the direct flag only on the local one. Cellular reaches
    // the internet but leaves the local Wi-Fi target at 0.
    const Case cases[] = {
        {fnd::Value::dictionary({{"Reachability", "none"}}), 0, 0},
        {fnd::Value::dictionary({{"Reachability", "wifi"}}), Reachable, Reachable | IsDirect},
        {fnd::Value::dictionary({{"Reachability", "cellular"}}), Reachable | IsWWAN | TransientConnection, 0},
    };
    for (const Case& c : cases) {
        write(dev::kNetworkFilePath, c.file);
        EXPECT_EQ(provider.flags(internet), c.internet) << c.file.debugDescription();
        EXPECT_EQ(provider.flags(dev::ReachabilityTarget::localWiFi()), c.localWiFi) << c.file.debugDescription();
    }
    write(dev::kNetworkFilePath, fnd::Value::dictionary({{"Reachability", "carrier pigeon"}}));
    EXPECT_EQ(provider.flags(internet), realFlags) << "an unknown value forces nothing";
    // A file that cannot be parsed is treated like a missing one, so the real network answers
    // again.
    writeText(dev::kNetworkFilePath, "garbage");
    EXPECT_EQ(provider.flags(internet), realFlags);
}

} // namespace
