// The backup run inside a device, with the real tar, split and openssl, into the local folder: the stored layout read
// back the way the restore reads it, encryption, the split, and the run's outcome on success, on a refused upload, on
// a refused history file and on a cancellation.
#include "engine/backup/BackupTestSupport.h"

#include "core/NotificationNames.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "core/PreferenceKeys.h"
#include "model/CipherSettingKeys.h"
#include "model/StorageAnswer.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <atomic>
#include <chrono>

namespace tessaly::backup_testing {
namespace {

using namespace archive_layout;

constexpr size_t kMiB = 1048576;

const std::vector<std::pair<std::string, std::string>> kFolderKinds = {
    {kCalendar, "/var/mobile/Library/Calendar"}, {kContacts, "/var/mobile/Library/AddressBook"},
    {kHealth, "/var/mobile/Library/Health"},     {kMaps, "/var/mobile/Library/Maps"},
    {kChat, "/var/mobile/Library/SMS"},          {kNotes, "/var/mobile/Library/Notes"},
    {kSafari, "/var/mobile/Library/Safari"},
};
constexpr char kCallHistory[] = "/var/wireless/Library/CallHistory";
constexpr char kPlist[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n";

// Every regular file below a folder, as tar names its member (no leading "/").
std::vector<std::string> membersOf(const std::string& folder) {
    std::vector<std::string> members;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) members.push_back(entry.path().string().substr(1));
    }
    return members;
}

bool lists(const std::string& listing, const std::string& member) {
    for (const auto& line : linesOf(listing)) {
        if (line == member) return true;
    }
    return false;
}

class BackupRunTest : public BackupTest {};

TEST_F(BackupRunTest, EveryKindLandsInTheSessionFolderAsIndexAndPartsThatJoinBackToItsFiles) {
    choose({StockAppKind::Calendar, StockAppKind::Chat, StockAppKind::Contacts, StockAppKind::Health,
            StockAppKind::Maps, StockAppKind::Notes, StockAppKind::Phone, StockAppKind::Safari, StockAppKind::Photos,
            StockAppKind::Videos});
    manager_->buildPreferencesData();
    manager_->buildSpringboardData();
    ASSERT_FALSE(manager_->currentPreferencesFiles().empty());
    ASSERT_FALSE(manager_->currentSpringBoardData().empty());
    // A kind whose source is missing stores nothing.
    fs::rename(kCallHistory, std::string(kCallHistory) + ".away");
    testing::NotificationLog log({kBackupDoneNotification, kUpdateProgressTextNotification});

    auto session = runBackup();
    fs::rename(std::string(kCallHistory) + ".away", kCallHistory);
    ASSERT_TRUE(session);
    const std::string folder = sessionFolder(*session);
    const std::string tmp = Supervisor::sharedSupervisor().temporaryDirectory();

    // The steps in the run's order, each kind's index before its parts.
    const std::vector<std::string> expectedOrder = {kPreferences, kSpringBoard, kCalendar, kContacts, kHealth, kMaps,
                                                    kChat,        kNotes,       kPhone,    kSafari,   kPhotos, kVideos};
    EXPECT_EQ(storage_->callsStartingWith("createDirectoryForDate:"), expectedOrder);
    const auto uploads = storage_->callsStartingWith("uploadFile:");
    const auto indexAt = std::find(uploads.begin(), uploads.end(), "CALENDAR.idx");
    ASSERT_NE(indexAt, uploads.end());
    EXPECT_EQ(*(indexAt + 1), "CALENDAR/CALENDAR-000");

    for (const auto& [kind, source] : kFolderKinds) {
        SCOPED_TRACE(kind);
        const auto index = linesOf(commandOutput("cat '" + folder + "/" + kind + ".idx'"));
        EXPECT_EQ(index, std::vector<std::string>{partName(kind, 0)});
        const std::string joined = joinedParts(folder, kind, "/tmp/joined");
        const std::string members = listing(joined);
        for (const auto& member : membersOf(source)) EXPECT_TRUE(lists(members, member)) << member;
    }
    EXPECT_FALSE(fs::exists(folder + "/PHONE.idx"));
    // The session records what the restore will bound each kind by: the plain tar's length and its members, as a
    // kind streamed from tar, one built file by file and the media kinds stored them.
    for (const char* kind : {kCalendar, kPreferences, kPhotos}) {
        SCOPED_TRACE(kind);
        const std::string joined = joinedParts(folder, kind, "/tmp/measured");
        const auto measure = session->archiveMeasure(kind);
        ASSERT_TRUE(measure);
        EXPECT_EQ(measure->bytes, fs::file_size(joined));
        EXPECT_EQ(measure->members, linesOf(listing(joined)).size());
    }

    const std::string photos = listing(joinedParts(folder, kPhotos, "/tmp/photos"));
    const std::string videos = listing(joinedParts(folder, kVideos, "/tmp/videos"));
    EXPECT_TRUE(lists(photos, "var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG"));
    EXPECT_FALSE(lists(photos, "var/mobile/Media/DCIM/100APPLE/IMG_0004.MOV"));
    EXPECT_TRUE(lists(videos, "var/mobile/Media/DCIM/100APPLE/IMG_0004.MOV"));
    EXPECT_FALSE(lists(videos, "var/mobile/Media/DCIM/100APPLE/IMG_0001.JPG"));

    const auto preferences = linesOf(listing(joinedParts(folder, kPreferences, "/tmp/preferences")));
    ASSERT_FALSE(preferences.empty());
    EXPECT_EQ(preferences.front(), "var/mobile/Library/Preferences/com.velmor.Cydia.plist");
    EXPECT_EQ(std::count(preferences.begin(), preferences.end(), preferences.front()), 1);
    EXPECT_TRUE(lists(listing(joinedParts(folder, kSpringBoard, "/tmp/springboard")),
                      "var/mobile/Library/SpringBoard/IconState.plist"));

    // The texts of the commands whose form the stored layout depends on: tar writing into the program's pipe, with
    // its exit status and its errors read; the program cuts the parts and writes the index itself.
    const auto calendar = shell_->commandsContaining(
        "{ tar -cf \"-\" \"/var/mobile/Library/Calendar\" --totals -v --index-file=\"" + tmp + "/tessaly-listing-");
    ASSERT_EQ(calendar.size(), 1u);
    EXPECT_NE(calendar.front().find("; echo $? > \"" + tmp + "/"), std::string::npos) << calendar.front();
    EXPECT_NE(calendar.front().find(".txt\"; } 2> \"" + tmp + "/"), std::string::npos)
        << "the stage's errors in a file of its own: " << calendar.front();
    EXPECT_EQ(shell_->commandsContaining("split").size(), 0u);
    EXPECT_EQ(shell_->commandsContaining("{ tar -c  \"--exclude=Cache*\" \"--exclude=*.MOV\" -f \"-\" "
                                         "\"/var/mobile/Media/DCIM\" \"/var/mobile/Media/PhotoData\" --totals -v --index-file=\"")
                  .size(),
              1u);

    const auto entries = log.entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), kBackupDoneNotification), 1);
    EXPECT_EQ(entries.back(), kBackupDoneNotification);
    // One part: its size in brackets and no count.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const std::string& entry) {
        return entry.starts_with("UPDATE_PROGRESS_TEXT:Calendar: " + fnd::localizedString("UPLOADING_DATA") + "\n[") && entry.ends_with("]");
    }));
    EXPECT_EQ(*(entries.end() - 2), "UPDATE_PROGRESS_TEXT:" + fnd::localizedString("DONE_MESSAGE"));
    EXPECT_TRUE(runDone());
    EXPECT_EQ(manager_->currentBackupSession(), session);
    for (const auto& name : temporaryEntries()) EXPECT_FALSE(name.starts_with("CALENDAR")) << name;
}

TEST_F(BackupRunTest, AnEncryptedKindDecryptsWithThePlainCommandLine) {
    choose({StockAppKind::Calendar});
    fEncryptBackupEnabled = true;
    manager_->setEncryptionKey("a password");

    auto session = runBackup();
    ASSERT_TRUE(session && session->encryptionKey());
    const std::string joined = joinedParts(sessionFolder(*session), kCalendar, "/tmp/encrypted");
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(commandOutput("head -c 10 " + joined), "U2FsdGVkX1");
    commandOutput(std::string("openssl enc -d -a -salt -aes-256-cbc -md md5 -pass pass:") +
                  kDefaultFileCipherPassphrase + " -in " + joined + " -out /tmp/decrypted");
    EXPECT_TRUE(lists(listing("/tmp/decrypted"), "var/mobile/Library/Calendar/Calendar.sqlitedb"));
}

// The program encrypts the archive itself as tar writes it: a digest setting it cannot use, and a tar that fails
// half-way, each fail the run before anything goes up, with nothing of the kind left in the temporary folder.
TEST_F(BackupRunTest, AKindThatCouldNotBeEncryptedIsNotUploadedAndFailsTheRun) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string cause;
    };
    const auto real = std::make_shared<dev::SystemShellRunner>();
    const std::vector<Case> cases = {
        {"a digest openssl does not know",
         [] { Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(std::string("md4")), kFileCipherDigestKey); },
         fnd::localizedFormat("BACKUP_ENCRYPTION_FAILED", "Calendar")},
        {"tar killed after its first records",
         [&] {
             shell_->onCommandContaining("tar -cf", [real](const std::string& line) {
                 // What stands in for tar writes 30,000 bytes into its output and fails.
                 std::string cut = line;
                 cut.insert(cut.find("tar -cf"), "sh -c 'head -c 30000 /dev/zero; exit 2' ");
                 return real->run(cut);
             });
         },
         fnd::localizedFormat("BACKUP_PACKING_FAILED", "Calendar")},
    };
    choose({StockAppKind::Calendar});
    fEncryptBackupEnabled = true;
    manager_->setEncryptionKey("a password");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        fnd::Clock::shared().advance(10);
        testing::NotificationLog log({kBackupDoneNotification, kUpdateProgressTextNotification});
        runBackup();
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), kFileCipherDigestKey);

        EXPECT_EQ(runCause(), c.cause);
        EXPECT_TRUE(storage_->callsStartingWith("uploadFile:").empty());
        EXPECT_TRUE(manager_->backupSessions().empty());
        EXPECT_TRUE(fs::is_empty(LocalStorageHelper::storageFolder()));
        for (const auto& name : temporaryEntries()) EXPECT_FALSE(name.starts_with("CALENDAR")) << name;
        const auto entries = log.entries();
        EXPECT_EQ(std::count(entries.begin(), entries.end(), kBackupDoneNotification), 1);
        EXPECT_EQ(*(entries.end() - 2), "UPDATE_PROGRESS_TEXT:" + fnd::localizedString("CLOUD_UPLOAD_FAILED"));
    }
}

TEST_F(BackupRunTest, AKindIsSplitIntoPartsOfTheSettingsSize) {
    struct Case {
        size_t extraBytes;
        std::vector<uint64_t> fullParts; // MiB of every part but the last
    };
    const std::vector<Case> cases = {{0, {}}, {45 * kMiB, {20, 20}}};
    choose({StockAppKind::Calendar});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extraBytes);
        fnd::Clock::shared().advance(10); // a session date of its own
        const std::string big = "/var/mobile/Library/Calendar/big.bin";
        if (c.extraBytes) writeBytes(big, c.extraBytes);
        testing::NotificationLog log({kUpdateProgressTextNotification});
        auto session = runBackup();
        ASSERT_TRUE(session);
        const std::string folder = sessionFolder(*session);
        const auto index = linesOf(commandOutput("cat '" + folder + "/CALENDAR.idx'"));
        ASSERT_EQ(index.size(), c.fullParts.size() + 1);
        for (size_t i = 0; i < c.fullParts.size(); ++i) {
            EXPECT_EQ(index[i], partName(kCalendar, i));
            EXPECT_EQ(fs::file_size(folder + "/CALENDAR/" + index[i]), c.fullParts[i] * kMiB);
        }
        EXPECT_GT(fs::file_size(folder + "/CALENDAR/" + index.back()), 0u);
        EXPECT_LT(fs::file_size(folder + "/CALENDAR/" + index.back()), 20 * kMiB);
        const auto texts = log.entries();
        const bool counted = std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
            return text.ends_with(" [1 of " + std::to_string(index.size()) + " parts]");
        });
        EXPECT_EQ(counted, index.size() > 1);
        std::error_code ignored;
        fs::remove(big, ignored);
    }
    // The size in use is kept in the settings once it was missing.
    EXPECT_EQ(Supervisor::sharedSupervisor().lowLevelGetNumberPreferencesDataForKey(kSplitSizeInMegaBytes).asInteger(),
              20);
}

// Packing, encryption and the split run as one pipeline, so the temporary folder holds at most the kind's parts: a
// plain backup fits in 1.2 times its data, an encrypted one in that times the growth of the encrypted text, which
// is what the free-space gate asks for. The parts still join back into the kind's files.
TEST_F(BackupRunTest, TheTemporaryFolderHoldsOnlyTheKindsParts) {
    const std::string big = "/var/mobile/Library/Calendar/big.bin";
    commandOutput("head -c " + std::to_string(30 * kMiB) + " /dev/urandom > " + big);
    uintmax_t data = 0;
    for (const auto& entry : fs::recursive_directory_iterator("/var/mobile/Library/Calendar")) {
        if (entry.is_regular_file()) data += entry.file_size();
    }
    choose({StockAppKind::Calendar});
    const std::string tmp = Supervisor::sharedSupervisor().temporaryDirectory();
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        fEncryptBackupEnabled = encrypted;
        manager_->setEncryptionKey(encrypted ? std::optional<std::string>("a password") : std::nullopt);
        fnd::Clock::shared().advance(10);
        std::atomic<bool> done{false};
        std::atomic<uintmax_t> peak{0};
        std::thread sampler([&] {
            while (!done) {
                uintmax_t held = 0;
                std::error_code error;
                for (fs::recursive_directory_iterator it(tmp, error), end; !error && it != end; it.increment(error)) {
                    // A part may go between the two looks; its size then reads as -1 and counts for nothing.
                    std::error_code gone;
                    if (!it->is_regular_file(gone)) continue;
                    const uintmax_t size = it->file_size(gone);
                    if (!gone) held += size;
                }
                peak = std::max(peak.load(), held);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto session = runBackup();
        done = true;
        sampler.join();
        ASSERT_TRUE(session);
        const double growth = encrypted ? 4.0 / 3 * 65 / 64 : 1.0;
        EXPECT_GT(static_cast<double>(peak), 0.9 * growth * static_cast<double>(data)) << "the parts were seen";
        EXPECT_LE(static_cast<double>(peak), 1.2 * growth * static_cast<double>(data));
        const std::string joined = joinedParts(sessionFolder(*session), kCalendar, "/tmp/joined");
        ASSERT_FALSE(joined.empty());
        if (encrypted) {
            commandOutput(std::string("openssl enc -d -a -salt -aes-256-cbc -md md5 -pass pass:") +
                          kDefaultFileCipherPassphrase + " -in " + joined + " -out /tmp/plain && mv /tmp/plain " +
                          joined);
        }
        EXPECT_EQ(commandOutput("tar -xOf " + joined + " var/mobile/Library/Calendar/big.bin | cmp - " + big +
                                " && echo same"),
                  "same\n");
    }
    fs::remove(big);
}

TEST_F(BackupRunTest, ARefusedUploadFailsTheRunAndRemovesOnlyItsOwnSession) {
    choose({StockAppKind::Calendar});
    auto earlier = runBackup();
    ASSERT_TRUE(earlier);
    const std::string earlierHistory = historyFile(earlier->sessionDate());
    ASSERT_TRUE(fs::exists(earlierHistory));

    fnd::Clock::shared().advance(10); // a later session date
    storage_->refuseUploads = true;
    testing::NotificationLog log({kBackupDoneNotification, kUpdateProgressTextNotification});
    runBackup();

    // A refusal is not sent again: the step gives up on its kind at once.
    EXPECT_EQ(storage_->uploadAttempts, 1);
    const auto entries = log.entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), kBackupDoneNotification), 1);
    EXPECT_EQ(*(entries.end() - 2), "UPDATE_PROGRESS_TEXT:" + fnd::localizedString("CLOUD_UPLOAD_FAILED"));
    EXPECT_FALSE(runDone());

    const auto sessions = manager_->backupSessions().items();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.front()->isEqual(*earlier));
    std::vector<std::string> stored;
    for (const auto& entry : fs::directory_iterator(LocalStorageHelper::storageFolder())) {
        stored.push_back(entry.path().filename().string());
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{sessionFolderName(earlier->sessionDate()),
                                                 historyFileName(earlier->sessionDate())}));
    // The earlier session still reads back from its history file.
    auto history = manager_->retrieveBackupDataFromPath(earlierHistory);
    ASSERT_TRUE(history);
    auto decoded = std::dynamic_pointer_cast<DecodedSessionHistory>(history);
    ASSERT_TRUE(decoded && decoded->sessions().size() == 1);
    EXPECT_TRUE(decoded->sessions().front()->isEqual(*earlier));
}

TEST_F(BackupRunTest, TheHistoryFileComesLastAndARefusedOneTakesTheSessionsDataAway) {
    choose({StockAppKind::Calendar});
    storage_->refuseHistory = true;
    testing::NotificationLog log({kBackupDoneNotification, kUpdateProgressTextNotification});
    runBackup();

    const auto calls = storage_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "uploadBackupHistory") - calls.begin(),
              std::find(calls.begin(), calls.end(), "deleteBackupSession") - calls.begin() - 1)
        << "the history file is the last thing stored";
    EXPECT_EQ(storage_->callsStartingWith("uploadFile:"),
              (std::vector<std::string>{"CALENDAR.idx", "CALENDAR/CALENDAR-000"}));
    EXPECT_TRUE(manager_->backupSessions().empty());
    EXPECT_TRUE(fs::is_empty(LocalStorageHelper::storageFolder()));
    // The refusal's own words, as its answer carried them.
    EXPECT_EQ(runCause(), fnd::localizedFormat("BACKUP_STORAGE_FAILED", Supervisor::sharedSupervisor().storageEngineName(),
                                               RecordingLocalStorage::kRefusal));
    const auto entries = log.entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), kBackupDoneNotification), 1);
    EXPECT_EQ(*(entries.end() - 2), "UPDATE_PROGRESS_TEXT:" + fnd::localizedString("CLOUD_UPLOAD_FAILED"));
}

// Another process removes the earlier session from the folder while a run stores the next one. Once the run has
// ended, done or failed, the storage lists what the folder holds, not the list the start's load left it: the gone
// session is offered nowhere and is not the session on show.
TEST_F(BackupRunTest, ASessionRemovedFromTheFolderDuringARunIsNotOfferedAfterIt) {
    Supervisor::sharedSupervisor().setMaximumBackupToKeep(0);
    choose({StockAppKind::Calendar});
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a failed run" : "a run that is done");
        manager_->backupSessions().clear();
        manager_->setCurrentBackupSession(nullptr);
        fs::remove_all(LocalStorageHelper::storageFolder());
        storage_->flushCache();
        fnd::Clock::shared().advance(10);
        const auto earlier = runBackup();
        ASSERT_TRUE(earlier && runDone());
        // The list held as the program's start leaves it, after the load read the newest session back.
        std::thread([&] { storage_->loadMostRecentBackupSession(); }).join();
        ASSERT_EQ(storage_->existingFiles(), std::vector<std::string>{historyFileName(earlier->sessionDate())});

        fnd::Clock::shared().advance(10);
        storage_->refuseUploads = fails;
        storage_->onUpload = [&](const std::string&, const std::optional<std::string>&) {
            fs::remove(historyFile(earlier->sessionDate()));
            fs::remove_all(sessionFolder(*earlier));
        };
        const auto last = runBackup();
        storage_->onUpload = nullptr;
        storage_->refuseUploads = false;
        ASSERT_FALSE(fs::exists(historyFile(earlier->sessionDate())));

        std::vector<std::string> listed;
        for (const auto& session : manager_->backupSessions().items()) {
            listed.push_back(historyFileName(session->sessionDate()));
        }
        std::vector<std::string> onDisk;
        for (const auto& entry : fs::directory_iterator(LocalStorageHelper::storageFolder())) {
            if (isHistoryFileName(entry.path().filename().string())) onDisk.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(runDone(), !fails);
        EXPECT_EQ(onDisk.size(), fails ? 0u : 1u);
        EXPECT_EQ(listed, onDisk) << "the sessions offered are those the folder holds";
        EXPECT_EQ(storage_->existingFiles(), onDisk);
        const auto current = manager_->currentBackupSession();
        EXPECT_FALSE(current && current->isEqual(*earlier)) << "the gone session is not on show";
        if (!fails) {
            EXPECT_EQ(current, last);
        }
    }
}

// The session limit counts what the storage holds once the run has stored its session, not the list the start's
// load left: with two kept, A and B stored and B removed by another process during run C, A and C stay.
TEST_F(BackupRunTest, TheSessionLimitCountsWhatTheFolderHoldsAfterTheRun) {
    Supervisor::sharedSupervisor().setMaximumBackupToKeep(2);
    choose({StockAppKind::Calendar});
    fs::remove_all(LocalStorageHelper::storageFolder());
    storage_->flushCache();
    fnd::Clock::shared().advance(10);
    const auto a = runBackup();
    fnd::Clock::shared().advance(10);
    const auto b = runBackup();
    ASSERT_TRUE(a && b && runDone());
    std::thread([&] { storage_->loadMostRecentBackupSession(); }).join();

    fnd::Clock::shared().advance(10);
    storage_->onUpload = [&](const std::string&, const std::optional<std::string>&) {
        fs::remove(historyFile(b->sessionDate()));
        fs::remove_all(sessionFolder(*b));
    };
    const auto c = runBackup();
    storage_->onUpload = nullptr;
    ASSERT_TRUE(c && runDone());
    EXPECT_TRUE(fs::exists(historyFile(a->sessionDate()))) << "the earlier session is kept: only two were there";
    EXPECT_TRUE(fs::exists(historyFile(c->sessionDate())));
    EXPECT_EQ(storage_->existingFiles(),
              (std::vector<std::string>{historyFileName(a->sessionDate()), historyFileName(c->sessionDate())}));
}

// On a storage switched to for this run only (the stored one is another), a failed run's session goes as it does
// on the stored one: it is neither listed nor left on the storage, however the run failed.
TEST_F(BackupRunTest, AFailedRunOnAStorageSwitchedToForTheRunLeavesNoSessionBehind) {
    auto& supervisor = Supervisor::sharedSupervisor();
    supervisor.setStorageToDropbox();
    supervisor.persistStorageType();
    supervisor.setStorageToLocal();
    ASSERT_FALSE(supervisor.isStorageSameAsDefault());
    choose({StockAppKind::Calendar});
    const struct {
        const char* what;
        std::atomic<bool>& refusal;
    } cases[] = {{"a part refused", storage_->refuseUploads}, {"the history file refused", storage_->refuseHistory}};
    const std::string folder = LocalStorageHelper::storageFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fnd::Clock::shared().advance(10);
        c.refusal = true;
        runBackup();
        c.refusal = false;
        EXPECT_FALSE(runDone());
        EXPECT_TRUE(manager_->backupSessions().empty());
        EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
    }
    supervisor.persistStorageType();
}

TEST_F(BackupRunTest, ACancelBetweenPartsStopsTheRunAndLeavesNothingBehind) {
    choose({StockAppKind::Calendar, StockAppKind::Notes});
    const std::string big = "/var/mobile/Library/Calendar/big.bin";
    writeBytes(big, 45 * kMiB);
    storage_->onUpload = [](const std::string& path, const std::optional<std::string>&) {
        if (fnd::lastPathComponent(path) == "CALENDAR-000") {
            fnd::NotificationCenter::shared().post(kProgressCanceledNotification);
        }
    };
    testing::NotificationLog log({kBackupDoneNotification, kUpdateProgressTextNotification});
    runBackup();

    const auto uploads = storage_->callsStartingWith("uploadFile:");
    EXPECT_EQ(uploads, (std::vector<std::string>{"CALENDAR.idx", "CALENDAR/CALENDAR-000"}));
    EXPECT_EQ(storage_->callsStartingWith("createDirectoryForDate:"), std::vector<std::string>{kCalendar});
    EXPECT_TRUE(manager_->backupSessions().empty());
    EXPECT_TRUE(fs::is_empty(LocalStorageHelper::storageFolder()));
    const auto entries = log.entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), kBackupDoneNotification), 1);
    EXPECT_EQ(*(entries.end() - 2), "UPDATE_PROGRESS_TEXT:" + fnd::localizedString("OPERATION_CANCELED_MESSAGE"));
    EXPECT_EQ(std::find(entries.begin(), entries.end(), "UPDATE_PROGRESS_TEXT:" + fnd::localizedString("DONE_MESSAGE")), entries.end());
    EXPECT_EQ(temporaryEntries(), std::vector<std::string>{});
    std::error_code ignored;
    fs::remove(big, ignored);
}

TEST_F(BackupRunTest, AStorageThatWorksOnItsOwnThreadGetsEveryPart) {
    choose({StockAppKind::Calendar, StockAppKind::Notes});
    storage_->uploadOnOwnThread = true;
    testing::NotificationLog log({kBackupDoneNotification});
    auto session = runBackup();
    ASSERT_TRUE(session);
    for (const char* kind : {kCalendar, kNotes}) {
        EXPECT_TRUE(fs::exists(sessionFolder(*session) + "/" + kind + "/" + partName(kind, 0))) << kind;
    }
    EXPECT_EQ(log.entries(), std::vector<std::string>{kBackupDoneNotification});
}

// The whole run against a storage whose worker threads store the files while the run's threads wait, as the
// services' clients do: the run ends once, as it does on the local folder, whether the storage takes every file,
// refuses them, or the user cancels on the main queue while a part is on its way.
TEST_F(BackupRunTest, AStorageThatAnswersFromItsQueueEndsTheRunOnceWhateverItAnswers) {
    enum class Answer { Takes, Refuses, UserCancels };
    struct Case {
        Answer answer;
        const char* lastText;
    };
    const std::vector<Case> cases = {{Answer::Takes, "DONE_MESSAGE"},
                                     {Answer::Refuses, "CLOUD_UPLOAD_FAILED"},
                                     {Answer::UserCancels, "OPERATION_CANCELED_MESSAGE"}};
    choose({StockAppKind::Calendar, StockAppKind::Notes});
    storage_->answerFromQueue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastText);
        fnd::Clock::shared().advance(10); // a session date of its own
        Supervisor::sharedSupervisor().resetCancelStatus();
        storage_->refuseUploads = c.answer == Answer::Refuses;
        storage_->uploadAttempts = 0;
        storage_->onQueuedUpload = [&](const std::string& path) {
            if (c.answer == Answer::UserCancels && fnd::lastPathComponent(path) == "CALENDAR-000") {
                fnd::MainQueue::sync([] { fnd::NotificationCenter::shared().post(kProgressCanceledNotification); });
            }
        };
        testing::NotificationLog log({kBackupDoneNotification, kUpdateProgressTextNotification});
        auto session = runBackup();

        const auto entries = log.entries();
        EXPECT_EQ(std::count(entries.begin(), entries.end(), kBackupDoneNotification), 1);
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(*(entries.end() - 2), "UPDATE_PROGRESS_TEXT:" + fnd::localizedString(c.lastText));
        // Taken: two indexes and two parts; refused: the first kind's index, sent once (a refusal is not sent
        // again), and nothing after it.
        if (c.answer != Answer::UserCancels) {
            EXPECT_EQ(storage_->uploadAttempts, c.answer == Answer::Takes ? 4 : 1);
        }
        if (c.answer == Answer::Takes) {
            ASSERT_TRUE(session);
            EXPECT_TRUE(fs::exists(historyFile(session->sessionDate())));
            for (const char* kind : {kCalendar, kNotes}) {
                EXPECT_TRUE(fs::exists(sessionFolder(*session) + "/" + kind + ".idx")) << kind;
                EXPECT_TRUE(fs::exists(sessionFolder(*session) + "/" + kind + "/" + partName(kind, 0))) << kind;
            }
            fs::remove_all(LocalStorageHelper::storageFolder());
            fs::create_directories(LocalStorageHelper::storageFolder());
            manager_->backupSessions().clear();
        } else {
            EXPECT_TRUE(manager_->backupSessions().empty());
            EXPECT_TRUE(fs::is_empty(LocalStorageHelper::storageFolder()));
        }
        EXPECT_EQ(temporaryEntries(), std::vector<std::string>{});
    }
}

// A storage that answers nothing while the cancellation flag is set, or answers nothing at all: the cancelled run's
// clean-up comes after the flag is cleared and removes its session; a removal that got no answer is not taken for
// done, so the session stays recorded as in progress and the next start removes it.
TEST_F(BackupRunTest, ACancelledRunRemovesItsSessionAndARemovalWithoutAnswerIsTriedAgain) {
    choose({StockAppKind::Calendar});
    storage_->silentWhileCanceled = true;
    for (const bool silentStorage : {false, true}) {
        SCOPED_TRACE(silentStorage ? "a storage that never answers a removal" : "a storage silent while cancelled");
        fnd::Clock::shared().advance(10);
        Supervisor::sharedSupervisor().resetCancelStatus();
        storage_->silentDeletion = silentStorage;
        storage_->onUpload = [](const std::string& path, const std::optional<std::string>&) {
            if (fnd::lastPathComponent(path) == "CALENDAR-000") {
                fnd::NotificationCenter::shared().post(kProgressCanceledNotification);
            }
        };
        runBackup();
        storage_->onUpload = nullptr;

        EXPECT_EQ(lastResult_.ending, BackupRunResult::Ending::Canceled) << "the main screen tells a cancel by the run's outcome";
        EXPECT_TRUE(manager_->backupSessions().empty());
        EXPECT_EQ(Supervisor::sharedSupervisor().lowLevelKeyExists("BackupInProgress"), silentStorage);
        EXPECT_EQ(fs::is_empty(LocalStorageHelper::storageFolder()), !silentStorage);
    }
    // The next start, with a storage that answers again.
    Supervisor::sharedSupervisor().resetCancelStatus();
    storage_->silentDeletion = false;
    std::thread([&] { manager_->removeInterruptedBackupSession(); }).join();
    EXPECT_FALSE(Supervisor::sharedSupervisor().lowLevelKeyExists("BackupInProgress"));
    EXPECT_TRUE(fs::is_empty(LocalStorageHelper::storageFolder()));
}

// A cancel that comes once the session is whole on the storage stops nothing: the run keeps the session, ends done
// and says that it was asked to cancel too late; the flag is clear afterwards.
TEST_F(BackupRunTest, ACancelAfterTheSessionIsWholeKeepsItAndSaysSo) {
    choose({StockAppKind::Calendar});
    storage_->onRefreshFreeSpace = [] { fnd::NotificationCenter::shared().post(kProgressCanceledNotification); };
    const auto session = runBackup();
    storage_->onRefreshFreeSpace = nullptr;

    ASSERT_TRUE(session);
    EXPECT_EQ(lastResult_.ending, BackupRunResult::Ending::Done);
    EXPECT_TRUE(lastResult_.canceledWhenWhole);
    EXPECT_TRUE(fs::exists(historyFile(session->sessionDate())));
    EXPECT_FALSE(manager_->backupSessions().empty());
    EXPECT_FALSE(Supervisor::sharedSupervisor().isCanceled());
}

// Once a cancelled run is over the cancellation flag is clear: the screen hears of the cancel by the run's outcome,
// a storage that refuses loads while the flag is set (as the web storages do) serves the history load that follows,
// and the session on show is the last whole one.
TEST_F(BackupRunTest, ACancelledRunEndsWithTheFlagClearSoThatTheHistoryLoadsAgain) {
    choose({StockAppKind::Calendar});
    const auto earlier = runBackup();
    ASSERT_TRUE(earlier);
    EXPECT_NE(lastResult_.ending, BackupRunResult::Ending::Canceled);
    storage_->silentWhileCanceled = true;
    fnd::Clock::shared().advance(10);
    storage_->onUpload = [](const std::string& path, const std::optional<std::string>&) {
        if (fnd::lastPathComponent(path) == "CALENDAR-000") {
            fnd::NotificationCenter::shared().post(kProgressCanceledNotification);
        }
    };
    std::optional<bool> canceledAtTheEnd;
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kBackupDoneNotification,
        [&](const fnd::Notification&) { canceledAtTheEnd = Supervisor::sharedSupervisor().isCanceled(); });
    runBackup();
    fnd::NotificationCenter::shared().removeObserver(token);
    storage_->onUpload = nullptr;

    EXPECT_EQ(canceledAtTheEnd, std::optional<bool>(false));
    EXPECT_EQ(lastResult_.ending, BackupRunResult::Ending::Canceled);
    EXPECT_FALSE(Supervisor::sharedSupervisor().isCanceled());
    ASSERT_TRUE(manager_->currentBackupSession());
    EXPECT_TRUE(manager_->currentBackupSession()->isEqual(*earlier));
    bool loaded = false;
    std::thread([&] {
        loaded = askStorage(*storage_, [](StorageHelperProtocol& storage) { storage.loadMostRecentBackupSession(); })
                     .succeeded;
    }).join();
    EXPECT_TRUE(loaded);
    ASSERT_TRUE(storage_->existingFiles());
    EXPECT_EQ(*storage_->existingFiles(), std::vector<std::string>{historyFileName(earlier->sessionDate())});
}

// The run empties the restore lists and the new session fills them with its own packages; a failed run leaves them
// describing the session on show, as before it.
TEST_F(BackupRunTest, AFailedRunLeavesTheRestoreListsOfTheSessionOnShow) {
    choose({StockAppKind::Calendar});
    auto earlier = runBackup();
    ASSERT_TRUE(earlier);
    earlier->setRawData("Earlier\tcom.example.earlier\t1.0\tM\tTweaks\t\n");
    earlier->setNbPackages(1);
    manager_->changeCurrentBackupSessionTo(earlier);
    const auto namesOf = [](const auto& packages) {
        std::vector<std::string> names;
        for (const auto& package : packages) names.push_back(package->name());
        return names;
    };
    const std::vector<std::string> before = namesOf(manager_->oldPackages().items());
    ASSERT_FALSE(before.empty());

    fnd::Clock::shared().advance(10);
    storage_->refuseUploads = true;
    runBackup();
    EXPECT_FALSE(runDone());
    EXPECT_EQ(namesOf(manager_->oldPackages().items()), before);
    ASSERT_TRUE(manager_->currentBackupSession());
    EXPECT_TRUE(manager_->currentBackupSession()->isEqual(*earlier));
}

// A chosen file removed since the scan is neither stored nor listed by the session, so no restore offers it.
TEST_F(BackupRunTest, AChosenFileGoneSinceTheScanIsNotListedByTheSession) {
    const std::string preferences = "/var/mobile/Library/Preferences/";
    const std::string kept = preferences + "com.test.kept.plist";
    const std::string gone = preferences + "com.test.gone.plist";
    testing::writeFile(kept, kPlist);
    testing::writeFile(gone, kPlist);
    manager_->currentPreferencesFiles().replace(
        {chosenFile(preferences + "com.velmor.Cydia.plist"), chosenFile(kept), chosenFile(gone)});
    shell_->onCommandContaining("tar -uf", [&](const std::string& line) {
        // The scan saw it; it goes just before it is packed.
        if (line.find("com.test.kept.plist") != std::string::npos) fs::remove(gone);
        return dev::SystemShellRunner().run(line);
    });

    auto session = runBackup();
    ASSERT_TRUE(session);
    std::vector<std::string> listed;
    for (const auto& file : session->preferencesFileObjects()) listed.push_back(file->name());
    EXPECT_NE(std::find(listed.begin(), listed.end(), kept), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), gone), listed.end());
    fs::remove(kept);
}

TEST_F(BackupRunTest, HostileFileNamesAreArchivedAndRunNothing) {
    const std::string preferences = "/var/mobile/Library/Preferences/";
    const std::vector<std::string> hostile = {preferences + "a\"$(touch /tmp/pwned)\".plist",
                                              preferences + "b`touch /tmp/pwned`\\.plist",
                                              preferences + "line\nbreak.plist", preferences + "-option.plist"};
    std::vector<std::shared_ptr<PreferenceFile>> files;
    for (const auto& name : hostile) {
        testing::writeFile(name, kPlist);
        files.push_back(chosenFile(name));
    }
    files.push_back(chosenFile(preferences + "com.velmor.Cydia.plist"));
    files.push_back(chosenFile(preferences + "com.apple.weather.plist", false));
    manager_->currentPreferencesFiles().replace(files);
    const std::string springboard = "/var/mobile/Library/SpringBoard/x'$(touch /tmp/pwned)'.plist";
    testing::writeFile(springboard, kPlist);
    manager_->currentSpringBoardData().replace({chosenFile(springboard)});

    auto session = runBackup();
    ASSERT_TRUE(session);
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
    const std::string folder = sessionFolder(*session);
    const auto members = linesOf(commandOutput("tar --quoting-style=literal -tf '" +
                                               joinedParts(folder, kPreferences, "/tmp/preferences") + "'"));
    const std::vector<std::string> expected = {"var/mobile/Library/Preferences/com.velmor.Cydia.plist",
                                               hostile[0].substr(1), hostile[1].substr(1), "var/mobile/Library/"
                                               "Preferences/line", "break.plist", hostile[3].substr(1)};
    EXPECT_EQ(members, expected);
    EXPECT_TRUE(lists(commandOutput("tar --quoting-style=literal -tf '" +
                                    joinedParts(folder, kSpringBoard, "/tmp/springboard") + "'"),
                      springboard.substr(1)));
    // The value is escaped inside the command's own double quotes.
    const std::string tmp = Supervisor::sharedSupervisor().temporaryDirectory();
    EXPECT_EQ(shell_->commandsContaining("tar -uf \"" + tmp + "/Preferences.tbz\" \"" + preferences +
                                         "a\\\"\\$(touch /tmp/pwned)\\\".plist\"")
                  .size(),
              1u);
    for (const auto& name : hostile) fs::remove(name);
    fs::remove(springboard);
}

} // namespace

// What the storage folder holds, name by name with each file's bytes.
std::map<std::string, std::string> storedFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(LocalStorageHelper::storageFolder())) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().string()] = entry.is_regular_file() ? std::string(std::istreambuf_iterator<char>(in), {}) : "";
    }
    return files;
}

TEST_F(BackupRunTest, WithoutASessionOfItsOwnTheRunStoresNothingAndSaysWhy) {
    choose({StockAppKind::Calendar});
    auto earlier = runBackup();
    ASSERT_TRUE(earlier);
    const auto before = storedFiles();
    const size_t callsBefore = storage_->calls().size();

    // A password typed while the token settings are malformed: no token, so no session.
    fEncryptBackupEnabled = true;
    manager_->setEncryptionKey("a password");
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(std::string("zz")), kPasswordTokenKeyKey);
    fnd::Clock::shared().advance(10);
    testing::NotificationLog log({kBackupDoneNotification});
    runBackup();

    EXPECT_EQ(storage_->calls().size(), callsBefore) << "nothing asked of the storage";
    EXPECT_EQ(storedFiles(), before) << "the earlier session is untouched";
    const auto sessions = manager_->backupSessions().items();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.front()->isEqual(*earlier));
    EXPECT_FALSE(runDone());
    EXPECT_EQ(runCause(), fnd::localizedString("BACKUP_NO_SESSION"));
    EXPECT_EQ(log.entries(), std::vector<std::string>{kBackupDoneNotification});
}

// A real fault of the packing: a link planted where a part goes (never written through: the name is the program's
// own). It fails the run with its cause; the session's data goes again, and the rollover (one session kept) does not
// take the earlier session for a success. (A part cut short by another process once tar ends races the program's
// own part writer, which may still be writing it then: no test can time that.)
TEST_F(BackupRunTest, ACommandThatFailsFailsTheRunWithItsCauseAndKeepsTheEarlierSession) {
    const std::string tmp = Supervisor::sharedSupervisor().temporaryDirectory();
    const auto real = std::make_shared<dev::SystemShellRunner>();
    struct Case {
        const char* name;
        const char* command;
        std::function<void()> before;
        std::function<void()> after;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a link where the first part goes", "tar -cf",
         [&] { fs::create_symlink("/dev/full", tmp + "/CALENDAR-000"); }, [] {},
         fnd::localizedFormat("BACKUP_PACKING_FAILED", "Calendar")},
    };
    choose({StockAppKind::Calendar});
    Supervisor::sharedSupervisor().setMaximumBackupToKeep(1);
    auto earlier = runBackup();
    ASSERT_TRUE(earlier);
    std::atomic<const Case*> current{nullptr};
    shell_->onCommandContaining("Calendar", [&](const std::string& line) {
        const Case* c = current.load();
        const bool ours = c && line.find(c->command) != std::string::npos;
        if (ours) c->before();
        const int status = real->run(line);
        if (ours) c->after();
        return status;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = storedFiles();
        current = &c;
        fnd::Clock::shared().advance(10);
        testing::NotificationLog log({kBackupDoneNotification, kUpdateProgressTextNotification});
        runBackup();
        current = nullptr;
        std::error_code ignored;
        fs::remove(tmp + "/CALENDAR-000", ignored);

        EXPECT_EQ(runCause(), c.cause);
        EXPECT_EQ(storedFiles(), before) << "nothing of the failed session stays, the earlier one is whole";
        EXPECT_TRUE(storage_->callsStartingWith("uploadFile:CALENDAR/").size() <= 1);
        const auto sessions = manager_->backupSessions().items();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_TRUE(sessions.front()->isEqual(*earlier));
        const auto entries = log.entries();
        EXPECT_EQ(std::count(entries.begin(), entries.end(), kBackupDoneNotification), 1);
        EXPECT_EQ(*(entries.end() - 2), "UPDATE_PROGRESS_TEXT:" + fnd::localizedString("CLOUD_UPLOAD_FAILED"));
    }
    Supervisor::sharedSupervisor().setMaximumBackupToKeep(0);
}

// A step that throws stopped half-way: the run fails with the kind named, and no step after it starts.
TEST_F(BackupRunTest, AStepThatThrowsFailsTheRunAndNoStepRunsAfterIt) {
    choose({StockAppKind::Calendar, StockAppKind::Notes});
    shell_->onCommandContaining("\"/var/mobile/Library/Calendar\"",
                                [](const std::string&) -> int { throw std::runtime_error("out of memory"); });

    runBackup();

    EXPECT_TRUE(manager_->backupSessions().empty());
    EXPECT_FALSE(runDone());
    EXPECT_EQ(runCause(), fnd::localizedFormat("BACKUP_PACKING_FAILED", "Calendar"));
    const auto folders = storage_->callsStartingWith("createDirectoryForDate:");
    EXPECT_EQ(std::count(folders.begin(), folders.end(), kNotes), 0) << "the kinds after the failed one do not start";
    EXPECT_TRUE(fs::is_empty(LocalStorageHelper::storageFolder()));
}

// A refused upload ends the run at once: the kinds after it are neither packed nor sent, and the cause is the
// storage's own words.
TEST_F(BackupRunTest, TheRunStopsAtTheFirstRefusedUploadAndSaysWhatTheStorageSaid) {
    choose({StockAppKind::Calendar, StockAppKind::Notes, StockAppKind::Safari});
    storage_->refuseUploads = true;

    runBackup();

    EXPECT_EQ(storage_->callsStartingWith("uploadFile:"), std::vector<std::string>{"CALENDAR.idx"});
    EXPECT_EQ(storage_->callsStartingWith("createDirectoryForDate:"), std::vector<std::string>{kCalendar});
    EXPECT_TRUE(manager_->backupSessions().empty());
    ASSERT_TRUE(runCause());
    EXPECT_NE(runCause()->find(Supervisor::sharedSupervisor().storageEngineName()), std::string::npos);
}

// The run's end names the storage's cause as the failed upload's answer carries it, whatever texts the storage holds
// besides, and hands over the kind it failed at; a run that failed on the storage says so.
TEST_F(BackupRunTest, AFailedUploadEndsTheRunWithTheCauseOfItsAnswer) {
    const std::string name = Supervisor::sharedSupervisor().storageEngineName();
    struct Case {
        const char* name;
        StorageFailure failure;
        std::string cause;
    };
    const Case cases[] = {
        {"password wrong", StorageFailure::of(StorageFailureCause::SignInRefused, "Sign in again", "530 Login incorrect"),
         fnd::localizedFormat("BACKUP_WRONG_PASSWORD", name)},
        {"storage full", StorageFailure::of(StorageFailureCause::StorageFull, "No room", "552 quota exceeded"),
         fnd::localizedFormat("BACKUP_STORAGE_FULL", name)},
        {"server lost", StorageFailure::of(StorageFailureCause::NotAnswering, ""),
         fnd::localizedFormat("BACKUP_STORAGE_NOT_ANSWERING", name)},
        {"request refused", StorageFailure::of(StorageFailureCause::Refused, "The server refused a request."),
         fnd::localizedFormat("BACKUP_STORAGE_FAILED", name, "The server refused a request.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fnd::Clock::shared().advance(10);
        choose({StockAppKind::Calendar});
        storage_->uploadFailure = c.failure;
        runBackup();

        EXPECT_EQ(lastResult_.ending, BackupRunResult::Ending::Failed);
        EXPECT_EQ(lastResult_.cause, c.cause);
        EXPECT_TRUE(lastResult_.onStorage);
        EXPECT_EQ(lastResult_.kind, archive_layout::kindLabel(kCalendar));
        EXPECT_TRUE(manager_->backupSessions().empty());
    }
}

// A storage that stops answering as a kind's folder is made ends the run there, with that cause: the kinds after it
// are not asked for folders of their own, each through the whole repeat rule again.
TEST_F(BackupRunTest, AKindsFolderTheStorageDidNotAnswerForEndsTheRun) {
    choose({StockAppKind::Calendar, StockAppKind::Notes});
    storage_->folderFailure = StorageFailure::of(StorageFailureCause::NotAnswering, "");
    runBackup();
    storage_->folderFailure.reset();

    EXPECT_EQ(lastResult_.ending, BackupRunResult::Ending::Failed);
    EXPECT_EQ(lastResult_.cause,
              fnd::localizedFormat("BACKUP_STORAGE_NOT_ANSWERING", Supervisor::sharedSupervisor().storageEngineName()));
    EXPECT_TRUE(lastResult_.onStorage);
    EXPECT_EQ(storage_->callsStartingWith("createDirectoryForDate:").size(), 1u) << "no kind after the first is asked";
    EXPECT_TRUE(storage_->callsStartingWith("uploadFile:").empty());
    EXPECT_TRUE(manager_->backupSessions().empty());
}

// A load that ends while a backup ends (the start's, a reload of another screen) keeps its warning to itself: the
// run's end names the run's own cause.
TEST_F(BackupRunTest, ALoadDuringTheRunsEndDoesNotChangeItsCause) {
    choose({StockAppKind::Calendar});
    storage_->uploadFailure = StorageFailure::of(StorageFailureCause::StorageFull, "No room");
    std::optional<std::string> loadWarning;
    storage_->onUpload = [&](const std::string&, const std::optional<std::string>&) {
        // The load's end on a thread of its own, as the screen's loads run: it finds no previous backup.
        std::thread([&] {
            fAutoScanPkgEnabled = true;
            const bool initial = manager_->fInitialState();
            manager_->setFInitialState(true);
            manager_->processLoadedPackages();
            manager_->setFInitialState(initial);
            loadWarning = manager_->errorMsg();
        }).join();
    };
    runBackup();
    storage_->onUpload = nullptr;

    ASSERT_TRUE(loadWarning) << "the load found something to warn of";
    EXPECT_EQ(runCause(), fnd::localizedFormat("BACKUP_STORAGE_FULL", Supervisor::sharedSupervisor().storageEngineName()));
    EXPECT_EQ(manager_->errorMsg(), loadWarning) << "the load's warning is the load's own";
}

// The store's outcome posted by another thread (an upload of a session asked for elsewhere) is not this run's.
TEST_F(BackupRunTest, AStoreOutcomePostedByAnotherThreadDoesNotDecideTheRun) {
    choose({StockAppKind::Calendar});
    storage_->refuseUploads = true;
    storage_->onUpload = [](const std::string&, const std::optional<std::string>&) {
        // The step's thread is not the run's.
        fnd::NotificationCenter::shared().post(kBackupSucceededNotification);
    };

    runBackup();

    EXPECT_TRUE(manager_->backupSessions().empty()) << "the refused upload fails the run";
    EXPECT_FALSE(runDone());
}

// The program killed (SIGKILL) while it stores a session, then started again: the half session is never listed, the
// start's load removes it without waiting for it, the next backup succeeds, and the earlier session still joins back
// into its files.
constexpr char kKilledRunVariable[] = "TESSALY_KILLED_BACKUP_RUN";

TEST_F(BackupRunTest, DISABLED_KilledWhileStoringTheNotes) {
    if (!std::getenv(kKilledRunVariable)) GTEST_SKIP();
    choose({StockAppKind::Calendar, StockAppKind::Notes});
    ASSERT_TRUE(runBackup());
    fnd::Clock::shared().advance(10);
    storage_->onUpload = [](const std::string& path, const std::optional<std::string>&) {
        if (fnd::lastPathComponent(path) == "NOTES-000") ::raise(SIGKILL);
    };
    runBackup();
}

TEST_F(BackupRunTest, AProgramKilledMidBackupLeavesNoSessionToOfferAndTheNextBackupCleansUp) {
    ASSERT_TRUE(childWasKilled(std::string(kKilledRunVariable) + "=1", "BackupRunTest.DISABLED_KilledWhileStoringTheNotes"));

    // What the child left: two session folders, one history file.
    std::vector<std::string> folders;
    std::vector<std::string> histories;
    for (const auto& entry : fs::directory_iterator(LocalStorageHelper::storageFolder())) {
        (entry.is_directory() ? folders : histories).push_back(entry.path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    ASSERT_EQ(folders.size(), 2u);
    ASSERT_EQ(histories.size(), 1u);
    ASSERT_TRUE(fs::exists(LocalStorageHelper::storageFolder() + "/" + folders[1] + "/CALENDAR/CALENDAR-000"));
    const std::string earlierCalendar = joinedParts(LocalStorageHelper::storageFolder() + "/" + folders[0], kCalendar,
                                                    "/tmp/earlier-calendar");
    const std::string earlierBytes = commandOutput("cat '" + earlierCalendar + "'");

    // Started again: the settings as the child left them, and the main screen's load on a worker, as at a start.
    takeSettingsLeftOnTheDevice();
    ASSERT_TRUE(Supervisor::sharedSupervisor().lowLevelKeyExists("BackupInProgress"));
    fAutoScanPkgEnabled = true;
    std::thread([&] { manager_->loadPackages(); }).join();
    fAutoScanPkgEnabled = false;
    ASSERT_TRUE(storage_->existingFiles());
    EXPECT_EQ(*storage_->existingFiles(), histories) << "only the whole session is offered";
    const auto offered = manager_->backupSessions().items();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(historyFileName(offered.front()->sessionDate()), histories.front());
    // The clean-up runs on its own worker: the load did not wait for it.
    EXPECT_TRUE(fnd::MainQueue::runUntil(
        [] { return !Supervisor::sharedSupervisor().lowLevelKeyExists("BackupInProgress"); }, 60, 300));
    EXPECT_FALSE(fs::exists(LocalStorageHelper::storageFolder() + "/" + folders[1])) << "the half session is gone";
    EXPECT_EQ(storage_->callsStartingWith("deleteBackupSession").size(), 1u);

    choose({StockAppKind::Calendar, StockAppKind::Notes});
    Supervisor::sharedSupervisor().setMaximumBackupToKeep(0);
    fnd::Clock::shared().advance(60); // later than the child's sessions
    auto next = runBackup();
    ASSERT_TRUE(next);
    EXPECT_TRUE(runDone());
    EXPECT_TRUE(fs::exists(historyFile(next->sessionDate())));
    EXPECT_EQ(commandOutput("cat '" + joinedParts(LocalStorageHelper::storageFolder() + "/" + folders[0], kCalendar,
                                                  "/tmp/earlier-again") + "'"),
              earlierBytes);
    EXPECT_TRUE(lists(listing(earlierCalendar), "var/mobile/Library/Calendar/Calendar.sqlitedb"));
    EXPECT_FALSE(Supervisor::sharedSupervisor().lowLevelKeyExists("BackupInProgress"));
}

} // namespace tessaly::backup_testing
