// What only the Google Drive backend does: the sign-in through the service's page, the refresh of an expired token
// and the sign-out, the folder set-up with its migration, listings of many pages in any order, repeats on the
// virtual clock within their cap, resumable uploads that go on after a broken chunk or give up on a service that keeps
// nothing, a free-space read on the main thread that never waits for the network, and cancellation, answered with
// one failure.
#include "GDriveTestAccount.h"
#include "CancelDuringCall.h"
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"

#include "core/Alerts.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/settings/Keychain.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "storage/StorageLayout.h"
#include "storage/web/WebTexts.h"

#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <tuple>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

namespace tessaly::testing {
namespace {

class GDriveHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        Supervisor::sharedSupervisor().setStorageToLocal();
        fake_ = startGDriveFake();
    }
    void TearDown() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        fnd::Clock::useRealClock();
        settleGDriveBackends();
        fnd::MainQueue::reset();
    }

    std::string deviceFolder() const { return gdriveDeviceFolderPath(); }


    std::unique_ptr<GoogleDriveServiceFake> fake_;
};

// The free space a backup's check reads on a worker, with the alerts it raised.
std::pair<double, std::shared_ptr<HeldAlerts>> freeSpaceOnAWorker(GDriveHelper& helper) {
    const auto alerts = std::make_shared<HeldAlerts>();
    double free = 0;
    onWorker([&] {
        HoldAlerts hold(alerts);
        free = helper.freeSpace();
    });
    return {free, alerts};
}

std::optional<fnd::Value> storedAuthorization() { return fnd::Keychain::shared().read(kGDriveKeychainItem); }

TEST_F(GDriveHelperTest, SignsInThroughTheServicePageRefreshesAndForgetsTheTokensOnSignOut) {
    ::testing::internal::CaptureStderr();
    auto helper = makeGDriveBackend();
    EXPECT_TRUE(helper->isLoggedIn());
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageGDrive());
    EXPECT_EQ(helper->accountName(), GoogleDriveServiceFake::kUserEmail);
    ASSERT_TRUE(storedAuthorization());
    EXPECT_EQ((*storedAuthorization())["refresh_token"].asString(), fake_->refreshToken());
    // The sign-in makes no folder on an empty drive: the first thing stored does.
    EXPECT_THAT(fake_->childNames(""), ::testing::IsEmpty());
    std::vector<std::string> secrets = {kTestClientSecret, fake_->refreshToken(), fake_->accessToken()};

    // An expired access token is refreshed once and the operation goes on.
    fake_->expireAccessToken();
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(session(1)); })->successCount(),
              1u);
    EXPECT_EQ(fake_->refreshCount(), 1u);
    secrets.push_back(fake_->accessToken());

    // A new backend of a later run signs in from the keychain alone.
    auto later = makeGDriveBackend(false);
    EXPECT_TRUE(later->isLoggedIn());
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*later, [&] { later->loadAvailableDeviceBackups(); })->successCount(), 1u);

    bool disconnected = false;
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kGDriveDisconnectedNotification, [&](const fnd::Notification&) { disconnected = true; });
    later->disconnect();
    fnd::MainQueue::runUntil([&] { return disconnected; }, 10, 10);
    fnd::NotificationCenter::shared().removeObserver(token);
    EXPECT_TRUE(disconnected);
    EXPECT_FALSE(later->isLoggedIn());
    EXPECT_FALSE(storedAuthorization());

    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const std::string& secret : secrets) {
        EXPECT_THAT(log, Not(HasSubstr(secret)));
        for (const auto& request : fake_->server().seen()) {
            if (request.method != "GET") continue;
            for (const auto& [name, value] : request.params) EXPECT_THAT(value, Not(HasSubstr(secret))) << name;
        }
    }
}

TEST_F(GDriveHelperTest, ARefreshThatMeetsNoNetworkOrAServerInTroubleKeepsTheTokensWhileARefusedOneSignsOut) {
    auto helper = makeGDriveBackend();
    const std::string refreshToken = fake_->refreshToken();
    int disconnectedNotices = 0;
    const auto observer = fnd::NotificationCenter::shared().addObserver(
        kGDriveDisconnectedNotification, [&](const fnd::Notification&) { ++disconnectedNotices; });
    constexpr char kTokenPath[] = "/o/oauth2/token";
    // The operation's answer, with the sends of the token endpoint it took and the time it waited on the clock.
    const auto create = [&](int number) {
        fake_->server().clearSeen();
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
        auto [caller, took] =
            callWhileTheMainQueueRuns(*helper, [&] { helper->createDirectoryDated(session(number)); });
        fnd::Clock::useRealClock();
        return std::tuple{caller, fake_->server().countSeen("POST", kTokenPath), took};
    };
    using Trouble = GoogleDriveServiceFake::TokenTrouble;
    // A token endpoint that does not answer, or is in trouble, is asked again by the repeat rule alone.
    for (const Trouble trouble : {Trouble::CutConnection, Trouble::Unavailable}) {
        SCOPED_TRACE(static_cast<int>(trouble));
        fake_->expireAccessToken();
        fake_->setTokenTrouble(trouble);
        const auto [failed, sent, waited] = create(1);
        EXPECT_EQ(failed->failureCount(), 1u);
        EXPECT_EQ(failed->lastFailureCause(), StorageFailureCause::NotAnswering);
        EXPECT_EQ(sent, 1u + kStorageMaximumRetries);
        EXPECT_NEAR(waited, 1.0 * kStorageMaximumRetries * kStorageRetryDelaySeconds, 0.5);
        EXPECT_TRUE(helper->isLoggedIn());
        ASSERT_TRUE(storedAuthorization());
        EXPECT_EQ((*storedAuthorization())["refresh_token"].asString(), refreshToken);
    }
    // The service answers again: the same tokens go on.
    fake_->setTokenTrouble(Trouble::None);
    EXPECT_EQ(std::get<0>(create(1))->successCount(), 1u);
    fnd::MainQueue::runUntilIdle();
    EXPECT_EQ(disconnectedNotices, 0);

    // A refusal is sent once; it signs out, and the settings hear of it as of a sign-out.
    fake_->revokeTokens();
    const auto [refused, sent, waited] = create(2);
    EXPECT_EQ(refused->failureCount(), 1u);
    EXPECT_EQ(refused->lastFailureCause(), StorageFailureCause::SignInRefused);
    EXPECT_EQ(sent, 1u);
    EXPECT_FALSE(helper->isLoggedIn());
    EXPECT_FALSE(storedAuthorization());
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return disconnectedNotices > 0; }, 10, 10));
    fnd::MainQueue::runUntilIdle();
    EXPECT_EQ(disconnectedNotices, 1);
    fnd::NotificationCenter::shared().removeObserver(observer);
}

TEST_F(GDriveHelperTest, ADeclinedSignInKeepsTheStorageAndSignsNobodyIn) {
    fake_->setGrantsAccess(false);
    auto helper = makeGDriveBackend(false);
    EXPECT_FALSE(connectThroughSignInPage(*helper));
    EXPECT_FALSE(helper->isLoggedIn());
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    EXPECT_FALSE(storedAuthorization());
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadMostRecentBackupSession(); })->failureCount(),
              1u);
}

TEST_F(GDriveHelperTest, RenamesTheFolderOfTheDeviceIdentifierAndUsesItsHistory) {
    const std::string uid = Supervisor::sharedSupervisor().deviceUID();
    fake_->putFile("Tessaly/" + uid + "/" + historyFileName(session(1)), "old");
    auto helper = makeGDriveBackend();
    EXPECT_THAT(fake_->childNames("Tessaly"), ElementsAre(Supervisor::sharedSupervisor().deviceName()));
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadMostRecentBackupSession(); })->successCount(),
              1u);
    EXPECT_EQ(readFile(Supervisor::sharedSupervisor().temporaryDirectory() + "/" + historyFileName(session(1))), "old");
}

TEST_F(GDriveHelperTest, ADeviceWithoutHistoryIsToldOnceKnowsTheOtherDevicesAndTheFreeSpaceCheckAlertsNothing) {
    struct Case {
        const char* name;
        // What the drive holds of this device: nothing, or the session folder of a first backup that stopped.
        bool sessionFolderOnly;
    };
    for (const Case& item : {Case{"no folder of this device", false}, Case{"a folder without history", true}}) {
        SCOPED_TRACE(item.name);
        fake_->putFile("Tessaly/Other iPhone/" + historyFileName(session(2)), "other");
        if (item.sessionFolderOnly) fake_->putFolder(deviceFolder() + "/" + sessionFolderName(session(1)));
        auto helper = makeGDriveBackend();
        // The main screen's load speaks for itself and holds the storage's alerts.
        auto loaded = StorageCallRecorder::make();
        onWorker([&] {
            HoldAlerts hold(std::make_shared<HeldAlerts>());
            loaded->registerOn(*helper);
            helper->loadMostRecentBackupSession();
        });
        EXPECT_EQ(loaded->answerCount(), 1u);
        EXPECT_THAT(helper->existingFiles(), Optional(::testing::IsEmpty()));
        // Another device's backups on the drive are known from that load, for the main screen to offer them.
        EXPECT_THAT(helper->availableDeviceBackups(), ::testing::Contains("Other iPhone"));
        // The backup's free-space checks, on the main thread and on a worker, read the quota and alert nothing.
        for (const bool onMain : {true, false}) {
            SCOPED_TRACE(onMain ? "main thread" : "worker");
            const auto alerts = std::make_shared<HeldAlerts>();
            double free = 0;
            const auto check = [&] {
                HoldAlerts hold(alerts);
                free = helper->freeSpace();
            };
            if (onMain) check(); else onWorker(check);
            EXPECT_TRUE(alerts->empty());
            EXPECT_GT(free, 0.0);
            EXPECT_LE(free, static_cast<double>(GoogleDriveServiceFake::kQuotaLimit) / 1048576.0);
        }
    }
    // A quota that cannot be read is still said, and counts as unknown.
    fake_->server().injectStatus("GET", "/drive/v3/about", 400, -1);
    auto helper = makeGDriveBackend();
    const auto [free, alerts] = freeSpaceOnAWorker(*helper);
    EXPECT_FALSE(alerts->empty());
    EXPECT_DOUBLE_EQ(free, GDriveWrapper::kUnknownFreeSpace);
}

TEST_F(GDriveHelperTest, ListsEveryPageInWhateverOrderTheServiceLists) {
    using Order = GoogleDriveServiceFake::ListingOrder;
    std::vector<std::string> expected;
    for (int number : {4, 1, 5, 3, 2}) fake_->putFile(deviceFolder() + "/" + historyFileName(session(number)), "s");
    for (int number = 1; number <= 5; ++number) expected.push_back(historyFileName(session(number)));
    fake_->setPageSize(2);
    for (Order order : {Order::Created, Order::NameDescending}) {
        SCOPED_TRACE(static_cast<int>(order));
        fake_->setListingOrder(order);
        auto helper = makeGDriveBackend();
        onWorker([&] { helper->loadMostRecentBackupSession(); });
        EXPECT_THAT(helper->existingFiles(), Optional(expected));
        EXPECT_TRUE(std::filesystem::exists(Supervisor::sharedSupervisor().temporaryDirectory() + "/" + expected.back()));
    }
}

TEST_F(GDriveHelperTest, RepeatsWhatMayPassByTheStoragesRuleOnTheVirtualClock) {
    auto helper = makeGDriveBackend();
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();

    // Two bursts of 503 and 429: two waits of the rule, then the answer.
    fake_->server().injectStatus("GET", "/drive/v3/files", 503, 1);
    fake_->server().injectStatus("GET", "/drive/v3/files", 429, 1);
    auto [passed, waited] = callWhileTheMainQueueRuns(*helper, [&] { helper->createDirectoryDated(session(1)); });
    EXPECT_EQ(passed->successCount(), 1u);
    EXPECT_NEAR(waited, 2.0 * kStorageRetryDelaySeconds, 0.01);

    // A service that keeps failing: the rule's 10 repeats, 5 s apart, then the failure.
    fake_->server().clearSeen();
    fake_->server().injectStatus("GET", "/drive/v3/files", 500, -1);
    auto [failed, gaveUp] = callWhileTheMainQueueRuns(*helper, [&] { helper->createDirectoryDated(session(2)); });
    EXPECT_EQ(failed->failureCount(), 1u);
    EXPECT_NEAR(gaveUp, 1.0 * kStorageMaximumRetries * kStorageRetryDelaySeconds, 0.01);
    EXPECT_EQ(fake_->server().countSeen("GET", "/drive/v3/files"), 1u + kStorageMaximumRetries);
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("500"));
}

TEST_F(GDriveHelperTest, AResumableUploadGoesOnWhereTheServiceStoppedAfterABrokenChunk) {
    auto helper = makeGDriveBackend();
    helper->client()->setChunkSizeForTesting(256 * 1024);
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    std::string bytes;
    for (int index = 0; bytes.size() < 600 * 1024; ++index) bytes += std::to_string(index) + ",";
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/PHOTOS-000";
    writeFile(local, bytes);
    // The second of the three chunks breaks off; the service is asked what it holds and the chunk is sent again.
    fake_->server().injectStatus("PUT", "/upload/drive/v3/files", 503, 1, 1);
    for (int time = 0; time < 2; ++time) {
        EXPECT_EQ(StorageCallRecorder::callOnWorker(
                      *helper, [&] { helper->uploadFile(local, session(1), std::nullopt); })->successCount(),
                  1u);
    }
    EXPECT_EQ(fake_->fileContents(deviceFolder() + "/" + sessionFolderName(session(1)) + "/PHOTOS-000"), bytes);
    // Sent twice, kept once: the second upload gave the file new contents.
    EXPECT_EQ(fake_->countNamed("PHOTOS-000"), 1u);
    EXPECT_EQ(fake_->server().countSeen("PUT", "/upload/drive/v3/files"), 5u + 3u);
}

TEST_F(GDriveHelperTest, AnUploadTheServiceKeepsNothingOfIsRepeatedByTheOneRuleAndThenGivenUp) {
    auto helper = makeGDriveBackend();
    helper->client()->setChunkSizeForTesting(256 * 1024);
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    const std::string bytes(600 * 1024, 'p');
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/PHOTOS-000";
    writeFile(local, bytes);
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    const auto upload = [&] { helper->uploadFile(local, session(1), std::nullopt); };

    // Two chunks the service kept nothing of: two waits of the repeat rule (5 s each), then the upload goes on.
    fake_->dropChunks(2);
    auto [passed, waited] = callWhileTheMainQueueRuns(*helper, upload);
    EXPECT_EQ(passed->successCount(), 1u);
    // Transfers take real time while the clock moves on: the waits are told apart, not timed to the millisecond.
    EXPECT_NEAR(waited, 2.0 * kStorageRetryDelaySeconds, 0.5);
    EXPECT_EQ(fake_->fileContents(deviceFolder() + "/" + sessionFolderName(session(1)) + "/PHOTOS-000"), bytes);

    // A service that keeps nothing: the rule's 10 repeats 5 s apart, then the failure (not answering), not a
    // resend without end.
    fake_->dropChunks(-1);
    fake_->server().clearSeen();
    auto [failed, gaveUp] = callWhileTheMainQueueRuns(*helper, upload);
    EXPECT_EQ(failed->failureCount(), 1u);
    EXPECT_EQ(failed->lastFailureCause(), StorageFailureCause::NotAnswering);
    EXPECT_NEAR(gaveUp, 1.0 * kStorageMaximumRetries * kStorageRetryDelaySeconds, 0.5);
    EXPECT_EQ(fake_->server().countSeen("PUT", "/upload/drive/v3/files"), 1u + kStorageMaximumRetries);
}

TEST_F(GDriveHelperTest, FreeSpaceOnTheMainThreadAnswersAtOnceWhileTheStructureLoads) {
    auto helper = makeGDriveBackend();
    fake_->server().injectStall("GET", "/drive/v3/about", 3);
    helper->flushCache();
    const auto started = std::chrono::steady_clock::now();
    double answered = -1;
    fnd::MainQueue::async([&] { answered = helper->freeSpace(); });
    fnd::MainQueue::runUntil([&] { return answered >= 0; }, 10, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_DOUBLE_EQ(answered, GDriveWrapper::kUnknownFreeSpace);
}

TEST_F(GDriveHelperTest, ACancellationEndsATransferAtOnceWithOneFailureAndNoAlert) {
    auto helper = makeGDriveBackend();
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    const std::string name = historyFileName(session(1));
    std::filesystem::remove(temporary + "/" + name);
    fake_->putFile(deviceFolder() + "/" + name, "history");
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    helper->client()->setChunkSizeForTesting(256 * 1024);
    const std::string local = temporary + "/PHOTOS-000";
    writeFile(local, std::string(600 * 1024, 'p'));
    const std::string uploaded = deviceFolder() + "/" + sessionFolderName(session(1)) + "/PHOTOS-000";

    struct Case {
        const char* name;
        std::function<void()> trouble;
        std::function<void()> operation;
        // Whether the cancel notification follows the flag (a transfer must also stop on the flag alone).
        bool notify;
    };
    const std::vector<Case> cases = {
        {"a download the service holds back", [&] { fake_->server().injectStall("GET", "/drive/v3/files/", 30); },
         [&] { helper->loadMostRecentBackupSession(); }, true},
        {"a chunk the service holds back", [&] { fake_->server().injectStall("PUT", "/upload/drive/v3/files", 30); },
         [&] { helper->uploadFile(local, session(1), std::nullopt); }, false},
        {"the wait before a chunk is sent again",
         [&] { fake_->server().injectStatus("PUT", "/upload/drive/v3/files", 503, -1); },
         [&] { helper->uploadFile(local, session(1), std::nullopt); }, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        Supervisor::sharedSupervisor().resetCancelStatus();
        item.trouble();
        auto held = std::make_shared<HeldAlerts>();
        const auto call = cancelDuringCall(
            *helper,
            [&] {
                HoldAlerts hold(held);
                item.operation();
            },
            std::chrono::milliseconds(300), item.notify);
        EXPECT_LT(call.took, std::chrono::seconds(10));
        EXPECT_EQ(call.recorder->failureCount(), 1u);
        EXPECT_EQ(call.recorder->answerCount(), 1u);
        EXPECT_EQ(helper->errorMessage(), fnd::localizedString("OPERATION_CANCELED_MESSAGE"));
        EXPECT_TRUE(held->empty());
        fake_->server().clearFaults();
    }
    EXPECT_FALSE(std::filesystem::exists(temporary + "/" + name));
    EXPECT_FALSE(fake_->exists(uploaded));

    // Once the cancel is over the same transfers go through.
    Supervisor::sharedSupervisor().resetCancelStatus();
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadMostRecentBackupSession(); })->successCount(),
              1u);
    EXPECT_EQ(readFile(temporary + "/" + name), "history");
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadFile(local, session(1), std::nullopt); })
                  ->successCount(),
              1u);
    EXPECT_EQ(fake_->fileContents(uploaded), std::string(600 * 1024, 'p'));
}

TEST_F(GDriveHelperTest, ASessionWhoseFolderStaysIsListedNoMoreOnceItsHistoryFileIsGone) {
    fake_->putFile(deviceFolder() + "/" + historyFileName(session(1)), "history");
    fake_->putFile(deviceFolder() + "/" + sessionFolderName(session(1)) + "/NOTES-000", "notes");
    auto helper = makeGDriveBackend();
    onWorker([&] { helper->loadMostRecentBackupSession(); });
    ASSERT_THAT(helper->existingFiles(), Optional(ElementsAre(historyFileName(session(1)))));

    // The history file goes, then the service refuses to delete the folder.
    fake_->server().injectStatus("DELETE", "/drive/v3/files/", 403, 1, 1);
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->deleteBackupSession(session(1)); })
                  ->failureCount(),
              1u);
    EXPECT_FALSE(fake_->exists(deviceFolder() + "/" + historyFileName(session(1))));
    EXPECT_TRUE(fake_->exists(deviceFolder() + "/" + sessionFolderName(session(1)) + "/NOTES-000"));
    EXPECT_THAT(helper->existingFiles(), Optional(::testing::IsEmpty()));
}

TEST_F(GDriveHelperTest, AStructureLoadThatFailedIsReadAgainByTheNextOperationNotKeptAsItsError) {
    fake_->putFile(deviceFolder() + "/" + historyFileName(session(1)), "history");
    auto helper = makeGDriveBackend();
    // A flush whose load the service refuses.
    fake_->server().injectStatus("GET", "/drive/v3/files", 403, -1);
    helper->flushCache();
    helper->client()->waitForStructure();
    ASSERT_FALSE(helper->client()->foldersListed());
    fake_->server().clearFaults();

    // The service is back: the operations read the folders again, and the free-space check alerts nothing.
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadMostRecentBackupSession(); })->successCount(),
              1u);
    EXPECT_THAT(helper->existingFiles(), Optional(ElementsAre(historyFileName(session(1)))));
    const auto [free, alerts] = freeSpaceOnAWorker(*helper);
    EXPECT_TRUE(alerts->empty());
    EXPECT_LT(free, GDriveWrapper::kUnknownFreeSpace);
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(session(2)); })->successCount(),
              1u);
    EXPECT_TRUE(fake_->exists(deviceFolder() + "/" + sessionFolderName(session(2))));
}

// The service answers the renames of this device's folder of an earlier version (named by the device's identifier)
// while its listing goes on showing the old name: the folders are not set up, which is a failure of the load, never
// a device without history, and no empty list is kept for the next load to answer from.
TEST_F(GDriveHelperTest, AFolderSetUpThatDoesNotShowIsAFailureNeverAnEmptyHistory) {
    auto helper = makeGDriveBackend();
    const std::string old = "Tessaly/" + Supervisor::sharedSupervisor().deviceUID();
    fake_->putFile(old + "/" + historyFileName(session(1)), "old");
    fake_->server().injectStatus("PATCH", "/drive/v3/files/", 200, -1);
    const auto loaded = StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadMostRecentBackupSession(); });
    ASSERT_EQ(loaded->failureCount(), 1u);
    EXPECT_NE(loaded->lastFailureCause(), StorageFailureCause::NotFound) << loaded->lastFailureText().value_or("");
    EXPECT_EQ(helper->existingFiles(), std::nullopt);

    // Once the renames take, the next load sets the folder up and fetches its history.
    fake_->server().clearFaults();
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadMostRecentBackupSession(); })->successCount(),
              1u);
    EXPECT_EQ(readFile(Supervisor::sharedSupervisor().temporaryDirectory() + "/" + historyFileName(session(1))), "old");
}

// After a run the engine has this device's history listed again: the list is what the service holds now, not what
// this backend listed or stored before (a session another phone removed, this phone's folder taken over by another
// phone), and a listing that failed leaves no list to offer.
TEST_F(GDriveHelperTest, TheHistoryListedAfterARunIsWhatTheServiceHoldsNow) {
    for (int number : {1, 2}) fake_->putFile(deviceFolder() + "/" + historyFileName(session(number)), "earlier");
    auto helper = makeGDriveBackend();
    ASSERT_TRUE(helper->respondsToLoadDefaultBackupDetails());
    onWorker([&] { helper->loadMostRecentBackupSession(); });
    const auto relist = [&] {
        return StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadDefaultBackupDetails(); });
    };

    // The run stores session 3 while another phone removes session 1.
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadBackupHistory("new", session(3)); })
                  ->successCount(),
              1u);
    ASSERT_TRUE(fake_->removePath(deviceFolder() + "/" + historyFileName(session(1))));
    EXPECT_EQ(relist()->successCount(), 1u);
    EXPECT_THAT(helper->existingFiles(), Optional(ElementsAre(historyFileName(session(2)), historyFileName(session(3)))));

    // Another phone takes this phone's backups over: none of them is this phone's any more, and what this phone
    // stores next goes into a folder of its own.
    ASSERT_TRUE(fake_->renamePath(deviceFolder(), "Taking iPhone"));
    EXPECT_EQ(relist()->successCount(), 1u);
    EXPECT_THAT(helper->existingFiles(), Optional(::testing::IsEmpty()));
    EXPECT_THAT(helper->availableDeviceBackups(), ::testing::Contains("Taking iPhone"));
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(session(4)); })
                  ->successCount(),
              1u);
    EXPECT_TRUE(fake_->exists(deviceFolder() + "/" + sessionFolderName(session(4))));
    EXPECT_FALSE(fake_->exists("Tessaly/Taking iPhone/" + sessionFolderName(session(4))));

    // A listing the service refuses answers its failure, and no list is held to offer.
    fake_->server().injectStatus("GET", "/drive/v3/files", 403, -1);
    const auto refused = relist();
    fake_->server().clearFaults();
    EXPECT_EQ(refused->failureCount(), 1u);
    EXPECT_EQ(refused->lastFailureCause(), StorageFailureCause::Refused);
    EXPECT_EQ(helper->existingFiles(), std::nullopt);
}

TEST_F(GDriveHelperTest, AFreeSpaceReadAnswersItsOwnReadNotTheFailureOfAStructureLoadMeanwhile) {
    auto helper = makeGDriveBackend();
    // The load of a flush meets a refusal of its listings, while the account's quota reads fine.
    fake_->server().injectStatus("GET", "/drive/v3/files", 403, -1);
    helper->flushCache();
    const auto [free, alerts] = freeSpaceOnAWorker(*helper);
    EXPECT_TRUE(alerts->empty());
    EXPECT_LT(free, GDriveWrapper::kUnknownFreeSpace);
    // An operation answers what its own requests met: the refusal, not another work's words.
    const auto listed = StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadMostRecentBackupSession(); });
    EXPECT_EQ(listed->failureCount(), 1u);
    EXPECT_EQ(listed->lastFailureCause(), StorageFailureCause::Refused);
    fake_->server().clearFaults();
}

TEST_F(GDriveHelperTest, ACancelKeepsTheFolderStructureAndEndsTheWaitForALoad) {
    const std::string name = historyFileName(session(1));
    fake_->putFile(deviceFolder() + "/" + name, "history");
    auto helper = makeGDriveBackend();
    onWorker([&] { helper->loadMostRecentBackupSession(); });
    const auto structureListings = [&] {
        size_t count = 0;
        for (const auto& request : fake_->server().seen()) {
            for (const auto& [key, value] : request.params) {
                if (key == "q" && value.find("name = 'Tessaly'") != std::string::npos) ++count;
            }
        }
        return count;
    };
    const size_t before = structureListings();

    // A cancelled download: the next operation goes on with the folders known, without loading them again.
    fake_->server().injectStall("GET", "/drive/v3/files/", 30);
    (void)cancelDuringCall(*helper, [&] { helper->loadMostRecentBackupSession(); }, std::chrono::milliseconds(300));
    fake_->server().clearFaults();
    Supervisor::sharedSupervisor().resetCancelStatus();
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadMostRecentBackupSession(); })->successCount(),
              1u);
    EXPECT_EQ(structureListings(), before);

    // An operation waiting for a slow structure load is ended by a cancel, by the flag alone too.
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "the cancel notification" : "the flag alone");
        Supervisor::sharedSupervisor().resetCancelStatus();
        fake_->server().injectStall("GET", "/drive/v3/about", 15);
        helper->flushCache();
        const auto call = cancelDuringCall(*helper, [&] { helper->loadMostRecentBackupSession(); },
                                           std::chrono::milliseconds(300), notify);
        EXPECT_LT(call.took, std::chrono::seconds(10));
        EXPECT_EQ(call.recorder->failureCount(), 1u);
        EXPECT_EQ(call.recorder->answerCount(), 1u);
        helper->client()->waitForStructure();
    }
}

TEST_F(GDriveHelperTest, ABackupAfterThisDevicesFolderWasRenamedAwayOrDeletedLandsInThisDevicesOwnFolder) {
    struct Change {
        const char* what;
        std::function<void(GDriveHelper&)> change;
    };
    const std::string device = Supervisor::sharedSupervisor().deviceName();
    const Change changes[] = {
        {"renamed away", [&](GDriveHelper& helper) { helper.moveFromPath(device, "Old iPhone"); }},
        {"deleted", [&](GDriveHelper& helper) { helper.deleteBackupForDeviceId(device); }},
    };
    int number = 0;
    for (const Change& item : changes) {
        SCOPED_TRACE(item.what);
        fake_->putFile(deviceFolder() + "/" + historyFileName(session(++number)), "earlier");
        auto helper = makeGDriveBackend();
        onWorker([&] { helper->loadMostRecentBackupSession(); });
        EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { item.change(*helper); })->successCount(), 1u);
        // No flush between: the backend itself forgets the folder it had and lists this device's history anew.
        const fnd::Date date = session(++number);
        EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadBackupHistory("new", date); })
                      ->successCount(),
                  1u);
        EXPECT_EQ(fake_->fileContents(deviceFolder() + "/" + historyFileName(date)), "new");
        EXPECT_FALSE(fake_->exists("Tessaly/Old iPhone/" + historyFileName(date)));
        onWorker([&] { helper->loadMostRecentBackupSession(); });
        EXPECT_THAT(helper->existingFiles(), Optional(ElementsAre(historyFileName(date))));
    }
}

TEST_F(GDriveHelperTest, AFailedOperationEndsWithTheAlertTitledGDriveError) {
    auto helper = makeGDriveBackend();
    auto failed = StorageCallRecorder::make();
    onWorker([&] {
        failed->registerOn(*helper);
        helper->deleteBackupForDeviceId("No Such iPhone");
    });
    EXPECT_EQ(failed->failureCount(), 1u);
    EXPECT_EQ(failed->lastFailureCause(), StorageFailureCause::NotFound);
    // The alert of this failure: the one that says its plain words.
    const std::string text = failed->lastFailureText().value_or("");
    const auto thisFailure = [&] {
        for (const auto& dialog : gui::Application::shared().queuedDialogs()) {
            auto alert = std::dynamic_pointer_cast<gui::AlertView>(dialog);
            if (alert && !text.empty() && alert->message() == text) return alert;
        }
        return std::shared_ptr<gui::AlertView>();
    };
    ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return thisFailure() != nullptr; }));
    EXPECT_EQ(thisFailure()->title(), "GDrive Error");
}

TEST(GDriveTransferTextTest, ShowsTheDirectionThePercentAndTheRate) {
    EXPECT_EQ(GDriveWrapper::progressText(false, 0.42, 2048), "UP: 42% @ 02Mb/s");
    EXPECT_EQ(GDriveWrapper::progressText(true, 0.5, 512), "DL: 50% @ 512Kb/s");
}

} // namespace
} // namespace tessaly::testing
