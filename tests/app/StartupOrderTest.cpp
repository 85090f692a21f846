// Inside a device: the class initialisation of the application delegate runs its steps in their order, as the
// commands it runs and the services it wires show. One process, one initialisation.
#include "core/CoreTestSupport.h"

#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "app/TessalyAppDelegate.h"
#include "fnd/values/KeyedArchive.h"
#include "model/CydiaFileManager.h"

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

    // Photos are scanned: the mirrors show it once the settings are read.
    fnd::Settings::shared().setObject(fnd::Value(true), kAutoScanPhotosEnabled);
    fnd::Settings::shared().synchronize();

    TessalyAppDelegate::create();
    // The package-cache clean-up runs on the background queue (the temporary files' clean-ups run no command).
    auto cacheCleaned = [&journal] {
        auto all = journal.entries();
        return std::any_of(all.begin(), all.end(), [](const std::string& e) { return e.find("apt-get clean") != std::string::npos; });
    };
    for (int i = 0; i < 1000 && !cacheCleaned(); ++i) fnd::Clock::shared().sleepFor(0.01);

    const std::string wrapperStart = "shell: export PATH=/usr/bin:$PATH; (";
    const std::string wrapperEnd = ") > /dev/null 2>&1; echo Done";
    auto entries = journal.entries();
    // The Supervisor's creation: the accessibility link when root has none, the missing tools, the MTU.
    size_t at = 0;
    ASSERT_GT(entries.size(), 4u) << ::testing::PrintToString(entries);
    if (entries[at].find("ln -sf") != std::string::npos) {
        EXPECT_EQ(entries[at], wrapperStart +
                                   "ln -sf /var/mobile/Library/Preferences/com.apple.Accessibility.plist "
                                   "/var/root/Library/Preferences/com.apple.Accessibility.plist" + wrapperEnd);
        ++at;
    }
    while (at < entries.size() && entries[at].find("apt-get install ") != std::string::npos) ++at;
    ASSERT_LT(at, entries.size());
    EXPECT_EQ(entries[at++], wrapperStart + "ifconfig en0 mtu 1400" + wrapperEnd);
    std::vector<std::string> rest(entries.begin() + static_cast<long>(at), entries.end());
    // Then root's links to the address book and the media folder go (the photo manager makes the second as it is
    // created), and the refresh of the mirrors sets the MTU again while, on the background queue, the data
    // manager's package-cache clean-up runs.
    EXPECT_THAT(rest, ::testing::UnorderedElementsAre(
                    wrapperStart + "rm -rf /var/root/Library/AddressBook" + wrapperEnd,
                    wrapperStart + "rm -rf /var/root/Media; ln -sf /var/mobile/Media /var/root/Media" + wrapperEnd,
                    wrapperStart + "rm -rf /var/root/Media; " + wrapperEnd,
                    wrapperStart + "ifconfig en0 mtu 1400" + wrapperEnd,
                    wrapperStart + "apt-get purge; apt-get -y autoremove; apt-get check; apt-get clean; apt-get -y autoclean" +
                        wrapperEnd));

    // The composition root wired the data manager to the control centre and registered every archive class.
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    EXPECT_EQ(Supervisor::sharedSupervisor().historyReceiver(), manager);
    EXPECT_EQ(Supervisor::sharedSupervisor().backupSelectionSource(), manager);
    for (const char* name : {"BackupSession", "ArchivableFolder", "PhotoVideoAlbum", "Application", "RepositorySource"}) {
        EXPECT_TRUE(fnd::ArchiveRegistry::shared().find(name)) << name;
    }
    EXPECT_TRUE(fAutoScanPhotosEnabled) << "the mirrors were filled";
    fnd::Settings::shared().removePersistentDomain();
}

} // namespace
} // namespace tessaly
