// Applications of both container layouts backed up by the run into APPLICATIONS_DATA, then restored from the stored
// session into data folders made anew under other names, as on another device or after a reinstall.
#include "engine/appdata/AppDataTestSupport.h"

#include "engine/AppStoreAppsRestoreOperation.h"
#include "engine/restore/MobileRacer.h"
#include "model/Application.h"
#include "model/CipherSettingKeys.h"

#include <gmock/gmock.h>

#include <map>

namespace tessaly::backup_testing {
namespace {

constexpr char kModernData[] = "/var/mobile/Containers/Data/Application/A83F02D6-71C4-4E9B-B5D2-6E19C0F4A7B3";
constexpr char kModernDataMoved[] = "/var/mobile/Containers/Data/Application/11111111-2222-4333-8444-555555555555";
constexpr char kLegacyContainer[] = "/var/mobile/Applications/F1E2D3C4-B5A6-4978-8695-A4B3C2D1E0F9";
constexpr char kLegacyMoved[] = "/var/mobile/Applications/99999999-8888-4777-8666-555555555555";

using ApplicationDataTest = AppDataTest;

TEST_F(ApplicationDataTest, BothLayoutsComeBackIntoTheNewDataFoldersWithoutCachesOrCookies) {
    // Caches and cookies at any depth stay out of the archive.
    sh(std::string("mkdir -p '") + kModernData + "/Library/Cookies' '" + kModernData + "/Documents/notes/Caches'");
    sh(std::string("echo c > '") + kModernData + "/Library/Cookies/Cookies.binarycookies'");
    sh(std::string("echo c > '") + kModernData + "/Documents/notes/Caches/deep.cache'");
    // The inventory lists the application left in the earlier layout beside those in containers.
    manager_->buildListOfApplications();
    for (const auto& application : manager_->currentApplications().items()) {
        if (application->name() == "Fieldnote" || application->name() == "Harbour Log") application->select();
        else application->deselect();
    }
    auto expected = [](const std::string& folder) {
        auto tree = treeOf(folder);
        std::erase_if(tree, [](const auto& entry) {
            return entry.first.find("Caches") != std::string::npos || entry.first.find("Cookies") != std::string::npos;
        });
        return tree;
    };
    const auto modernDocuments = expected(std::string(kModernData) + "/Documents");
    const auto modernLibrary = expected(std::string(kModernData) + "/Library");
    const auto legacyDocuments = expected(std::string(kLegacyContainer) + "/Documents");
    ASSERT_FALSE(modernDocuments.empty());

    auto session = runBackup();
    ASSERT_TRUE(session);
    const std::string stored = sessionFolder(*session) + "/APPLICATIONS_DATA/";
    EXPECT_EQ(storage_->callsStartingWith("uploadFile:"),
              (std::vector<std::string>{"APPLICATIONS_DATA/Fieldnote.tbz", "APPLICATIONS_DATA/Harbour%20Log.tbz"}));
    const std::string members = commandOutput("tar -tjf '" + stored + "Fieldnote.tbz'");
    EXPECT_NE(members.find(std::string(kModernData + 1) + "/Documents/notes/Shopping.md"), std::string::npos);
    EXPECT_EQ(members.find("Caches"), std::string::npos) << members;
    EXPECT_EQ(members.find("Cookies"), std::string::npos) << members;

    // The same applications with new, empty data folders under other names; the new ones keep their own caches.
    for (const auto& [from, to] : {std::pair{kModernData, kModernDataMoved}, std::pair{kLegacyContainer, kLegacyMoved}}) {
        sh(std::string("mv '") + from + "' '" + to + "' && rm -rf '" + to + "/Documents' '" + to + "/Library' && mkdir -p '" +
           to + "/Documents' '" + to + "/Library/Caches' && echo fresh > '" + to + "/Library/Caches/own.cache' && chown -R 501:501 '" +
           to + "'");
    }
    ASSERT_TRUE(restoredOnThisDevice(*session));

    auto step = std::make_shared<AppStoreAppsRestoreOperation>();
    runStep(step);

    EXPECT_EQ(step->errorMsg(), "");
    EXPECT_EQ(treeOf(std::string(kModernDataMoved) + "/Documents"), modernDocuments);
    auto library = treeOf(std::string(kModernDataMoved) + "/Library");
    EXPECT_EQ(library.erase("Caches/own.cache"), 1u);
    EXPECT_EQ(library.erase("Caches"), 1u);
    EXPECT_EQ(library, modernLibrary);
    EXPECT_EQ(treeOf(std::string(kLegacyMoved) + "/Documents"), legacyDocuments);
    EXPECT_FALSE(fs::exists(std::string(kLegacyMoved) + "/Library/Caches/charts.bin"));
    // Nothing is written back at the old paths.
    EXPECT_FALSE(fs::exists(kModernData));
    EXPECT_FALSE(fs::exists(kLegacyContainer));
}

// An encrypted backup's application archive is written by the program as openssl writes it: the command line reads
// it back to the compressed tar, and the restore brings the data back.
TEST_F(ApplicationDataTest, AnEncryptedArchiveReadsBackWithTheCommandLineAndRestores) {
    const std::string documentsFolder = chooseOnlyApplication("Fieldnote");
    ASSERT_FALSE(documentsFolder.empty());
    fEncryptBackupEnabled = true;
    manager_->setEncryptionKey("a password");
    const auto documents = treeOf(documentsFolder);
    ASSERT_FALSE(documents.empty());

    auto session = runBackup();
    ASSERT_TRUE(session && session->encryptionKey());
    const std::string stored = sessionFolder(*session) + "/APPLICATIONS_DATA/Fieldnote.tbz";
    EXPECT_EQ(commandOutput("head -c 10 '" + stored + "'"), "U2FsdGVkX1");
    const std::string members = commandOutput(std::string("openssl enc -d -a -salt -aes-256-cbc -md md5 -pass pass:") +
                                              kDefaultFileCipherPassphrase + " -in '" + stored +
                                              "' 2>/dev/null | tar -tjf -");
    EXPECT_NE(members.find(documentsFolder.substr(1) + "/notes/Shopping.md"), std::string::npos) << members;

    sh("rm -rf '" + documentsFolder + "' && mkdir -p '" + documentsFolder + "'");
    ASSERT_TRUE(restoredOnThisDevice(*session));
    auto step = std::make_shared<AppStoreAppsRestoreOperation>();
    runStep(step);
    EXPECT_EQ(step->errorMsg(), "");
    EXPECT_EQ(treeOf(documentsFolder), documents);
}

// An application's data past the fixed bounds (lowered by their settings to 1 MiB and 10 members, for a small
// fixture) comes back whole by the measure its backup recorded; a session that records nothing of it, as an earlier
// version's, keeps the fixed bounds.
TEST_F(ApplicationDataTest, AnApplicationPastTheFixedBoundsRestoresByItsMeasure) {
    const std::string documentsFolder = chooseOnlyApplication("Fieldnote");
    ASSERT_FALSE(documentsFolder.empty());
    sh("mkdir -p '" + documentsFolder + "/many' && head -c 3145728 /dev/urandom > '" + documentsFolder +
       "/big.bin' && cd '" + documentsFolder + "/many' && seq 1 30 | xargs -I{} sh -c 'echo {} > n{}' && chown -R 501:501 '" +
       documentsFolder + "'");
    const auto documents = treeOf(documentsFolder);
    auto session = runBackup();
    ASSERT_TRUE(session);
    const std::string stored = sessionFolder(*session) + "/APPLICATIONS_DATA/Fieldnote.tbz";
    const auto measure = session->archiveMeasure("APPLICATIONS_DATA/Fieldnote.tbz");
    ASSERT_TRUE(measure);
    EXPECT_EQ(measure->bytes, std::stoull(commandOutput("bzip2 -dc '" + stored + "' | wc -c")));
    EXPECT_EQ(measure->members, linesOf(commandOutput("tar -tjf '" + stored + "'")).size());

    auto& supervisor = Supervisor::sharedSupervisor();
    supervisor.lowLevelStorePreferencesData(fnd::Value(int64_t{1}), DataRestoreOperation::kRestoreUnpackLimitKey);
    supervisor.lowLevelStorePreferencesData(fnd::Value(int64_t{10}), DataRestoreOperation::kRestoreMemberLimitKey);
    // Measured last, so that the application's data is back for the tests after this one.
    for (const bool measured : {false, true}) {
        SCOPED_TRACE(measured ? "measured" : "recorded nothing");
        sh("rm -rf '" + documentsFolder + "' && mkdir -p '" + documentsFolder + "' && chown 501:501 '" +
           documentsFolder + "'");
        auto restored = restoredOnThisDevice(*session);
        ASSERT_TRUE(restored);
        if (!measured) restored->setArchiveMeasure("APPLICATIONS_DATA/Fieldnote.tbz", std::nullopt);
        auto step = std::make_shared<AppStoreAppsRestoreOperation>();
        runStep(step);
        if (measured) {
            EXPECT_EQ(step->errorMsg(), "");
            EXPECT_EQ(treeOf(documentsFolder), documents);
        } else {
            ASSERT_EQ(step->problems().size(), 1u);
            EXPECT_EQ(step->problems().front().reason, RestoreReason::TooLarge);
            EXPECT_TRUE(treeOf(documentsFolder).empty());
        }
    }
    supervisor.lowLevelStorePreferencesData(fnd::Value(), DataRestoreOperation::kRestoreUnpackLimitKey);
    supervisor.lowLevelStorePreferencesData(fnd::Value(), DataRestoreOperation::kRestoreMemberLimitKey);
    sh("rm -rf '" + documentsFolder + "/many' '" + documentsFolder + "/big.bin'");
}

TEST_F(ApplicationDataTest, AnApplicationNotInstalledHereIsPassedOver) {
    manager_->buildListOfApplications();
    for (const auto& application : manager_->currentApplications().items()) {
        if (application->name() == "Fieldnote") application->select();
        else application->deselect();
    }
    auto session = runBackup();
    ASSERT_TRUE(session);
    auto restored = decodedSession(*session);
    ASSERT_TRUE(restored);
    // No inventory ties it to an installed copy: it counts as not installed.
    for (const auto& application : restored->applications()) application->select();
    sh(std::string("rm -rf '") + kModernData + "/Documents/notes'");

    auto step = std::make_shared<AppStoreAppsRestoreOperation>();
    runStep(step);
    EXPECT_FALSE(fs::exists(std::string(kModernData) + "/Documents/notes"));
    // The user chose it: the restore says that it was skipped, and why.
    ASSERT_EQ(step->problems().size(), 1u);
    EXPECT_EQ(step->problems().front().item, "Fieldnote");
    EXPECT_EQ(step->problems().front().reason, RestoreReason::NotInstalled);
}

// A server that stops answering at the first application's archive is asked for no other: the step stops with the
// cause, as the data kinds' and the folders' steps do, instead of asking for every archive after it.
TEST_F(ApplicationDataTest, AStorageThatStopsAnsweringIsAskedForNoFurtherApplication) {
    manager_->buildListOfApplications();
    for (const auto& application : manager_->currentApplications().items()) {
        if (application->name() == "Fieldnote" || application->name() == "Harbour Log") application->select();
        else application->deselect();
    }
    auto session = runBackup();
    ASSERT_TRUE(session);
    ASSERT_TRUE(restoredOnThisDevice(*session));
    auto storage = std::make_shared<tessaly::testing::LosingLocalStorage>();
    storage->lost = true;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.setStorageBackendClass(kStorageFTP, std::make_shared<tessaly::testing::LosingStorageClass>(storage));
    supervisor.setStorageToFTP();

    auto step = std::make_shared<AppStoreAppsRestoreOperation>();
    runStep(step);
    supervisor.setStorageBackendClass(kStorageFTP, nullptr);
    supervisor.setStorageToLocal();

    EXPECT_EQ(storage->lostFetches().size(), 1u) << ::testing::PrintToString(storage->lostFetches());
    EXPECT_FALSE(step->storageCause().empty());
    ASSERT_EQ(step->problems().size(), 1u);
    EXPECT_EQ(step->problems().front().reason, RestoreReason::NotFetched);
}

// The mobile user owns an application's container and may put a link in its place while the restore runs: before the
// archive is unpacked (while it is decompressed) or at the moment tar starts. Nothing may be written where the link
// leads; what is unpacked lands in the folder that was checked, or nowhere.
TEST_F(ApplicationDataTest, AContainerSwappedForALinkDuringTheRestoreWritesNothingWhereTheLinkLeads) {
    constexpr char kOutside[] = "/var/root/outside";
    const struct {
        const char* name;
        const char* during; // a text of the command during which the container is swapped
        bool unpacked;      // whether the folder checked still gets the data
    } cases[] = {
        {"while the archive is decompressed", "bzip2 -dc", false},
        {"as tar starts", "--no-overwrite-dir", true},
    };
    manager_->buildListOfApplications();
    std::string container;
    for (const auto& application : manager_->currentApplications().items()) {
        if (application->name() == "Fieldnote") {
            application->select();
            container = fs::path(application->documentPath().value_or("/")).parent_path().string();
        } else {
            application->deselect();
        }
    }
    ASSERT_TRUE(fs::is_directory(container + "/Documents/notes"));
    const std::string away = container + ".away";
    auto session = runBackup();
    ASSERT_TRUE(session);
    ASSERT_TRUE(restoredOnThisDevice(*session));
    // Every command goes through one rule that swaps the container once, when the command of the case comes.
    const auto real = std::make_shared<dev::SystemShellRunner>();
    auto during = std::make_shared<std::optional<std::string>>();
    shell_->onCommandContaining("", [&, real, during](const std::string& line) {
        if (*during && line.find(**during) != std::string::npos) {
            during->reset();
            sh("mv '" + container + "' '" + away + "' && ln -s " + kOutside + " '" + container + "'");
        }
        return real->run(line);
    });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sh(std::string("rm -rf '") + kOutside + "' '" + away + "' && mkdir -p " + kOutside + " && rm -rf '" + container +
           "/Documents' '" + container + "/Library'");
        *during = c.during;

        auto step = std::make_shared<AppStoreAppsRestoreOperation>();
        runStep(step);
        const bool swapped = !*during;
        if (swapped) sh("rm -f '" + container + "' && mv '" + away + "' '" + container + "'");

        EXPECT_TRUE(swapped);
        EXPECT_TRUE(treeOf(kOutside).empty());
        EXPECT_EQ(fs::exists(container + "/Documents/notes"), c.unpacked);
        if (!c.unpacked) {
            EXPECT_EQ(step->problems().size(), 1u);
            for (const auto& problem : step->problems()) EXPECT_EQ(problem.reason, RestoreReason::Refused);
            EXPECT_THAT(step->errorMsg(), ::testing::HasSubstr("is no longer the folder it was checked as"));
        }
    }
}

// A process of the mobile user swaps the container's Documents and Library for links to /etc and /Library over and
// over while the application is restored: nothing outside the container is written or changes owner, in any round,
// and what could not be written is said.
TEST_F(ApplicationDataTest, FoldersSwappedForLinksThroughoutTheRestoreLeadNowhere) {
    manager_->buildListOfApplications();
    std::string container;
    for (const auto& application : manager_->currentApplications().items()) {
        if (application->name() == "Fieldnote") {
            application->select();
            container = fs::path(application->documentPath().value_or("/")).parent_path().string();
        } else {
            application->deselect();
        }
    }
    ASSERT_TRUE(fs::is_directory(container + "/Library"));
    // Enough members that the unpack takes a while, with names that exist in /etc and /Library too.
    sh("cd '" + container + "' && mkdir -p Documents/many Library/Preferences && for i in $(seq 1 1500); do "
       "echo $i > Documents/many/$i; done && echo 'root::0:0::/:/bin/sh' > Documents/passwd && "
       "echo p > Library/Preferences/com.racer.plist && chown -R 501:501 .");
    const auto documents = treeOf(container + "/Documents");
    auto session = runBackup();
    ASSERT_TRUE(session);
    ASSERT_TRUE(restoredOnThisDevice(*session));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        sh("rm -rf '" + container + "/Documents' '" + container + "/Library' '" + container +
           "/Documents.racer-link' '" + container + "/Library.racer-link' && mkdir -p '" + container +
           "/Documents' '" + container + "/Library' && chown 501:501 '" + container + "/Documents' '" + container +
           "/Library'");
        const auto etc = tessaly::testing::pictureOf("/etc");
        const auto library = tessaly::testing::pictureOf("/Library");
        auto step = std::make_shared<AppStoreAppsRestoreOperation>();
        {
            tessaly::testing::MobileRacer racer({{container + "/Documents", "/etc"}, {container + "/Library", "/Library"}});
            ASSERT_TRUE(racer.started());
            runStep(step);
            EXPECT_GT(racer.stop(), 0);
        }
        EXPECT_EQ(tessaly::testing::changedEntries(etc, tessaly::testing::pictureOf("/etc")), std::vector<std::string>{});
        EXPECT_EQ(tessaly::testing::changedEntries(library, tessaly::testing::pictureOf("/Library")),
                  std::vector<std::string>{});
        // Whatever did not come back is told (what the racer itself moved aside came back too).
        const auto written = [&](const std::string& file) {
            return fs::exists(container + "/Documents/" + file) ||
                   fs::exists(tessaly::testing::MobileRacer::linkOf(container + "/Documents") + "/" + file);
        };
        if (std::any_of(documents.begin(), documents.end(), [&](const auto& entry) { return !written(entry.first); })) {
            ASSERT_FALSE(step->problems().empty());
            EXPECT_EQ(step->problems().front().item, "Fieldnote");
        }
    }
}

// The user's choices on the sheet are what goes into the archive, and an application with nothing left to archive is
// not listed in the stored session (a restore would look for an archive that is not there). Each of those is named
// in the run's end alert with why, so that the history's count of applications is no surprise.
TEST_F(ApplicationDataTest, ExcludedFoldersStayOutAndAnApplicationWithNothingToArchiveIsNamedNotListed) {
    manager_->buildListOfApplications();
    std::string documents;
    std::string library;
    std::map<std::string, std::string> shown;
    for (const auto& application : manager_->currentApplications().items()) {
        const std::string name = application->name();
        shown[name] = application->displayName().value_or(name);
        if (name == "Fieldnote" || name == "Harbour Log" || name == "Quick Sketch" || name == "Tidewatch" ||
            name == "Pocket Chess") {
            application->select();
        } else {
            application->deselect();
        }
        if (name == "Fieldnote") {
            application->setIncludeLibraryData(false);
            documents = application->documentPath().value_or("");
            library = application->libraryPath().value_or("");
        }
        // Its data folders emptied away, the application still installed.
        if (name == "Harbour Log") {
            sh("rm -rf '" + application->documentPath().value_or("") + "' '" + application->libraryPath().value_or("") +
               "'");
        }
        // Uninstalled after the scan: its bundle and its data container go.
        if (name == "Tidewatch") {
            const fs::path bundle = application->homePath().value_or("/nonexistent/x");
            const fs::path data = application->documentPath().value_or("/nonexistent/x");
            sh("rm -rf '" + bundle.parent_path().string() + "' '" + data.parent_path().string() + "'");
        }
        if (name == "Pocket Chess") {
            application->setIncludeDocumentsData(false);
            application->setIncludeLibraryData(false);
        }
    }
    ASSERT_FALSE(documents.empty());
    ASSERT_TRUE(fs::is_directory(library));

    auto session = runBackup();
    ASSERT_TRUE(session);
    EXPECT_EQ(lastResult_.ending, BackupRunResult::Ending::Done);
    EXPECT_EQ(storage_->callsStartingWith("uploadFile:"), std::vector<std::string>{"APPLICATIONS_DATA/Fieldnote.tbz"});
    const std::string members =
        commandOutput("tar -tjf '" + sessionFolder(*session) + "/APPLICATIONS_DATA/Fieldnote.tbz'");
    EXPECT_NE(members.find(documents.substr(1) + "/"), std::string::npos) << members;
    EXPECT_EQ(members.find(library.substr(1)), std::string::npos) << members;
    auto stored = decodedSession(*session);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->applications().size(), 1u);
    EXPECT_EQ(stored->applications().front()->name(), "Fieldnote");

    const std::map<std::string, std::string> expected = {
        {"Harbour Log", " had no data to back up, so it is not in this backup."},
        {"Quick Sketch", " had no data to back up, so it is not in this backup."},
        {"Tidewatch", " was removed from the phone after it was scanned, so it is not in this backup."},
        {"Pocket Chess", " is not in this backup: both its Documents and its Library were excluded."},
    };
    EXPECT_EQ(lastResult_.leftOut.size(), expected.size());
    const std::string alert = leftOutText(lastResult_.leftOut);
    for (const auto& [name, sentence] : expected) {
        EXPECT_THAT(alert, ::testing::HasSubstr(shown[name] + sentence)) << alert;
    }
    // A scan again shows what the phone holds now: said once, after the lines.
    EXPECT_TRUE(alert.ends_with("\nTo see what the phone holds now, tap the storage icon at the top of the main "
                                "screen: the phone is scanned again."))
        << alert;
}

} // namespace
} // namespace tessaly::backup_testing
