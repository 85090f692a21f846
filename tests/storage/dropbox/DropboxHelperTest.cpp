// What only the Dropbox backend does: sign-in and sign-out, the folder set-up and migration, chunked uploads with
// failing chunks, each upload answered by its own events, repeats of what may pass later only, cancellation of
// transfers, and a history listing that fails.
#include "DropboxTestAccount.h"
#include "CancelDuringCall.h"
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"

#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "core/Alerts.h"
#include "core/Supervisor.h"
#include "fnd/settings/Keychain.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/StorageLayout.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <set>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Optional;

namespace tessaly::testing {
namespace {

constexpr uint64_t kTestChunk = 64 * 1024;

class DropboxHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        fake_ = startDropboxFake();
    }
    void TearDown() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
    }

    // Runs an operation on a worker with a recorder registered there, on the virtual clock: waits between repeats
    // take no real time.
    std::shared_ptr<StorageCallRecorder> callWithVirtualTime(StorageHelperProtocol& backend,
                                                             const std::function<void()>& operation) {
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
        auto recorder = StorageCallRecorder::make();
        std::atomic<bool> done{false};
        std::thread worker([&] {
            recorder->registerOn(backend);
            operation();
            done = true;
        });
        fnd::MainQueue::runUntil([&] { return done.load(); }, 3600, 60);
        worker.join();
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
        return recorder;
    }

    std::string sessionPath(const std::string& name) const {
        return deviceFolderPath() + "/" + sessionFolderName(session(1)) + "/" + name;
    }

    std::unique_ptr<DropboxServiceFake> fake_;
};

TEST_F(DropboxHelperTest, SignInThroughTheHookLinksAndSignOutForgetsItWithoutLoggingSecrets) {
    ::testing::internal::CaptureStderr();
    DropboxHelper::unlink();
    auto helper = makeDropboxBackend();
    EXPECT_FALSE(helper->isLoggedIn());
    // A return that answers no sign-in of ours links nothing.
    DropboxSession::sharedSession()->handleOpenURL(std::string("db-") + kTestAppKey +
                                                   "://1/connect?oauth_token=forged&oauth_token_secret=x&state=1");
    EXPECT_FALSE(helper->isLoggedIn());

    helper->connect();
    ASSERT_TRUE(helper->isLoggedIn());
    EXPECT_TRUE(fnd::Keychain::shared().read(kDropboxLinkedUserItem).has_value());
    auto screen = StorageCallRecorder::make();
    screen->registerOn(*helper);
    helper->loginControllerDidLogin();
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return screen->successCount() == 1; }));
    EXPECT_EQ(helper->accountName(), "Test User");
    // The device's folder comes with its first backup, not with the sign-in.
    EXPECT_FALSE(fake_->isFolder(deviceFolderPath()));

    helper->disconnect();
    EXPECT_FALSE(helper->isLoggedIn());
    EXPECT_FALSE(fnd::Keychain::shared().read(kDropboxLinkedUserItem).has_value());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Disconnected!"));
    for (const char* secret : {kTestToken, kTestTokenSecret, kTestAppSecret}) EXPECT_THAT(log, Not(HasSubstr(secret)));
}

TEST_F(DropboxHelperTest, OnlyARefusedAccountIsUnlinkedAndEitherIsToldInPlainWords) {
    struct Case {
        int status;
        bool linked;
        const char* plain;
    };
    // A refused request (403) says nothing of the sign-in: signing in again would not change it.
    const Case cases[] = {{403, true, "refused a request"}, {401, false, "refused the sign-in"}};
    for (const Case& item : cases) {
        SCOPED_TRACE(item.status);
        ::testing::internal::CaptureStderr();
        fake_->api().injectStatus("GET", "/1/account/info", item.status);
        auto helper = makeDropboxBackend();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(helper->isLoggedIn(), item.linked);
        EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr(item.plain));
        EXPECT_THAT(helper->errorMessage().value_or(""), Not(HasSubstr("responseStatusCode")));
        EXPECT_THAT(log, HasSubstr("responseStatusCode: " + std::to_string(item.status)));
        fake_->api().clearFaults();
    }
}

TEST_F(DropboxHelperTest, RenamesTheFolderOfTheDeviceIdentifierUnlessBothExist) {
    const std::string uidFolder = "/Tessaly/" + Supervisor::sharedSupervisor().deviceUID();
    for (const bool bothExist : {false, true}) {
        SCOPED_TRACE(bothExist);
        fake_ = startDropboxFake();
        fake_->putFile(uidFolder + "/2016-01-01_10~00~00.tessarc", "old");
        if (bothExist) fake_->putFile(deviceFolderPath() + "/2017-01-01_10~00~00.tessarc", "new");
        auto helper = makeDropboxBackend();
        EXPECT_EQ(fake_->exists(uidFolder), bothExist);
        EXPECT_TRUE(fake_->isFolder(deviceFolderPath()));
        const auto devices = helper->availableDeviceBackups();
        EXPECT_EQ(std::count(devices.begin(), devices.end(), Supervisor::sharedSupervisor().deviceUID()), bothExist ? 1 : 0);
        EXPECT_EQ(fake_->fileContents(deviceFolderPath() + "/2016-01-01_10~00~00.tessarc").has_value(), !bothExist);
    }
}

TEST_F(DropboxHelperTest, ChunkedUploadRetriesAFailingChunkAndFailsForGoodWithoutStoringAPart) {
    auto helper = makeDropboxBackend();
    helper->setChunkSizeForTesting(kTestChunk);
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    const std::string first(kTestChunk * 5 / 2, 'a');
    writeFile(temporary + "/PHOTOS-000", first);
    // The second chunk fails once: it goes again and the part is whole.
    fake_->content().injectStatus("PUT", "/1/chunked_upload", 500, 1, 1);
    auto stored = callWithVirtualTime(*helper, [&] { helper->uploadFile(temporary + "/PHOTOS-000", session(1), {}); });
    EXPECT_EQ(stored->successCount(), 1u);
    EXPECT_EQ(fake_->fileContents(sessionPath("PHOTOS-000")), first);
    EXPECT_EQ(fake_->content().countSeen("PUT", "/1/chunked_upload"), 4u);
    EXPECT_FALSE(fs::exists(temporary + "/PHOTOS-000"));

    // Failing for good: the upload fails once, nothing is stored under the part's name, the first part is whole.
    writeFile(temporary + "/PHOTOS-001", std::string(kTestChunk * 5 / 2, 'b'));
    fake_->content().injectStatus("PUT", "/1/chunked_upload", 503, -1, 1);
    auto failed = callWithVirtualTime(*helper, [&] { helper->uploadFile(temporary + "/PHOTOS-001", session(1), {}); });
    EXPECT_EQ(failed->failureCount(), 1u);
    EXPECT_EQ(failed->successCount(), 0u);
    EXPECT_TRUE(helper->hasError());
    EXPECT_FALSE(fake_->exists(sessionPath("PHOTOS-001")));
    EXPECT_EQ(fake_->fileContents(sessionPath("PHOTOS-000")), first);
}

TEST_F(DropboxHelperTest, UploadsGoInChunksOfTenMebibytesEachNamedInTheProgressText) {
    auto helper = makeDropboxBackend();
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    constexpr uint64_t kMiB = 1048576;
    struct Case {
        const char* name;
        uint64_t size;
        std::vector<uint64_t> chunks;
        std::vector<std::string> texts; // the chunk texts' ends
    };
    const Case cases[] = {
        {"PHOTOS-000", 25 * kMiB, {10 * kMiB, 10 * kMiB, 5 * kMiB}, {"3 chunks of ~10Mb [1/3]", "3 chunks of ~10Mb [2/3]",
                                                                     "3 chunks of ~10Mb [3/3]"}},
        {"PHOTOS-001", 10 * kMiB, {10 * kMiB}, {}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::set<std::string> texts;
        const auto token = fnd::NotificationCenter::shared().addObserver(
            kUpdateProgressTextNotification, [&](const fnd::Notification& note) {
                const std::string text = std::any_cast<std::string>(note.object);
                if (const size_t line = text.rfind('\n'); line != std::string::npos) texts.insert(text.substr(line + 1));
            });
        const std::string bytes(item.size, 'p');
        writeFile(temporary + "/" + item.name, bytes);
        const size_t before = fake_->takenChunkSizes().size();
        auto stored = callWithVirtualTime(*helper, [&] { helper->uploadFile(temporary + "/" + item.name, session(1), {}); });
        fnd::NotificationCenter::shared().removeObserver(token);
        EXPECT_EQ(stored->successCount(), 1u);
        EXPECT_TRUE(fake_->fileContents(sessionPath(item.name)) == bytes);
        const auto taken = fake_->takenChunkSizes();
        EXPECT_EQ(std::vector<uint64_t>(taken.begin() + static_cast<std::ptrdiff_t>(before), taken.end()), item.chunks);
        EXPECT_EQ(texts, std::set<std::string>(item.texts.begin(), item.texts.end()));
    }
}

TEST_F(DropboxHelperTest, AChunkWhoseAnswerWasLostGoesOnFromTheOffsetTheServiceHolds) {
    auto helper = makeDropboxBackend();
    helper->setChunkSizeForTesting(kTestChunk);
    fake_->setChunkSize(kTestChunk);
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    std::string bytes;
    for (uint64_t index = 0; index < kTestChunk * 5 / 2; ++index) bytes += static_cast<char>('a' + index % 26);
    writeFile(temporary + "/NOTES-000", bytes);
    // The second chunk arrives, but its answer does not: the repeat is told the service already has it.
    fake_->failChunksAt(kTestChunk, 503, 1, true);
    auto stored = callWithVirtualTime(*helper, [&] { helper->uploadFile(temporary + "/NOTES-000", session(1), {}); });
    EXPECT_EQ(stored->successCount(), 1u);
    EXPECT_TRUE(fake_->fileContents(sessionPath("NOTES-000")) == bytes);
    EXPECT_THAT(fake_->takenChunkSizes(), ::testing::ElementsAre(kTestChunk, kTestChunk, kTestChunk / 2));
    EXPECT_EQ(fake_->content().countSeen("PUT", "/1/chunked_upload"), 4u);
}

TEST_F(DropboxHelperTest, AChunkAnswerWithoutItsOffsetFailsTheUploadInsteadOfSendingItFromTheStartAgain) {
    auto helper = makeDropboxBackend();
    helper->setChunkSizeForTesting(kTestChunk);
    fake_->setChunkSize(kTestChunk);
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    const std::string local = temporary + "/PHOTOS-002";
    writeFile(local, std::string(kTestChunk * 5 / 2, 'p'));
    fake_->answerChunksWithoutOffset(1);
    auto sent = callWithVirtualTime(*helper, [&] { helper->uploadFile(local, session(1), {}); });
    EXPECT_EQ(sent->failureCount(), 1u);
    EXPECT_EQ(sent->successCount(), 0u);
    EXPECT_FALSE(fake_->exists(sessionPath("PHOTOS-002")));
    // Nothing more was sent on an answer that says nothing of where the upload stands.
    EXPECT_EQ(fake_->content().countSeen("PUT", "/1/chunked_upload"), 1u);
    fs::remove(local);
}

// An upload given up on (no word of it for the silence limit) answers no later upload: the next upload of the same
// part is answered by its own chunks and commit, never by the late answers of the one given up on.
TEST_F(DropboxHelperTest, TheLateAnswerOfAnUploadGivenUpOnIsNotTheAnswerOfTheNextUploadOfThatPart) {
    auto helper = makeDropboxBackend();
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES-000";
    writeFile(local, "first");
    // The service holds the first upload's chunk a few seconds, past the silence limit on the virtual clock.
    fake_->content().injectStall("PUT", "/1/chunked_upload", 3);
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    auto first = StorageCallRecorder::make();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        first->registerOn(*helper);
        helper->uploadFile(local, session(1), {});
        done = true;
    });
    // The upload hears nothing of itself while the clock moves on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        fnd::Clock::shared().advance(60);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    fnd::MainQueue::reset();
    fnd::Clock::useRealClock();
    ASSERT_EQ(first->failureCount(), 1u);
    ASSERT_EQ(first->lastFailure()->cause, StorageFailureCause::NotAnswering);

    // The part is written and sent again while the first chunk is held; the new chunk is held longer, so the late
    // answer of the first comes while the new upload runs.
    writeFile(local, "second");
    fake_->content().injectStall("PUT", "/1/chunked_upload", 6);
    const auto second = StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadFile(local, session(1), {}); });
    EXPECT_EQ(second->successCount(), 1u) << second->lastFailureText().value_or("");
    EXPECT_EQ(fake_->fileContents(sessionPath("NOTES-000")), "second");
}

TEST_F(DropboxHelperTest, ABackupAfterThisDevicesFolderWasRenamedAwayOrDeletedLandsInThisDevicesOwnFolder) {
    struct Change {
        const char* what;
        std::function<void(DropboxHelper&)> change;
    };
    const std::string device = Supervisor::sharedSupervisor().deviceName();
    const Change changes[] = {
        {"renamed away", [&](DropboxHelper& helper) { helper.moveFromPath(device, "Old iPhone"); }},
        {"deleted", [&](DropboxHelper& helper) { helper.deleteBackupForDeviceId(device); }},
    };
    int number = 0;
    for (const Change& item : changes) {
        SCOPED_TRACE(item.what);
        fake_->putFile(deviceFolderPath() + "/" + historyFileName(session(++number)), "earlier");
        auto helper = makeDropboxBackend();
        onWorker([&] { helper->loadMostRecentBackupSession(); });
        EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { item.change(*helper); })->successCount(), 1u);
        // No flush between: the next load lists this device's history anew, which holds nothing now.
        EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadMostRecentBackupSession(); })
                      ->successCount(),
                  0u);
        EXPECT_THAT(helper->existingFiles(), Optional(::testing::IsEmpty()));
        const fnd::Date date = session(++number);
        EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadBackupHistory("new", date); })
                      ->successCount(),
                  1u);
        EXPECT_EQ(fake_->fileContents(deviceFolderPath() + "/" + historyFileName(date)), "new");
        EXPECT_THAT(helper->existingFiles(), Optional(ElementsAre(historyFileName(date))));
    }
}

TEST_F(DropboxHelperTest, RepeatsOnlyFailuresThatMayPassLater) {
    auto helper = makeDropboxBackend();
    fake_->api().injectStatus("POST", "/1/fileops/create_folder", 503, 1);
    auto repeated = callWithVirtualTime(*helper, [&] { helper->createDirectoryDated(session(1)); });
    EXPECT_EQ(repeated->successCount(), 1u);
    EXPECT_TRUE(fake_->isFolder(deviceFolderPath() + "/" + sessionFolderName(session(1))));

    // A file where a folder is asked for, or a refused request, gets the same answer again: asked once.
    fake_->putFile(sessionPath("DEBS"), "a file");
    fake_->api().clearSeen();
    auto refused = callWithVirtualTime(*helper, [&] { helper->createDirectoryForDate("DEBS", session(1)); });
    EXPECT_EQ(refused->failureCount(), 1u);
    EXPECT_EQ(fake_->api().countSeen("POST", "/1/fileops/create_folder"), 1u);
    fake_->api().injectStatus("POST", "/1/fileops/create_folder", 400, 1);
    auto badRequest = callWithVirtualTime(*helper, [&] { helper->createDirectoryForDate("NOTES", session(1)); });
    EXPECT_EQ(badRequest->failureCount(), 1u);
    EXPECT_EQ(fake_->api().countSeen("POST", "/1/fileops/create_folder"), 2u);
}

TEST_F(DropboxHelperTest, CancellingEndsUploadsAndDownloadsWithTheirFailureAndNothingHalfWritten) {
    auto helper = makeDropboxBackend();
    helper->setChunkSizeForTesting(kTestChunk);
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    fake_->putFile(sessionPath("NOTES-000"), std::string(1000, 'n'));
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    writeFile(temporary + "/CHAT-000", std::string(kTestChunk * 3, 'c'));
    fake_->content().injectStall("PUT", "/1/chunked_upload", 60);
    fake_->content().injectStall("GET", "/1/files/dropbox", 60);

    const std::vector<std::function<void()>> transfers = {
        [&] { helper->uploadFile(temporary + "/CHAT-000", session(1), {}); },
        [&] { helper->loadFile("NOTES-000", session(1), {}); },
    };
    for (const auto& transfer : transfers) {
        Supervisor::sharedSupervisor().resetCancelStatus();
        // The flag alone: the chunk loop and the transfer's progress must see it.
        const auto call = cancelDuringCall(*helper, transfer, std::chrono::milliseconds(500), false);
        EXPECT_LT(call.took, std::chrono::seconds(10));
        // The caller hears how it ended: a cancel is no success, and silence would be read as one.
        EXPECT_EQ(call.recorder->failureCount(), 1u);
        EXPECT_EQ(call.recorder->answerCount(), 1u);
    }
    EXPECT_FALSE(fake_->exists(sessionPath("CHAT-000")));
    EXPECT_FALSE(fs::exists(temporary + "/NOTES-000"));
    for (const auto& entry : fs::directory_iterator(temporary)) {
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("NOTES-000")));
    }
}

TEST_F(DropboxHelperTest, ACancelBetweenTwoTriesEndsTheOperationWithOneFailureAndNoAlert) {
    auto helper = makeDropboxBackend();
    fake_->api().injectStatus("POST", "/1/fileops/create_folder", 503, -1);
    auto held = std::make_shared<HeldAlerts>();
    // The first try fails, and the operation waits 5 s for the next: the cancel comes during the wait.
    const auto call = cancelDuringCall(
        *helper,
        [&] {
            HoldAlerts hold(held);
            helper->createDirectoryDated(session(1));
        },
        std::chrono::milliseconds(1500), false);
    EXPECT_LT(call.took, std::chrono::seconds(4));
    EXPECT_EQ(call.recorder->failureCount(), 1u);
    EXPECT_EQ(call.recorder->answerCount(), 1u);
    EXPECT_TRUE(held->empty());
    EXPECT_EQ(fake_->api().countSeen("POST", "/1/fileops/create_folder"), 1u);
}

TEST_F(DropboxHelperTest, AHistoryListingThatFailsLeavesTheListAsItWas) {
    const std::string stored = historyFileName(session(1));
    fake_->putFile(deviceFolderPath() + "/" + stored, "history");
    auto helper = makeDropboxBackend();
    StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadDefaultBackupDetails(); });
    ASSERT_THAT(helper->existingFiles(), ::testing::Optional(::testing::ElementsAre(stored)));

    // A listing the service refuses says nothing of the history files: they are not taken for none.
    fake_->api().injectStatus("GET", "/1/metadata/dropbox", 500);
    StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadDefaultBackupDetails(); });
    EXPECT_THAT(helper->existingFiles(), ::testing::Optional(::testing::ElementsAre(stored)));
    // The next listing that gets through replaces it.
    const std::string newer = historyFileName(session(2));
    fake_->putFile(deviceFolderPath() + "/" + newer, "history");
    StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadDefaultBackupDetails(); });
    EXPECT_THAT(helper->existingFiles(), ::testing::Optional(::testing::ElementsAre(stored, newer)));
}

TEST_F(DropboxHelperTest, AnswersFromTheStoragePathSetting) {
    struct Case {
        std::optional<std::string> setting;
        std::string mainDirectory;
    };
    const Case cases[] = {{std::nullopt, "/Tessaly"}, {"Backups/Tessaly", "/Backups/Tessaly"}, {"/Other", "/Other"}};
    for (const Case& item : cases) {
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(item.setting ? fnd::Value(*item.setting) : fnd::Value(),
                                                          kDropboxStoragePath);
        auto helper = makeDropboxBackend();
        EXPECT_EQ(helper->mainDirectory(), item.mainDirectory);
        EXPECT_EQ(helper->rootDirectory(), item.mainDirectory + "/" + Supervisor::sharedSupervisor().deviceName());
    }
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), kDropboxStoragePath);
}

} // namespace
} // namespace tessaly::testing
