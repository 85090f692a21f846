// In a simulated device: the program's domain under root's home, read and written by the device's own
// tessaly-defaults and plutil, the device's global domain, and the keychain in /var/Keychains.
#include "fnd/settings/Keychain.h"
#include "fnd/settings/Settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace fnd {
namespace {

// Spelled out here instead of being taken from Settings, so the comparison with path() has an
// independent value to hold against.
const char* const domainFile = "/var/root/Library/Preferences/com.ondrevo.tessaly.plist";

// Runs the command through a shell and returns everything it printed. The exit status from pclose
// is dropped, so callers judge a command by its output alone: the write commands below count as
// successful when they print nothing.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    std::array<char, 256> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

TEST(SettingsDeviceTest, TheProgramsDomainIsRootsAndTheDevicesToolsReadIt) {
    Settings& settings = Settings::shared();
    EXPECT_EQ(settings.path(), domainFile);
    settings.setObject(true, "BackupDebsEnabled");
    settings.setObject("/var/mobile/Library/Preferences/Tessaly", "LocalStoragePath");
    // The tools run as separate processes and read the domain from disk, so the values have to be
    // written before the first of them starts.
    ASSERT_TRUE(settings.synchronize());
    EXPECT_EQ(run("tessaly-defaults read com.ondrevo.tessaly BackupDebsEnabled"), "1\n");
    EXPECT_EQ(run("tessaly-defaults read com.ondrevo.tessaly LocalStoragePath"), "/var/mobile/Library/Preferences/Tessaly\n");
}

TEST(SettingsDeviceTest, AValueWrittenFromOutsideIsSeenAtTheNextStart) {
    ASSERT_EQ(run("tessaly-defaults write com.ondrevo.tessaly ResetSettings -bool YES"), "");
    ASSERT_EQ(run("tessaly-defaults write com.ondrevo.tessaly MinDeviceBatteryLevel -int 30"), "");
    // A second Settings on the same domain and folder plays the part of a restarted program, since
    // it has to load the domain afresh.
    Settings nextStart(Settings::programDomain, Settings::userPreferencesFolder());
    EXPECT_TRUE(nextStart.boolForKey("ResetSettings"));
    EXPECT_EQ(nextStart.doubleForKey("MinDeviceBatteryLevel"), 30.0);
    // Relies on the value stored by the first test, so the two must run in this order on the same
    // device.
    EXPECT_TRUE(nextStart.boolForKey("BackupDebsEnabled"));  // what the program stored stays
}

TEST(SettingsDeviceTest, LanguagesComeFromTheDevicesGlobalDomain) {
    Settings settings(Settings::programDomain, Settings::userPreferencesFolder());
    auto languages = settings.arrayForKey(appleLanguagesKey);
    ASSERT_TRUE(languages.has_value());
    EXPECT_EQ(languages->front(), Value("en"));
}

TEST(SettingsDeviceTest, RemovingTheDomainLeavesNoFileBehind) {
    Settings& settings = Settings::shared();
    // Left unsynchronised on purpose: the change is still pending when the domain is removed, and
    // the later synchronize must not bring it back.
    settings.setObject(false, "SoundEnabled");
    settings.removePersistentDomain();
    EXPECT_FALSE(std::filesystem::exists(domainFile));
    EXPECT_TRUE(settings.synchronize());
    EXPECT_FALSE(std::filesystem::exists(domainFile));
    EXPECT_NE(run("tessaly-defaults read com.ondrevo.tessaly SoundEnabled").find("does not exist"), std::string::npos);
}

TEST(SettingsDeviceTest, TheKeychainLivesRootOnlyInVarKeychains) {
    Keychain& keychain = Keychain::shared();
    keychain.write("OwnCloudPassword", Value("s3cret"));
    EXPECT_EQ(keychain.read("OwnCloudPassword"), Value("s3cret"));
    struct stat info{};
    ASSERT_EQ(stat("/var/Keychains", &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so equality also
    // shows that none of these is set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    for (const char* name : {Keychain::keyFileName, Keychain::itemsFileName}) {
        ASSERT_EQ(stat((std::string("/var/Keychains/") + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(info.st_uid, 0u) << name;
    }
    // With several files grep prints one count per file, in the sorted order of the shell's
    // expansion. The exact text therefore shows two things: neither file holds the password in the
    // clear, and the pattern matches no third file.
    EXPECT_EQ(run("grep -c s3cret /var/Keychains/*"), "/var/Keychains/tessaly.key:0\n/var/Keychains/tessaly.keychain:0\n");
}

} // namespace
} // namespace fnd
