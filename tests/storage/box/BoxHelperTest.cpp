// What only the Box backend does: tokens rotated into the keychain, a revoked token, sign-out, the folder set-up
// and its migration, files found by their session and sub-folder, a sign-in announced once and token refreshes not at all,
// transfers a cancel ends in flight, and an upload's progress.
#include "BoxTestAccount.h"
#include "fakes/TrustedTestAuthority.h"
#include "CancelDuringCall.h"
#include "FakeHistoryReceiver.h"
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"

#include "core/Alerts.h"
#include "core/Supervisor.h"
#include "fnd/settings/Keychain.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/NoticeBar.h"
#include "net/UrlEncoding.h"
#include "storage/StorageLayout.h"
#include "storage/TransferBar.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace tessaly::testing {
namespace {

std::string storedRefreshToken() {
    auto stored = fnd::Keychain::shared().read(kBoxRefreshTokenItem);
    return stored ? stored->asString() : std::string();
}

class BoxHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        fake_ = startBoxFake();
    }
    void TearDown() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
        settleBoxBackends();
    }

    std::unique_ptr<BoxServiceFake> fake_;
};

TEST_F(BoxHelperTest, RotatedTokensGoIntoTheKeychainAndSignOutForgetsThemWithoutLoggingSecrets) {
    ::testing::internal::CaptureStderr();
    std::vector<std::string> secrets = {kBoxTestClientSecret};
    auto helper = makeBoxBackend(*fake_);
    EXPECT_TRUE(helper->isLoggedIn());
    EXPECT_GE(fake_->refreshCount(), 1u);
    EXPECT_EQ(storedRefreshToken(), fake_->refreshToken());
    secrets.push_back(fake_->refreshToken());
    secrets.push_back(fake_->accessToken());

    // An expired access token is refreshed on the next request; the rotated refresh token replaces the stored one.
    fake_->expireAccessToken();
    const std::string before = fake_->refreshToken();
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadAvailableDeviceBackups(); })->successCount(),
              1u);
    EXPECT_NE(fake_->refreshToken(), before);
    EXPECT_EQ(storedRefreshToken(), fake_->refreshToken());
    EXPECT_EQ(helper->accountName(), "tester@example.com");
    secrets.push_back(fake_->refreshToken());
    secrets.push_back(fake_->accessToken());

    helper->disconnect();
    EXPECT_FALSE(helper->isLoggedIn());
    EXPECT_EQ(storedRefreshToken(), kBoxInvalidRefreshToken);
    // The service was asked to forget them.
    EXPECT_EQ(fake_->refreshToken(), "");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Disconnected!"));
    for (const std::string& secret : secrets) EXPECT_THAT(log, Not(HasSubstr(secret)));
}

TEST_F(BoxHelperTest, ASignInIsAnnouncedOnceAndATokenRefreshNotAtAll) {
    // The announcement has the main screen load everything again and the client set its folders up anew.
    int announced = 0;
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kBoxLoginSuccessNotification, [&](const fnd::Notification&) { ++announced; });
    const auto announcedAfter = [&](const std::function<void()>& step) {
        fnd::MainQueue::runUntilIdle();
        announced = 0;
        step();
        fnd::MainQueue::runUntilIdle();
        return announced;
    };

    // Signed out with Box the storage (a token the service no longer knows, say): a sign-in, once.
    Supervisor::sharedSupervisor().setStorageToBox();
    BoxHelper::unlink();
    auto helper = BoxHelper::createBoxHelper();
    ASSERT_FALSE(helper->isLoggedIn());
    EXPECT_EQ(announcedAfter([&] { signInToBoxFake(*fake_); }), 1);
    helper->client()->waitForSetUp();
    EXPECT_TRUE(helper->isLoggedIn());

    // An access token that expires in the middle of a backup is refreshed without a word.
    const size_t refreshes = fake_->refreshCount();
    EXPECT_EQ(announcedAfter([&] {
        fake_->expireAccessToken();
        EXPECT_EQ(
            StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadAvailableDeviceBackups(); })->successCount(),
            1u);
    }), 0);
    EXPECT_GT(fake_->refreshCount(), refreshes);
    fnd::NotificationCenter::shared().removeObserver(token);
}

TEST_F(BoxHelperTest, ARevokedTokenFailsTheOperationAndSignsInAgainForTheCallerThatAsks) {
    auto helper = makeBoxBackend(*fake_);
    fake_->revokeTokens();
    auto refused = StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadAvailableDeviceBackups(); });
    EXPECT_EQ(refused->failureCount(), 1u);
    EXPECT_EQ(refused->lastFailureCause(), StorageFailureCause::SignInRefused);
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("401"));

    // The sign-in hook answers with a new code: the session is authorised again.
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return !fake_->refreshToken().empty(); }, 60, 10));
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return helper->isLoggedIn(); }, 60, 10));
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadAvailableDeviceBackups(); })->successCount(),
              1u);
}

TEST_F(BoxHelperTest, SetsUpTheFoldersAndRenamesTheFolderOfTheDeviceIdentifier) {
    fake_->putFolder("TESSALY");
    const std::string uid = Supervisor::sharedSupervisor().deviceUID();
    fake_->putFile("tessaly/" + uid + "/2016-01-01_10~00~00.tessarc", "old");
    auto helper = makeBoxBackend(*fake_);
    EXPECT_THAT(fake_->childNames(""), ::testing::ElementsAre("TESSALY"));
    EXPECT_EQ(fake_->fileContents(boxDeviceFolderPath() + "/2016-01-01_10~00~00.tessarc"), "old");
    EXPECT_THAT(fake_->childNames("Tessaly"), ::testing::ElementsAre(Supervisor::sharedSupervisor().deviceName()));
    EXPECT_DOUBLE_EQ(helper->freeSpace(), static_cast<double>(BoxServiceFake::kSpaceAmount) / 1048576.0);
}

TEST_F(BoxHelperTest, FindsAFileByItsSessionAndSubFolderOverPagedListings) {
    fake_->setPageLimit(2);
    for (int number : {1, 2}) {
        const std::string folder = boxDeviceFolderPath() + "/" + sessionFolderName(session(number));
        fake_->putFile(folder + "/DEBS/a.deb", "deb of session " + std::to_string(number));
        fake_->putFile(folder + "/DEBS/b.deb", "b");
        fake_->putFile(folder + "/a.deb", "not in DEBS");
    }
    // Another device's file of the same name is no file of ours either.
    fake_->putFile("Tessaly/Other/" + sessionFolderName(session(2)) + "/DEBS/a.deb", "other device");
    auto helper = makeBoxBackend(*fake_);

    const auto fetched = [&](int number, std::optional<std::string> folder) {
        auto recorder = StorageCallRecorder::callOnWorker(
            *helper, [&] { helper->loadFile("a.deb", session(number), folder); });
        auto path = recorder->lastSuccessPath();
        return path ? readFile(*path).value_or("") : std::string();
    };
    EXPECT_EQ(fetched(2, "DEBS"), "deb of session 2");
    EXPECT_EQ(fetched(2, std::nullopt), "not in DEBS");
    // A tree prefetched for one session answers for that session only.
    onWorker([&] { helper->preloadFileRefUsingDate(session(1)); });
    EXPECT_EQ(fetched(1, "DEBS"), "deb of session 1");
    EXPECT_EQ(fetched(2, "DEBS"), "deb of session 2");
    // Each came through the service's redirect to its download link.
    EXPECT_EQ(fake_->server().countSeen("GET", "/download/"), 4u);
}

TEST_F(BoxHelperTest, ASessionFolderWithoutItsHistoryFileIsDeletedAndAFailedListingIsNoSuccess) {
    // The history file is stored last: a failed or killed backup leaves its folder without one.
    const std::string device = boxDeviceFolderPath() + "/";
    for (int number : {1, 2}) fake_->putFile(device + sessionFolderName(session(number)) + "/NOTES-000", "notes");
    fake_->putFile(device + historyFileName(session(3)), "history of a session that lost its folder");
    auto helper = makeBoxBackend(*fake_);

    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->deleteBackupSession(session(1)); })
                  ->successCount(),
              1u);
    EXPECT_FALSE(fake_->exists(device + sessionFolderName(session(1))));
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->deleteBackupSession(session(3)); })
                  ->successCount(),
              1u);
    EXPECT_FALSE(fake_->exists(device + historyFileName(session(3))));

    // A listing the service refuses says nothing of what is there.
    fake_->server().injectStatus("GET", "/items", 403, 1);
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->deleteBackupSession(session(2)); })
                  ->failureCount(),
              1u);
    EXPECT_TRUE(fake_->exists(device + sessionFolderName(session(2)) + "/NOTES-000"));
}

TEST_F(BoxHelperTest, ADeviceFolderListingThatFailsIsAFailureNeverAnEmptyFolder) {
    // A take-over of this device's name asks what the folder holds and deletes it only when it holds no backup.
    const std::string device = Supervisor::sharedSupervisor().deviceName();
    fake_->putFile(boxDeviceFolderPath() + "/" + historyFileName(session(1)), "history");
    fake_->putFile("Tessaly/Other/" + historyFileName(session(2)), "other history");
    auto helper = makeBoxBackend(*fake_);
    const std::string deviceFolderItems = "/folders/" + fake_->idOf(boxDeviceFolderPath()).value() + "/items";
    const std::string mainFolderItems = "/folders/" + fake_->idOf("Tessaly").value() + "/items";

    struct Refusal {
        const char* what;
        std::string path;
        int status;
    };
    const Refusal refusals[] = {
        {"the device folder out of service", deviceFolderItems, 503},
        {"the device folder throttled", deviceFolderItems, 429},
        {"the device folder refused", deviceFolderItems, 403},
        {"the program's folder out of service", mainFolderItems, 503},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        fake_->server().injectStatus("GET", refusal.path, refusal.status, -1);
        fnd::Clock::useVirtualClock();
        const auto asked = callWhileTheMainQueueRuns(*helper, [&] {
            helper->loadBackupDetailsForDevice(device);
        }).first;
        fnd::Clock::useRealClock();
        fake_->server().clearFaults();
        EXPECT_EQ(asked->failureCount(), 1u);
        EXPECT_EQ(asked->successCount(), 0u);
        if (asked->successCount() == 1 && asked->lastSuccessFileNames().value_or(std::vector<std::string>{}).empty()) {
            onWorker([&] { helper->deleteBackupForDeviceId(device); });
        }
        EXPECT_EQ(fake_->fileContents(boxDeviceFolderPath() + "/" + historyFileName(session(1))), "history");
    }
    // With the service back the same question answers what is there.
    const auto listed =
        StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadBackupDetailsForDevice("Other"); });
    EXPECT_EQ(listed->lastSuccessFileNames(), std::vector<std::string>{historyFileName(session(2))});
}

// A fetch whose lookup the service did not answer failed for that cause, never for a file gone: the restore asks
// whether the storage still answers instead of passing the file over as removed from another device.
TEST_F(BoxHelperTest, AFetchWhoseLookupFailedFailsWithTheLookupsCause) {
    fake_->putFile(boxDeviceFolderPath() + "/" + historyFileName(session(1)), "history");
    fake_->putFile(boxDeviceFolderPath() + "/" + sessionFolderName(session(1)) + "/NOTES/NOTES-000", "notes");
    auto helper = makeBoxBackend(*fake_);
    const std::string sessionItems =
        "/folders/" + fake_->idOf(boxDeviceFolderPath() + "/" + sessionFolderName(session(1))).value() + "/items";
    for (const std::string& listing : {"/folders/" + fake_->idOf(boxDeviceFolderPath()).value() + "/items", sessionItems}) {
        SCOPED_TRACE(listing);
        fake_->server().injectStatus("GET", listing, 503, -1);
        fnd::Clock::useVirtualClock();
        const auto fetched = callWhileTheMainQueueRuns(*helper, [&] {
            helper->loadFile("NOTES-000", session(1), std::string("NOTES"));
        }).first;
        fnd::Clock::useRealClock();
        fake_->server().clearFaults();
        ASSERT_TRUE(fetched->lastFailure().has_value());
        EXPECT_EQ(fetched->lastFailure()->cause, StorageFailureCause::NotAnswering) << fetched->lastFailure()->logText;
    }
    const auto fetched = StorageCallRecorder::callOnWorker(
        *helper, [&] { helper->loadFile("NOTES-000", session(1), std::string("NOTES")); });
    EXPECT_EQ(readFile(fetched->lastSuccessPath().value_or("")), "notes");
}

// A folder that could not be listed says nothing of what it holds: nothing is made in it on a guess (a second
// program's or device's folder beside the first), and the store fails with the listing's own cause.
TEST_F(BoxHelperTest, AFolderThatCouldNotBeListedIsNotMadeAgain) {
    fake_->putFile(boxDeviceFolderPath() + "/" + historyFileName(session(1)), "history");
    const std::string mainFolderItems = "/folders/" + fake_->idOf("Tessaly").value() + "/items";
    for (const std::string& listing : {std::string("/folders/0/items"), mainFolderItems}) {
        SCOPED_TRACE(listing);
        auto helper = makeBoxBackend(*fake_);
        fake_->server().injectStatus("GET", listing, 403, -1);
        onWorker([&] { helper->flushCache(); });
        const size_t madeBefore = fake_->server().countSeen("POST", "/2.0/folders");
        const fnd::Date date = session(2);
        const auto stored =
            StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadBackupHistory("new", date); });
        fake_->server().clearFaults();
        EXPECT_EQ(stored->failureCount(), 1u);
        ASSERT_TRUE(stored->lastFailure().has_value());
        EXPECT_EQ(stored->lastFailure()->cause, StorageFailureCause::Refused) << stored->lastFailure()->logText;
        EXPECT_EQ(fake_->server().countSeen("POST", "/2.0/folders"), madeBefore);
        EXPECT_EQ(fake_->fileContents(boxDeviceFolderPath() + "/" + historyFileName(session(1))), "history");
    }
}

// A set-up the service refused is not the answer of what comes after it: the next store lists the folders again and
// answers what that listing met, and makes its folder once the service answers.
TEST_F(BoxHelperTest, ASetUpThatFailedIsNotTheAnswerOfTheNextStore) {
    fake_->putFile(boxDeviceFolderPath() + "/" + historyFileName(session(1)), "history");
    struct Next {
        const char* what;
        int status;  // of the root's listing at the store; 0: it answers
        std::optional<StorageFailureCause> cause;
    };
    const Next nexts[] = {
        {"the service out of service at the store", 503, StorageFailureCause::NotAnswering},
        {"the service back at the store", 0, std::nullopt},
    };
    for (const Next& next : nexts) {
        SCOPED_TRACE(next.what);
        auto helper = makeBoxBackend(*fake_);
        fake_->server().injectStatus("GET", "/folders/0/items", 403, 1);
        onWorker([&] { helper->flushCache(); });
        if (next.status != 0) fake_->server().injectStatus("GET", "/folders/0/items", next.status, -1);
        fnd::Clock::useVirtualClock();
        const auto made = callWhileTheMainQueueRuns(*helper, [&] { helper->createDirectoryDated(session(2)); }).first;
        fnd::Clock::useRealClock();
        fake_->server().clearFaults();
        const std::string folder = boxDeviceFolderPath() + "/" + sessionFolderName(session(2));
        if (next.cause) {
            ASSERT_TRUE(made->lastFailure().has_value());
            EXPECT_EQ(made->lastFailure()->cause, *next.cause) << made->lastFailure()->logText;
            EXPECT_FALSE(fake_->idOf(folder).has_value());
        } else {
            EXPECT_EQ(made->successCount(), 1u) << made->lastFailureText().value_or("");
            EXPECT_TRUE(fake_->idOf(folder).has_value());
        }
    }
}

TEST_F(BoxHelperTest, AHistoryDownloadCutShortByACancelIsTakenUpAgainByTheNextOne) {
    auto receiver = FakeHistoryReceiver::install();
    for (int number : {1, 2, 3}) {
        fake_->putFile(boxDeviceFolderPath() + "/" + historyFileName(session(number)),
                       "history " + std::to_string(number));
    }
    auto helper = makeBoxBackend(*fake_);
    onWorker([&] { helper->loadMostRecentBackupSession(); });
    const std::string second = fake_->idOf(boxDeviceFolderPath() + "/" + historyFileName(session(2))).value();
    fake_->server().injectStall("GET", "/files/" + second + "/content", 60);
    (void)cancelDuringCall(*helper, [&] { helper->retrieveRestOfBackupHistory(); }, std::chrono::milliseconds(500));
    EXPECT_THAT(receiver->texts(), ::testing::ElementsAre("history 1"));
    // The data manager holds the session it was handed.
    receiver->know(session(1));

    Supervisor::sharedSupervisor().resetCancelStatus();
    fake_->server().clearFaults();
    onWorker([&] { helper->retrieveRestOfBackupHistory(); });
    EXPECT_THAT(receiver->texts(), ::testing::ElementsAre("history 1", "history 2", "history 3"));
}

TEST_F(BoxHelperTest, ABackupAfterThisDevicesFolderWasRenamedAwayOrDeletedLandsInThisDevicesOwnFolder) {
    struct Change {
        const char* what;
        std::function<void(BoxHelper&)> change;
    };
    const Change changes[] = {
        {"renamed away", [](BoxHelper& helper) { helper.moveFromPath(Supervisor::sharedSupervisor().deviceName(), "Old iPhone"); }},
        {"deleted", [](BoxHelper& helper) { helper.deleteBackupForDeviceId(Supervisor::sharedSupervisor().deviceName()); }},
    };
    int number = 0;
    for (const Change& item : changes) {
        SCOPED_TRACE(item.what);
        fake_->putFile(boxDeviceFolderPath() + "/" + historyFileName(session(++number)), "earlier");
        auto helper = makeBoxBackend(*fake_);
        onWorker([&] { helper->loadMostRecentBackupSession(); });
        EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { item.change(*helper); })->successCount(), 1u);
        EXPECT_FALSE(fake_->exists(boxDeviceFolderPath()));
        // No flush between: the backend itself forgets the folder it had.
        const fnd::Date date = session(++number);
        EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadBackupHistory("new", date); })
                      ->successCount(),
                  1u);
        EXPECT_EQ(fake_->fileContents(boxDeviceFolderPath() + "/" + historyFileName(date)), "new");
        EXPECT_FALSE(fake_->exists("Tessaly/Old iPhone/" + historyFileName(date)));
        // Its history is listed anew: the new session alone.
        onWorker([&] { helper->loadMostRecentBackupSession(); });
        EXPECT_EQ(helper->existingFiles(), std::vector<std::string>{historyFileName(date)});
    }
}

TEST_F(BoxHelperTest, ACancelledTransferAnswersItsFailureWithoutAnAlertAndTheCleanUpAfterItWorks) {
    auto helper = makeBoxBackend(*fake_);
    const fnd::Date date = session(1);
    onWorker([&] { helper->uploadBackupHistory("history", date); });
    onWorker([&] { helper->createDirectoryDated(date); });
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/CHAT-000";
    writeFile(local, std::string(4096, 'c'));
    onWorker([&] { helper->uploadFile(local, date, std::nullopt); });
    ASSERT_TRUE(fake_->exists(boxDeviceFolderPath() + "/" + sessionFolderName(date) + "/CHAT-000"));

    struct Transfer {
        const char* name;
        const char* method;
        const char* path;
        std::function<void()> call;
    };
    const Transfer transfers[] = {
        {"an upload", "POST", "/files/content", [&] { helper->uploadFile(local, date, std::nullopt); }},
        // Held on the signed link the service redirects to.
        {"a download", "GET", "/download/", [&] { helper->loadFile("CHAT-000", date, std::nullopt); }},
    };
    for (const Transfer& transfer : transfers) for (const bool notify : {true, false}) {
        SCOPED_TRACE(std::string(transfer.name) + (notify ? ", the cancel notification" : ", the flag alone"));
        Supervisor::sharedSupervisor().resetCancelStatus();
        fake_->server().injectStall(transfer.method, transfer.path, 60);
        auto held = std::make_shared<HeldAlerts>();
        const auto call = cancelDuringCall(
            *helper,
            [&] {
                HoldAlerts hold(held);
                transfer.call();
            },
            std::chrono::milliseconds(500), notify);
        EXPECT_LT(call.took, std::chrono::seconds(10));
        EXPECT_EQ(call.recorder->failureCount(), 1u);
        EXPECT_EQ(call.recorder->answerCount(), 1u);
        EXPECT_TRUE(held->empty());
        // While the flag is set a new operation is refused, with an answer all the same.
        EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->deleteBackupSession(date); })
                      ->failureCount(),
                  1u);
    }

    // The run's clean-up comes after the flag is cleared: it reaches the service again.
    Supervisor::sharedSupervisor().resetCancelStatus();
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->deleteBackupSession(date); })->successCount(),
              1u);
    EXPECT_FALSE(fake_->exists(boxDeviceFolderPath() + "/" + sessionFolderName(date)));
    EXPECT_FALSE(fake_->exists(boxDeviceFolderPath() + "/" + historyFileName(date)));
}

TEST_F(BoxHelperTest, AnUploadMovesTheOverallProgressAndItsBarEndsDoneEvenWhenItMakesTheDeviceFolderFirst) {
    // No folder on the account: the first history file makes the program's and this device's folder, whose reads
    // must not have the upload taken for a download.
    auto helper = makeBoxBackend(*fake_);
    std::mutex lock;
    std::vector<double> overall;
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kUpdateProgressNotification, [&](const fnd::Notification& notification) {
            std::lock_guard guard(lock);
            if (const auto* fraction = notification.objectAs<double>()) overall.push_back(*fraction);
        });
    auto screen = std::make_shared<gui::View>(gui::Rect{0, 0, 320, 480});
    helper->showProgressOnView(screen);
    fnd::MainQueue::runUntilIdle();

    EXPECT_EQ(StorageCallRecorder::callOnWorker(
                  *helper, [&] { helper->uploadBackupHistory(std::string(size_t{4} << 20, 'h'), session(1)); })
                  ->successCount(),
              1u);
    fnd::MainQueue::runUntilIdle();
    fnd::NotificationCenter::shared().removeObserver(token);
    EXPECT_TRUE(fake_->exists(boxDeviceFolderPath() + "/" + historyFileName(session(1))));
    std::lock_guard guard(lock);
    ASSERT_GE(overall.size(), 2u);
    EXPECT_TRUE(std::any_of(overall.begin(), overall.end() - 1, [](double fraction) { return fraction > 0 && fraction < 1; }));
    EXPECT_EQ(overall.back(), 0.0);
    std::shared_ptr<gui::NoticeBar> bar;
    for (const auto& view : screen->subviews()) {
        if (auto shown = std::dynamic_pointer_cast<gui::NoticeBar>(view)) bar = shown;
    }
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isShowing()) << "nothing moves once the transfer is whole";
}

TEST_F(BoxHelperTest, TheStoredSignInOutlivesEveryStartAndANetworkFailureButNotTheServiceRefusingIt) {
    int signInPages = 0;
    BoxServiceFake* served = fake_.get();
    BoxOAuth2Session::setSignInPresenter([&signInPages, served](const std::string& url, auto done) {
        ++signInPages;
        const auto state = net::formField(std::string_view(url).substr(url.find('?') + 1), "state");
        done("https://localhost/tessaly-box-return?code=" + served->issueAuthorizationCode() +
             "&state=" + state.value_or(""));
    });
    (void)makeBoxBackend(*fake_);
    signInPages = 0;
    auto screen = StorageCallRecorder::make();
    // A start as the program makes one: the session holds the stored refresh token alone, and the main screen
    // connects a backend that is not signed in yet at once, then loads.
    const auto start = [&] {
        BoxOAuth2Session::shared().forgetTokens();
        BoxOAuth2Session::shared().setRefreshToken(storedRefreshToken());
        Supervisor::sharedSupervisor().setStorageToBox();
        auto helper = BoxHelper::createBoxHelper();
        screen->registerOn(*helper);
        if (!helper->isLoggedIn()) helper->connect();
        auto loaded = callWhileTheMainQueueRuns(*helper, [&] { helper->loadAvailableDeviceBackups(); }).first;
        fnd::MainQueue::runUntilIdle();
        return std::pair{helper, loaded};
    };

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto [helper, loaded] = start();
        EXPECT_EQ(loaded->successCount(), 1u);
        EXPECT_TRUE(helper->isLoggedIn());
        // Each start rotates the token; the one the service holds now is the one kept.
        EXPECT_EQ(storedRefreshToken(), fake_->refreshToken());
    }

    // Without the service (no network): the start fails once the repeat rule gave up (on the test's clock), and the
    // sign-in stays for the next one.
    const std::string kept = storedRefreshToken();
    pointSettingsAt({{kBoxApiHostKey, "https://127.0.0.1:1"}, {kBoxUploadHostKey, "https://127.0.0.1:1"}});
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    EXPECT_EQ(start().second->failureCount(), 1u);
    fnd::Clock::useRealClock();
    EXPECT_EQ(storedRefreshToken(), kept);
    pointSettingsAt(fake_->addressSettings());
    EXPECT_EQ(start().second->successCount(), 1u);
    EXPECT_EQ(signInPages, 0);

    // Refused by the service: signed out, and the sign-in page opens over the screen that asked.
    fake_->revokeTokens();
    (void)start();
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return signInPages == 1; }, 60, 10));
    fnd::MainQueue::runUntilIdle();
    EXPECT_EQ(signInPages, 1);
}


// The start's check of the stored token signs out only when the service refuses the tokens in that check: a refusal
// an earlier exchange met is not its answer, so a check that met a server in trouble keeps the sign-in.
TEST_F(BoxHelperTest, TheStartsTokenCheckAnswersByItsOwnExchangeNotByAnEarlierRefusal) {
    auto helper = makeBoxBackend(*fake_);
    // The person has not answered the sign-in page yet.
    BoxOAuth2Session::setSignInPresenter([](const std::string&, auto) {});
    const std::string kept = storedRefreshToken();
    const size_t tokenRequests = fake_->server().countSeen("POST", "/oauth2/token");
    // An earlier refresh the token endpoint refused (once: the tokens the service holds still work).
    fake_->server().injectStatus("POST", "/oauth2/token", 400, 1);
    onWorker([] { (void)BoxOAuth2Session::shared().refreshIfStill(BoxOAuth2Session::shared().accessToken()); });
    EXPECT_EQ(fake_->server().countSeen("POST", "/oauth2/token"), tokenRequests + 1);

    // The check meets a server in trouble, and no refusal of its own.
    fake_->server().injectStatus("GET", "/folders/0", 503, -1);
    fnd::Clock::useVirtualClock();
    helper->connect();
    (void)callWhileTheMainQueueRuns(*helper, [&] { (void)helper->freeSpace(); });
    fnd::Clock::useRealClock();
    fake_->server().clearFaults();
    EXPECT_EQ(storedRefreshToken(), kept);
    EXPECT_EQ(fake_->refreshToken(), kept) << "the service was not asked to forget the tokens";
    EXPECT_EQ(fake_->server().countSeen("POST", "/oauth2/revoke"), 0u);
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadAvailableDeviceBackups(); })->successCount(),
              1u);
}

// After a backup run the engine has the storage list this device's history files again: what another device removed
// meanwhile is no longer offered, and a listing that fails keeps the list held.
TEST_F(BoxHelperTest, TheListingAfterARunOffersWhatTheServiceHolds) {
    const std::string device = boxDeviceFolderPath() + "/";
    for (int number : {1, 2}) fake_->putFile(device + historyFileName(session(number)), "history");
    auto helper = makeBoxBackend(*fake_);
    onWorker([&] { helper->loadMostRecentBackupSession(); });
    ASSERT_THAT(helper->existingFiles(),
                ::testing::Optional(::testing::ElementsAre(historyFileName(session(1)), historyFileName(session(2)))));
    ASSERT_TRUE(fake_->removePath(device + historyFileName(session(1))));
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadBackupHistory("new", session(3)); })
                  ->successCount(),
              1u);

    // As the engine does after the run.
    ASSERT_TRUE(helper->respondsToLoadDefaultBackupDetails());
    const std::vector<std::string> listed = {historyFileName(session(2)), historyFileName(session(3))};
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadDefaultBackupDetails(); })->successCount(),
              1u);
    EXPECT_THAT(helper->existingFiles(), ::testing::Optional(listed));

    fake_->server().injectStatus("GET", "/items", 503, -1);
    fnd::Clock::useVirtualClock();
    const auto failed = callWhileTheMainQueueRuns(*helper, [&] { helper->loadDefaultBackupDetails(); }).first;
    fnd::Clock::useRealClock();
    fake_->server().clearFaults();
    EXPECT_EQ(failed->lastFailureCause(), StorageFailureCause::NotAnswering);
    EXPECT_THAT(helper->existingFiles(), ::testing::Optional(listed));
}

} // namespace
} // namespace tessaly::testing
