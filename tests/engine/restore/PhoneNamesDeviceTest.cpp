// The system's configuration file among the preference files restored: another phone's backup leaves this phone its
// own names (its name and host names) and brings the rest of the file back; the phone's own backup brings the file
// back as it was.
#include "RestoreTestSupport.h"

#include "fnd/values/PropertyList.h"
#include "model/PreferenceFile.h"

namespace tessaly::testing {
namespace {

constexpr char kSystemConfiguration[] = "/var/preferences/SystemConfiguration/preferences.plist";

fnd::Value withNames(fnd::Value settings, const std::string& name, const std::string& host) {
    fnd::Value system = settings["System"];
    fnd::Value names = system["System"];
    names.set("ComputerName", name);
    names.set("HostName", host);
    system.set("System", names);
    fnd::Value network = system["Network"];
    network.set("HostNames", fnd::Value::dictionary({{"LocalHostName", host}}));
    system.set("Network", network);
    settings.set("System", system);
    return settings;
}

struct Names {
    std::string computer, host, local;
    bool operator==(const Names&) const = default;
};

Names namesOf(const fnd::Value& settings) {
    const fnd::Value& system = settings["System"];
    return {system["System"]["ComputerName"].asString(), system["System"]["HostName"].asString(),
            system["Network"]["HostNames"]["LocalHostName"].asString()};
}

class PhoneNamesTest : public RestoreTest {};

TEST_F(PhoneNamesTest, AnotherPhonesBackupLeavesThisPhoneItsNames) {
    const fnd::Value own = fnd::readPropertyListFile(kSystemConfiguration);
    ASSERT_FALSE(namesOf(own).computer.empty());
    // What the other phone backed up: its names, and a setting this phone should get.
    fnd::Value other = withNames(own, "Anna's iPhone", "Annas-iPhone");
    other.set("TessalyTestSetting", "from the backup");
    const std::string thisPhone = Supervisor::sharedSupervisor().deviceName();
    for (const bool sameSessionPhone : {false, true}) {
        SCOPED_TRACE(sameSessionPhone ? "this phone's backup" : "another phone's backup");
        fnd::writePropertyListFile(kSystemConfiguration, other, fnd::PlistFormat::Binary);
        auto session = makeCurrentSession();
        session->setDeviceName(sameSessionPhone ? thisPhone : "Anna's iPhone");
        session->setPreferencesData(fnd::Value::dictionary({{kSystemConfiguration, fnd::Value()}}));
        session->buildObjects();
        for (const auto& file : session->preferencesFileObjects()) file->setSelected(true);
        storeKind(*session, "PREFERENCES", {std::string(kSystemConfiguration).substr(1)}, false);
        fnd::writePropertyListFile(kSystemConfiguration, own, fnd::PlistFormat::Binary);

        runRestore();

        const fnd::Value restored = fnd::readPropertyListFile(kSystemConfiguration);
        EXPECT_EQ(restored["TessalyTestSetting"].asString(), "from the backup");
        EXPECT_EQ(namesOf(restored), sameSessionPhone ? namesOf(other) : namesOf(own));
    }
    fnd::writePropertyListFile(kSystemConfiguration, own, fnd::PlistFormat::Binary);
}

} // namespace
} // namespace tessaly::testing
