// Whole runs through each real backend, as a user makes them: a backup of stock-app data and preference files, the
// device wiped, the program started afresh (the newest session read back from the storage by the data manager's
// load) and a restore of that session. The files must come back byte for byte. The photo library's albums come
// back whole, without a second copy of anything. An FTP server that dies in the middle of an upload, and a Dropbox
// chunk that keeps failing, fail the backup without leaving a session behind; a chunk that fails once is sent again.
#include "core/CoreTestSupport.h"

#include "app/ArchiveClasses.h"
#include "app/StorageBackends.h"
#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/StorageType.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "fakes/TrustedTestAuthority.h"
#include "net/TlsTrust.h"
#include "dev/ShellRunner.h"
#include "box/BoxTestAccount.h"
#include "dropbox/DropboxTestAccount.h"
#include "engine/ArchiveLayout.h"
#include "engine/BackupOperation.h"
#include "engine/PhotoVideoManager.h"
#include "engine/RestoreOperation.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/OperationQueue.h"
#include "ftp/FtpTestSupport.h"
#include "googledrive/GDriveTestAccount.h"
#include "gui/Application.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/PhotoVideoReceiver.h"
#include "model/PreferenceFile.h"
#include "onedrive/OneDriveTestAccount.h"
#include "owncloud/OwnCloudTestAccount.h"
#include "platform/photos/PhotoTestSupport.h"
#include "storage/local/LocalStorageHelper.h"
#include "sugarsync/SugarSyncTestAccount.h"

#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kCalendar[] = "/var/mobile/Library/Calendar";
constexpr char kNotes[] = "/var/mobile/Library/Notes";
constexpr char kPreferences[] = "/var/mobile/Library/Preferences";
constexpr const char* kPreferenceNames[] = {"a", "b", "c"};

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        tree[relative] = entry.is_directory() ? std::string() : readAll(entry.path());
    }
    return tree;
}

std::string preferencePath(const char* name) { return std::string(kPreferences) + "/com.test." + name + ".plist"; }

// Each group of the photo library, read through a handle of its own, with the bytes of every asset it holds.
std::map<std::string, std::multiset<std::string>> libraryContents() {
    photos::AssetsLibrary library;
    std::map<std::string, std::multiset<std::string>> contents;
    for (const auto& group : photos::testing::listGroups(library).groups) {
        auto& assets = contents[group->name()];
        for (const auto& asset : photos::testing::assetsOf(*group)) {
            auto representation = asset->defaultRepresentation();
            std::vector<uint8_t> bytes(static_cast<size_t>(representation->size()));
            representation->getBytes(bytes, 0);
            assets.emplace(bytes.begin(), bytes.end());
        }
    }
    return contents;
}

// The members of every file below `folder` whose name starts with `stem`, as tar lists them.
std::string membersOfFilesNamed(const fs::path& folder, const std::string& stem) {
    std::string members;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || !entry.path().filename().string().starts_with(stem)) continue;
        const std::string listing = (fs::temp_directory_path() / "roundtrip-members.txt").string();
        std::system(("tar -tf '" + entry.path().string() + "' > '" + listing + "' 2>/dev/null").c_str());
        members += readAll(listing);
    }
    return members;
}

// The bytes of the members of every archive below `folder` whose name starts with `stem` (the parts of a kind
// joined), as tar lists them, the album list's folder left out.
uint64_t memberBytesOfFilesNamed(const fs::path& folder, const std::string& stem) {
    std::vector<fs::path> parts;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string().starts_with(stem)) parts.push_back(entry.path());
    }
    std::sort(parts.begin(), parts.end());
    std::string names;
    for (const auto& part : parts) names += " '" + part.string() + "'";
    const std::string listing = (fs::temp_directory_path() / "roundtrip-sizes.txt").string();
    std::system(("cat" + names + " | tar -tvf - | awk '$6 !~ /^var\\/mobile\\/Media\\/PhotoData\\// { s += $3 } END { print s + 0 }' > '" + listing + "'").c_str());
    return std::stoull(readAll(listing));
}

// The bytes of the files in the camera folders below `media` whose names pass `keep`.
uint64_t bytesBelow(const fs::path& media, const std::function<bool(const std::string&)>& keep) {
    uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(media / "DCIM")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !name.starts_with("Cache") && keep(name)) total += entry.file_size();
    }
    return total;
}

// No albums on the device: the photo and video steps have nothing to do.
class NoAlbums final : public PhotoVideoReceiver {
public:
    bool isAllAcccounted() const override { return true; }
    double totalPhotoSize() const override { return 0; }
    double totalVideoSize() const override { return 0; }
    double selectedPhotoSize() const override { return 0; }
    double selectedVideoSize() const override { return 0; }
    int32_t totalPhotoCount() const override { return 0; }
    int32_t totalVideoCount() const override { return 0; }
    int32_t selectedPhotoCount() const override { return 0; }
    int32_t selectedVideoCount() const override { return 0; }
};

// A storage a round trip runs through, with the server behind it, made and signed in as the user does from the
// settings.
class Peer {
public:
    virtual ~Peer() = default;
    // Makes the backend, makes its storage current; false when it could not connect.
    virtual bool connect() = 0;
};

class LocalPeer final : public Peer {
public:
    bool connect() override {
        std::error_code ignored;
        fs::remove_all(LocalStorageHelper::storageFolder(), ignored);
        Supervisor::sharedSupervisor().setStorageToLocal();
        LocalStorageHelper::createLocalStorageHelper();
        return true;
    }
};

class FtpPeer final : public Peer {
public:
    FtpPeer() : server_(FtpTestServerOptions{.daemon = FtpDaemon::ProFTPD}) {}
    bool connect() override {
        storeServer(server_);
        Supervisor::sharedSupervisor().setStorageToFTP();
        return makeFtpBackend()->isInitialized();
    }

private:
    FtpTestServer server_;
};

class GoogleDrivePeer final : public Peer {
public:
    ~GoogleDrivePeer() override { settleGDriveBackends(); }
    bool connect() override {
        fake_ = startGDriveFake();
        makeGDriveBackend();
        return Supervisor::sharedSupervisor().currentStorageType() == kStorageGDrive;
    }

private:
    std::unique_ptr<GoogleDriveServiceFake> fake_;
};

class OwnCloudPeer final : public Peer {
public:
    bool connect() override { return makeOwnCloudBackend(server_)->isLoggedIn(); }
    WebDavTestServer& server() { return server_; }

private:
    WebDavTestServer server_;
};

class DropboxPeer final : public Peer {
public:
    bool connect() override {
        // The wiped settings forgot the application's key and secret the fake checks.
        fnd::Settings::shared().setObject(fnd::Value(kTestAppKey), kDropboxAppKey);
        fnd::Settings::shared().setObject(fnd::Value(kTestAppSecret), kDropboxAppSecret);
        fake_ = startDropboxFake();
        helper_ = makeDropboxBackend();
        // Chosen in the settings, as the storage of every run (not one switched to for a single run).
        Supervisor::sharedSupervisor().persistStorageType();
        return helper_ && Supervisor::sharedSupervisor().currentStorageType() == kStorageDropbox;
    }
    DropboxServiceFake& fake() { return *fake_; }
    DropboxHelper& helper() { return *helper_; }

private:
    std::unique_ptr<DropboxServiceFake> fake_;
    std::shared_ptr<DropboxHelper> helper_;
};

class BoxPeer final : public Peer {
public:
    bool connect() override {
        fake_ = startBoxFake();
        return makeBoxBackend(*fake_) != nullptr;
    }

private:
    std::unique_ptr<BoxServiceFake> fake_;
};

class OneDrivePeer final : public Peer {
public:
    bool connect() override {
        fake_ = startOneDriveFake();
        Supervisor::sharedSupervisor().setStorageToSkyDrive();
        return makeSkyDriveBackend()->client()->isLoggedIn();
    }

private:
    std::unique_ptr<OneDriveServiceFake> fake_;
};

class SugarSyncPeer final : public Peer {
public:
    bool connect() override {
        fake_ = startSugarSyncFake();
        return makeSugarSyncBackend()->client()->isLoggedIn();
    }

private:
    std::unique_ptr<SugarSyncServiceFake> fake_;
};

class RoundTripFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("TESSALY_DEVICE")) << "the round trips run inside a simulated device";
        fnd::MainQueue::reset();
        gui::Application::shared().resetForTesting();
        fnd::Settings::shared().removePersistentDomain();
        // The wiped settings also forgot the test CA that the services' certificates are signed by.
        fnd::Settings::shared().setObject(fnd::Value(trustedTestAuthority().caFile()),
                                          net::kTrustedCertificateAuthorityFileKey);
        registerProgramArchiveClasses();
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        // The package-cache clean-up and updates would reach for the network and rewrite the device's packages.
        shell_->onCommandContaining("apt-get", [](const std::string&) { return 0; });
        shell_->setFallback(std::make_shared<dev::SystemShellRunner>());
        previous_ = dev::setCurrentShellRunner(shell_);

        auto& supervisor = Supervisor::sharedSupervisor();
        registerStorageBackendClasses(supervisor);
        supervisor.resetCancelStatus();
        manager_ = CydiaFileManager::sharedCydiaFileManager();
        supervisor.setHistoryReceiver(manager_);
        supervisor.setBackupSelectionSource(manager_);
        manager_->setPhotoVideoManager(albums_);
        forgetSessions();

        if (!fs::exists("/tmp/pristine-calendar")) sh("cp -a /var/mobile/Library/Calendar /tmp/pristine-calendar");
        sh("rm -rf /var/mobile/Library/Calendar && cp -a /tmp/pristine-calendar /var/mobile/Library/Calendar");
        sh("mkdir -p /var/mobile/Library/Calendar/Extra /var/mobile/Library/Notes");
        sh("head -c 300000 /dev/urandom > /var/mobile/Library/Calendar/Extra/blob.bin");
        sh("printf 'first note\\n' > /var/mobile/Library/Notes/notes.sqlite");
        for (const char* name : kPreferenceNames) sh(std::string("printf '") + name + "' > " + preferencePath(name));
        calendarBefore_ = treeOf(kCalendar);
        notesBefore_ = treeOf(kNotes);
    }

    void TearDown() override {
        fnd::MainQueue::runUntilIdle();
        forgetSessions();
        fAutoScanStockAppsEnabled = false;
        fAutoScanPhotosEnabled = false;
        fAutoScanVideosEnabled = false;
        fEncryptBackupEnabled = false;
        fBackupMode = false;
        Supervisor::sharedSupervisor().resetCancelStatus();
        Supervisor::sharedSupervisor().setStorageToLocal();
        dev::setCurrentShellRunner(previous_);
    }

    void forgetSessions() {
        manager_->backupSessions().clear();
        manager_->setCurrentBackupSession(nullptr);
        manager_->oldPackages().clear();
    }

    // Chooses Calendar, Notes and the preference file "b" as the backup screen does, and runs a backup; whether it
    // ended without failure.
    bool backUp(const std::optional<std::string>& password = std::nullopt,
                const std::function<void()>& whileRunning = {}) {
        fBackupMode = true;
        fAutoScanStockAppsEnabled = true;
        fEncryptBackupEnabled = password.has_value();
        manager_->setEncryptionKey(password);
        for (int kind = 0; kind < kStockAppKindCount; ++kind) {
            manager_->stockAppChoices().setHas(StockAppKind(kind), false);
        }
        manager_->stockAppChoices().setHas(StockAppKind::Calendar, true);
        manager_->stockAppChoices().setHas(StockAppKind::Notes, true);
        manager_->currentPreferencesFiles().clear();
        for (const char* name : kPreferenceNames) {
            auto file = std::make_shared<PreferenceFile>(preferencePath(name));
            file->setSelected(std::string(name) == "b");
            manager_->currentPreferencesFiles().append(file);
        }
        manager_->currentSpringBoardData().clear();
        manager_->currentApplications().clear();

        auto queue = fnd::OperationQueue::create("test.backup");
        queue->setMaxConcurrentOperationCount(1);
        auto operation = std::make_shared<BackupOperation>();
        queue->addOperation(operation);
        std::thread side;
        if (whileRunning) side = std::thread(whileRunning);
        // A server that went away is asked again as the repeat rule says (10 times, 5 s apart, on the real clock
        // here) before the run gives up on it.
        EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return operation->isFinished(); }, 600, 300));
        if (side.joinable()) side.join();
        fnd::MainQueue::runUntilIdle();
        fBackupMode = false;
        return !operation->failure() && operation->result().ending == BackupRunResult::Ending::Done;
    }

    // The device loses what was backed up, and the program starts again: the data manager knows no session until
    // its load reads the newest one back from the storage.
    std::shared_ptr<BackupSession> wipeAndReload() {
        sh("rm -rf /var/mobile/Library/Calendar /var/mobile/Library/Notes /var/mobile/Library/Preferences/com.test.*");
        forgetSessions();
        fAutoScanPkgEnabled = true;
        std::thread([&] { manager_->loadPackages(); }).join();
        fnd::MainQueue::runUntilIdle();
        return manager_->currentBackupSession();
    }

    // Chooses the same data for the restore as the restore screen does, and runs it.
    void restore(const std::shared_ptr<BackupSession>& session) {
        session->setHasCalendarData(true);
        session->setHasNotesData(true);
        for (const auto& file : session->preferencesFileObjects()) file->setSelected(file->name().ends_with(".b.plist"));
        auto run = std::make_shared<RestoreOperation>();
        auto queue = fnd::OperationQueue::create("test.restore");
        queue->addOperation(run);
        queue->waitUntilAllOperationsAreFinished();
        run->waitForCleanUpForTesting();
        fnd::MainQueue::runUntilIdle();
        EXPECT_TRUE(run->isFinished());
    }

    void expectRestored() {
        EXPECT_EQ(treeOf(kCalendar), calendarBefore_);
        EXPECT_EQ(treeOf(kNotes), notesBefore_);
        for (const char* name : kPreferenceNames) {
            EXPECT_EQ(fs::exists(preferencePath(name)), std::string(name) == "b") << name;
        }
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<dev::ShellRunner> previous_;
    std::shared_ptr<CydiaFileManager> manager_;
    std::shared_ptr<NoAlbums> albums_ = std::make_shared<NoAlbums>();
    std::map<std::string, std::string> calendarBefore_;
    std::map<std::string, std::string> notesBefore_;
};

struct PeerCase {
    const char* name;
    std::function<std::unique_ptr<Peer>()> make;
    bool encrypted;
};

class RoundTripTest : public RoundTripFixture, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(RoundTripTest, WhatWasBackedUpComesBackAfterAFreshStart) {
    auto peer = GetParam().make();
    ASSERT_TRUE(peer->connect());
    const std::optional<std::string> password =
        GetParam().encrypted ? std::optional<std::string>("round trip secret") : std::nullopt;
    ASSERT_TRUE(backUp(password));
    const auto backedUp = manager_->backupSessions().items();
    ASSERT_EQ(backedUp.size(), 1u);
    const fnd::Date date = backedUp.back()->sessionDate();

    auto session = wipeAndReload();
    ASSERT_TRUE(session) << "the load found no session on the storage";
    EXPECT_EQ(session->sessionDate(), date);
    EXPECT_EQ(session->encryptionKey().has_value(), GetParam().encrypted);
    restore(session);
    expectRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Backends, RoundTripTest,
    ::testing::Values(PeerCase{"Local", [] { return std::make_unique<LocalPeer>(); }, false},
                      PeerCase{"LocalEncrypted", [] { return std::make_unique<LocalPeer>(); }, true},
                      PeerCase{"FTP", [] { return std::make_unique<FtpPeer>(); }, false},
                      PeerCase{"GoogleDrive", [] { return std::make_unique<GoogleDrivePeer>(); }, true},
                      PeerCase{"OwnCloud", [] { return std::make_unique<OwnCloudPeer>(); }, false},
                      PeerCase{"Dropbox", [] { return std::make_unique<DropboxPeer>(); }, false},
                      PeerCase{"Box", [] { return std::make_unique<BoxPeer>(); }, true},
                      PeerCase{"OneDrive", [] { return std::make_unique<OneDrivePeer>(); }, false},
                      PeerCase{"SugarSync", [] { return std::make_unique<SugarSyncPeer>(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoundTripFixture, AnFtpServerThatDiesMidUploadFailsTheBackupAndTheNextOneRestores) {
    // Slow uploads leave time to kill the server while a part is on its way.
    const FtpTestServerOptions slow{.daemon = FtpDaemon::Pyftpdlib, .uploadBytesPerSecond = 100000};
    auto server = std::make_unique<FtpTestServer>(slow);
    storeServer(*server);
    Supervisor::sharedSupervisor().setStorageToFTP();
    ASSERT_TRUE(makeFtpBackend()->isInitialized());
    const std::string folder = server->folder();

    const bool ended = backUp(std::nullopt, [&] {
        // Once a part of the archive is arriving, the server goes as a crashed one does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            bool arriving = false;
            std::error_code ignored;
            for (const auto& entry : fs::recursive_directory_iterator(server->root(), ignored)) {
                if (entry.is_regular_file() && entry.path().filename().string().starts_with("CALENDAR-")) arriving = true;
            }
            if (arriving) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        server->kill();
    });
    EXPECT_FALSE(ended);
    EXPECT_TRUE(manager_->backupSessions().items().empty()) << "a failed backup must not stay in the history";

    // The failure's reload found no server and fell back to the local folder. The same server comes back on its
    // folder; the user picks it again and backs up again.
    // (The dead server keeps its folder until the test ends.)
    FtpTestServer restarted(FtpTestServerOptions{}, folder);
    storeServer(restarted);
    Supervisor::sharedSupervisor().setStorageToFTP();
    ASSERT_TRUE(makeFtpBackend()->isInitialized());
    ASSERT_TRUE(backUp());
    auto session = wipeAndReload();
    ASSERT_TRUE(session);
    restore(session);
    expectRestored();
}

TEST_F(RoundTripFixture, AnOwnCloudServerStoppedMidUploadFailsTheBackupAndLeavesTheEarlierSessionWhole) {
    // Parts of 1 MB, so that the calendar's 6 MB take several uploads and the server can go between two of them.
    fnd::Settings::shared().setObject(fnd::Value(int64_t{1}), kSplitSizeInMegaBytes);
    sh("head -c 6000000 /dev/urandom > /var/mobile/Library/Calendar/Extra/blob.bin");
    OwnCloudPeer peer;
    ASSERT_TRUE(peer.connect());
    // Chosen in the settings, as the storage of every run.
    Supervisor::sharedSupervisor().persistStorageType();
    ASSERT_TRUE(backUp());
    ASSERT_EQ(manager_->backupSessions().items().size(), 1u);
    const fnd::Date earlierDate = manager_->backupSessions().items().back()->sessionDate();
    const std::string root = peer.server().documentRoot();
    const auto earlier = treeOf(root);

    sh("printf 'second note\\n' > /var/mobile/Library/Notes/notes.sqlite");
    bool stoppedMidUpload = false;
    const bool ended = backUp(std::nullopt, [&] {
        // Once the second session's first calendar part is stored, the server goes as a crashed one does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stoppedMidUpload && std::chrono::steady_clock::now() < deadline) {
            std::error_code ignored;
            for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
                const std::string relative = fs::relative(entry.path(), root).string();
                if (entry.is_regular_file() && entry.path().filename().string().starts_with("CALENDAR-") &&
                    !earlier.contains(relative)) {
                    stoppedMidUpload = true;
                }
            }
            if (!stoppedMidUpload) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        peer.server().kill();
    });
    ASSERT_TRUE(stoppedMidUpload) << "no part of the second backup reached the server";
    EXPECT_FALSE(ended);
    for (const auto& session : manager_->backupSessions().items()) {
        EXPECT_FALSE(earlierDate < session->sessionDate()) << "the failed backup stayed in the history";
    }
    // Every file of the earlier session is on the server as it was.
    const auto now = treeOf(root);
    for (const auto& [path, contents] : earlier) {
        const auto found = now.find(path);
        ASSERT_NE(found, now.end()) << path;
        EXPECT_EQ(found->second, contents) << path;
    }
}

TEST_F(RoundTripFixture, TheAlbumsComeBackWholeWithoutASecondCopyOfAnything) {
    photos::testing::ensureDevicePhotoLibrary();
    const auto before = libraryContents();
    ASSERT_EQ(before.at("Sintra").size(), 2u);
    ASSERT_EQ(before.at("Market day").size(), 2u) << "a photo and the movie";
    LocalPeer peer;
    ASSERT_TRUE(peer.connect());
    // Every album chosen for photos and for videos, as the scan leaves them without saved defaults.
    fAutoScanPhotosEnabled = true;
    fAutoScanVideosEnabled = true;
    const auto photoManager = PhotoVideoManager::sharedPhotoVideoManager();
    manager_->setPhotoVideoManager(photoManager);
    std::atomic<int> accounted{0};
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kAllAlbumsAccountedNotification, [&](const fnd::Notification&) { ++accounted; });
    photoManager->reset();
    // One recomputation per group of the template's library.
    ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return accounted >= static_cast<int>(before.size()); }, 60, 60));
    fnd::NotificationCenter::shared().removeObserver(token);
    fnd::MainQueue::runUntilIdle();
    ASSERT_TRUE(backUp());

    // Each photo and movie is stored once, in the camera folders: beside the album list, the archive's members add
    // up to exactly the camera folders' files of the kind.
    const std::string photoMembers = membersOfFilesNamed(LocalStorageHelper::storageFolder(), "PHOTOS-");
    EXPECT_THAT(photoMembers, ::testing::HasSubstr("var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG"));
    EXPECT_THAT(photoMembers, ::testing::HasSubstr("var/mobile/Media/PhotoData/Albums.sqlite"));
    EXPECT_THAT(photoMembers, ::testing::Not(::testing::HasSubstr("/Photos/")));
    EXPECT_EQ(memberBytesOfFilesNamed(LocalStorageHelper::storageFolder(), "PHOTOS-"),
              bytesBelow("/var/mobile/Media", [](const std::string& name) { return !name.ends_with(".MOV"); }));
    EXPECT_EQ(memberBytesOfFilesNamed(LocalStorageHelper::storageFolder(), "VIDEOS-"),
              bytesBelow("/var/mobile/Media", [](const std::string& name) { return !name.ends_with(".JPG"); }));

    sh("rm -rf /var/mobile/Media/DCIM /var/mobile/Media/PhotoData");
    auto session = wipeAndReload();
    ASSERT_TRUE(session);
    session->setHasPhotosData(true);
    session->setHasVideosData(true);
    restore(session);
    expectRestored();
    // The camera folders and the album list came back from the archive, and each album holds the files the session
    // names for it, without a second copy of any.
    EXPECT_EQ(libraryContents(), before);
    EXPECT_EQ(photoManager->assetsLibrary()->store()->groups(photos::group_type::kAll).size(), before.size())
        << "the running program sees the restored library, not the one it had open";
    EXPECT_FALSE(fs::exists(fs::path(Supervisor::sharedSupervisor().temporaryDirectory()) / "Photos"));
}

// A part of more than two chunks whose second chunk fails: once, it is sent again and the backup succeeds; for good,
// the backup fails and the session before it is still whole on the storage.
TEST_F(RoundTripFixture, ADropboxChunkThatFailsOnceIsSentAgainAndOneThatKeepsFailingFailsOnlyItsBackup) {
    constexpr uint64_t kChunk = 128 * 1024;
    DropboxPeer peer;
    ASSERT_TRUE(peer.connect());
    peer.helper().setChunkSizeForTesting(kChunk);

    peer.fake().failChunksAt(kChunk, 503, 1);
    ASSERT_TRUE(backUp());
    EXPECT_EQ(peer.fake().failedChunks(), 1);
    ASSERT_EQ(manager_->backupSessions().items().size(), 1u);
    const fnd::Date first = manager_->backupSessions().items().back()->sessionDate();
    // Only the calendar's part has a second chunk: the history file goes up in one.
    const std::string device = deviceFolderPath();
    size_t largestPart = 0;
    for (const std::string& name : peer.fake().childNames(device)) {
        const auto bytes = peer.fake().fileContents(device + "/" + name);
        if (name.ends_with(".tessarc") && bytes) {
            EXPECT_LT(bytes->size(), kChunk) << name;
        }
        if (!peer.fake().isFolder(device + "/" + name)) continue;
        for (const std::string& kind : peer.fake().childNames(device + "/" + name)) {
            for (const std::string& part : peer.fake().childNames(device + "/" + name + "/" + kind)) {
                const auto stored = peer.fake().fileContents(device + "/" + name + "/" + kind + "/" + part);
                if (stored) largestPart = std::max(largestPart, stored->size());
            }
        }
    }
    EXPECT_GT(largestPart, 2 * kChunk);

    sh("printf 'second note\\n' > /var/mobile/Library/Notes/notes.sqlite");
    peer.fake().failChunksAt(kChunk, 503, -1);
    EXPECT_FALSE(backUp());
    EXPECT_GT(peer.fake().failedChunks(), 1);
    peer.fake().failChunksAt(kChunk, 0, 0);

    auto session = wipeAndReload();
    ASSERT_TRUE(session) << "the load found no session on the storage";
    EXPECT_EQ(session->sessionDate(), first) << "the failed backup left a session behind";
    restore(session);
    expectRestored();
}

} // namespace
} // namespace tessaly::testing
