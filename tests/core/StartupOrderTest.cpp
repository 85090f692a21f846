// Inside a device: the class initialisation of the application delegate runs its steps in their order, as the
// commands it runs, the services it calls and the settings it registers show. One process, one initialisation.
#include "CoreTestSupport.h"

#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "core/TessalyAppDelegate.h"

#include <algorithm>
#include <gmock/gmock.h>

namespace tessaly {
namespace {

using fnd::testing::Journal;

TEST(StartupOrderTest, ClassInitialisationRunsInItsOrder) {
    ASSERT_TRUE(std::getenv("TESSALY_DEVICE")) << "runs inside a device only";
    Journal journal;
    auto shell = std::make_shared<dev::RecordingShellRunner>();
    shell->onCommandContaining("", [&journal](const std::string& line) {
        journal.add("shell: " + line);
        return 0;
    });
    dev::ScopedShellRunner scoped(shell);

    // Photos are scanned on the local folder, so the photo manager is asked for.
    fnd::Settings::shared().setObject(fnd::Value(true), kAutoScanPhotosEnabled);
    fnd::Settings::shared().synchronize();

    auto registered = [] { return fnd::Settings::shared().keyExists(kConfirmBackup) ? " (defaults)" : ""; };
    StartupServices& services = TessalyAppDelegate::services();
    services.createDataManager = [&] { journal.add(std::string("createDataManager") + registered()); };
    services.removeAddressBookLink = [&] { journal.add("removeAddressBookLink"); };
    services.removeMediaLink = [&] { journal.add("removeMediaLink"); };
    services.createShareManager = [&] { journal.add(std::string("createShareManager") + registered()); };
    services.requestPhotoVideoManager = [&] {
        journal.add(std::string("requestPhotoVideoManager") + registered() + (fAutoScanPhotosEnabled ? " (mirrors)" : ""));
    };
    std::atomic<bool> checked{false};
    services.checkForUpdates = [&] {
        journal.add("checkForUpdates");
        checked = true;
    };

    TessalyAppDelegate::create();
    // The clean-up and the update check run on the background queue.
    auto cleanUps = [&journal] {
        auto all = journal.entries();
        return std::count_if(all.begin(), all.end(), [](const std::string& e) { return e.find("rm -f --") != std::string::npos; });
    };
    for (int i = 0; i < 1000 && (!checked || cleanUps() < 2); ++i) fnd::Clock::shared().sleepFor(0.01);

    const std::string wrapperStart = "shell: export PATH=/usr/bin:$PATH; (";
    const std::string wrapperEnd = ") > /dev/null 2>&1; echo Done";
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    auto entries = journal.entries();
    // The Supervisor's creation: the accessibility link when root has none, the missing tools, the MTU, the clean-up.
    size_t at = 0;
    ASSERT_GT(entries.size(), 4u) << ::testing::PrintToString(entries);
    if (entries[at].find("ln -sf") != std::string::npos) {
        EXPECT_EQ(entries[at], wrapperStart +
                                   "ln -sf /var/mobile/Library/Preferences/com.apple.Accessibility.plist "
                                   "/var/root/Library/Preferences/com.apple.Accessibility.plist" + wrapperEnd);
        ++at;
    }
    while (at < entries.size() && entries[at].find("apt-get install ") != std::string::npos) ++at;
    ASSERT_LT(at + 1, entries.size());
    EXPECT_EQ(entries[at++], wrapperStart + "ifconfig en0 mtu 1400" + wrapperEnd);
    EXPECT_EQ(entries[at++], wrapperStart + "cd \"" + temporary + "\" && rm -f -- *-[0-9]*" + wrapperEnd);
    std::vector<std::string> rest(entries.begin() + static_cast<long>(at), entries.end());
    ASSERT_GE(rest.size(), 8u) << ::testing::PrintToString(rest);
    EXPECT_THAT(std::vector<std::string>(rest.begin(), rest.begin() + 6),
                ::testing::ElementsAre("createDataManager", "removeAddressBookLink", "removeMediaLink",
                                       "createShareManager", wrapperStart + "ifconfig en0 mtu 1400" + wrapperEnd,
                                       "requestPhotoVideoManager (defaults) (mirrors)"));
    // Then, on the background queue, the clean-up and the update check.
    EXPECT_THAT(std::vector<std::string>(rest.begin() + 6, rest.end()),
                ::testing::UnorderedElementsAre("checkForUpdates",
                                                wrapperStart + "cd \"" + temporary + "\" && rm -f -- *-[0-9]*" +
                                                    wrapperEnd));
    fnd::Settings::shared().removePersistentDomain();
}

} // namespace
} // namespace tessaly
