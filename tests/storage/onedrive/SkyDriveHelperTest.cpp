// What only the OneDrive backend does: the sign-in in the web view and the tokens in the keychain, the keep-alive
// refresh, throttling waits and repeats on the virtual clock, cut connections and unreadable answers, downloads
// redirected to another host without the token, and cancellation during a transfer.
#include "OneDriveTestAccount.h"
#include "CancelDuringCall.h"
#include "SlowListing.h"
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"

#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/settings/Settings.h"
#include "fnd/settings/Keychain.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/WebView.h"
#include "storage/StorageLayout.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace tessaly::testing {
namespace {

using Fault = OneDriveServiceFake::Fault;

// An absent item and one that is not a string both give nullopt, so a comparison with one of the
// fake's tokens fails as an ordinary expectation in either case.
std::optional<std::string> keychainText(const char* item) {
    auto stored = fnd::Keychain::shared().read(item);
    return stored && stored->isString() ? std::optional(stored->asString()) : std::nullopt;
}

// The supervisor, the main queue and the clock are shared by the whole process. Each test
// therefore starts without a cancel flag, on local storage and with a new fake, and hands the
// flag, the queue and the clock back when it ends, also after a failed ASSERT.
class SkyDriveHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        Supervisor::sharedSupervisor().setStorageToLocal();
        fake_ = startOneDriveFake();
    }
    void TearDown() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
    }


    // Lives until the fixture is destroyed, after TearDown. Tests that assign a second fake in a
    // loop build the new one before the old one goes, so the settings already name the new hosts
    // by then.
    std::unique_ptr<OneDriveServiceFake> fake_;
};

TEST_F(SkyDriveHelperTest, SignsInThroughTheWebViewKeepsTheTokensInTheKeychainAndForgetsThemOnSignOut) {
    ::testing::internal::CaptureStderr();
    // Standard error is captured from before this sign-in until after the sign-out, so the search
    // for secrets below covers the log of both.
    auto helper = makeSkyDriveBackend();
    EXPECT_TRUE(helper->isLoggedIn());
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageSkyDrive());
    EXPECT_FALSE(helper->loginWebView()) << "the overlay is gone";
    EXPECT_EQ(helper->accountName(), OneDriveServiceFake::kAccountName);
    // The sign-in makes no folder: the first thing stored does.
    EXPECT_FALSE(fake_->exists("Tessaly"));
    EXPECT_EQ(keychainText(kSkyDriveAccessTokenItem), fake_->accessToken());
    EXPECT_EQ(keychainText(kSkyDriveRefreshTokenItem), fake_->refreshToken());
    EXPECT_TRUE(fnd::Keychain::shared().read(kSkyDriveTokenExpiryItem));
    // Copied while signed in, so the search below looks for the values that were in use, whatever
    // the sign-out does to them.
    const std::vector<std::string> secrets = {kOneDriveTestClientSecret, fake_->accessToken(), fake_->refreshToken()};

    helper->disconnect();
    EXPECT_FALSE(helper->isLoggedIn());
    EXPECT_FALSE(fnd::Keychain::shared().read(kSkyDriveAccessTokenItem));
    EXPECT_FALSE(fnd::Keychain::shared().read(kSkyDriveRefreshTokenItem));
    // Signed out, an operation still answers its caller, with one failure. The call gives back a
    // pair: the recorder of the answers and the time waited.
    EXPECT_EQ(callWhileTheMainQueueRuns(*helper, [&] { helper->loadAvailableDeviceBackups(); }).first->failureCount(), 1u);

    const std::string log = ::testing::internal::GetCapturedStderr();
    // The sign-in's exchange of the code is the one token request of the whole test; neither the
    // sign-out nor the refused listing adds another.
    EXPECT_EQ(fake_->api().countSeen("POST", "/oauth20_token.srf"), 1u);
    for (const std::string& secret : secrets) {
        EXPECT_THAT(log, Not(HasSubstr(secret)));
        for (const auto& request : fake_->api().seen()) {
            // The token request is a POST that has to carry the client secret, so POSTs are left
            // out. In the other requests no parameter may hold a secret, as addresses tend to end
            // up in logs.
            if (request.method == "POST") continue;
            for (const auto& [name, value] : request.params) EXPECT_THAT(value, Not(HasSubstr(secret))) << name;
        }
    }
}

TEST_F(SkyDriveHelperTest, OneDriveIsCurrentWhenAScreenObservingBeforeTheBackendHearsOfTheSignIn) {
    // The settings screen observes before it makes the backend, so its handler runs first.
    std::optional<bool> currentWhenHeard;
    // Registered before the backend exists, so this handler is queued ahead of the backend's own.
    // The backend must have made OneDrive current by the time the notification is posted, not in
    // its own handler.
    const auto token = fnd::NotificationCenter::shared().addObserverOnMainQueue(
        kSkyDriveLoginSuccessNotification,
        [&](const fnd::Notification&) { currentWhenHeard = Supervisor::sharedSupervisor().isStorageSkyDrive(); });
    auto helper = makeSkyDriveBackend();
    fnd::NotificationCenter::shared().removeObserver(token);
    // An empty optional would mean the notification was never heard, false that it came before the
    // storage was switched. Both fail here.
    EXPECT_EQ(currentWhenHeard, true);
}

TEST_F(SkyDriveHelperTest, ADeniedSignInWaitsForCancelWhichReloadsTheStoredStorage) {
    // Has to be set before the sign-in page is loaded, as it decides what that page answers.
    fake_->setGrantsAccess(false);
    auto helper = makeSkyDriveBackend(false);
    // The page returns to the desktop page with an error: nothing is told until the user leaves.
    EXPECT_FALSE(signInThroughWebView(*helper, 3).has_value());
    // An assertion and not an expectation, because the next line dereferences the view.
    ASSERT_TRUE(helper->loginWebView());
    EXPECT_THAT(helper->loginWebView()->currentURL(), HasSubstr("error=access_denied"));
    bool failed = false;
    // signInBy took its own observers away when it returned, so the failure that cancel() brings
    // needs a new one, in place before the call.
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kSkyDriveLoginFailedNotification, [&](const fnd::Notification&) { failed = true; });
    helper->cancel();
    fnd::MainQueue::runUntil([&] { return failed; }, 10, 10);
    fnd::MainQueue::runUntilIdle();
    fnd::NotificationCenter::shared().removeObserver(token);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(helper->loginWebView());
    EXPECT_FALSE(helper->isLoggedIn());
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    // The denied page brought no code, so there was nothing to exchange for tokens.
    EXPECT_EQ(fake_->api().countSeen("POST", "/oauth20_token.srf"), 0u);
}

TEST_F(SkyDriveHelperTest, APageThatAsksThePersonSignsInOnceItsAllowLinkIsFollowed) {
    fake_->setAsksConsent(true);
    auto helper = makeSkyDriveBackend(false);
    // A page without a code is no failure: the overlay waits for the person's answer.
    EXPECT_FALSE(signInThroughWebView(*helper, 3).has_value());
    const auto webView = helper->loginWebView();
    ASSERT_TRUE(webView);
    const auto& links = webView->outline().links;
    const auto allow =
        std::find_if(links.begin(), links.end(), [](const gui::WebLink& link) { return link.text == "Allow"; });
    ASSERT_NE(allow, links.end()) << webView->html();
    // The page's outline goes as the next page loads.
    const std::string allowUrl = allow->url;
    EXPECT_EQ(fake_->api().countSeen("POST", "/oauth20_token.srf"), 0u);

    // The same wait as for connect(), with following the link as the act. The observers are in
    // place before the link is followed, so a quick answer is not missed.
    EXPECT_EQ(signInBy(*helper, [&] { webView->userFollowLink(allowUrl); }), true);
    EXPECT_TRUE(helper->isLoggedIn());
    EXPECT_FALSE(helper->loginWebView()) << "the overlay is gone";
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageSkyDrive());
    EXPECT_EQ(keychainText(kSkyDriveAccessTokenItem), fake_->accessToken());
}

TEST_F(SkyDriveHelperTest, TheKeepAliveTimerRefreshesOnlyATokenThatHasExpired) {
    // The clock turns virtual before the backend is made, so that both the keep-alive timer and
    // the token's expiry are reckoned in virtual time. Switching after the sign-in, as other tests
    // do, would mix the two clocks here.
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    fake_->setExpiresIn(3000);
    auto helper = makeSkyDriveBackend();
    // The person chose another storage since: a refresh renews the tokens and never chooses OneDrive again.
    Supervisor::sharedSupervisor().setStorageToLocal();
    // Counts each success told after the sign-in, whether a token was renewed or just found valid.
    size_t successes = 0;
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kSkyDriveLoginSuccessNotification, [&](const fnd::Notification&) { ++successes; });
    // One keep-alive round: the virtual time passes and the timer fires, the token work it starts
    // is waited for, and then the main queue delivers what that work posted. Without the last two
    // steps the counts could be read too early.
    const auto tick = [&] {
        fnd::MainQueue::runFor(SkyDriveWrapper::kKeepAliveInterval);
        helper->client()->waitForTokenWork();
        fnd::MainQueue::runUntilIdle();
    };
    // At 1,200 s and 2,400 s the token is still valid; at 3,600 s it has run out and is refreshed.
    tick();
    tick();
    EXPECT_EQ(fake_->refreshCount(), 0u);
    // The tokens last 3,000 s, so this third round, at 3,600 s, is the first to find them run out.
    tick();
    EXPECT_EQ(fake_->refreshCount(), 1u);
    EXPECT_EQ(keychainText(kSkyDriveAccessTokenItem), fake_->accessToken());
    // The refresh replaced the timer: one tick, one refresh check.
    tick();
    fnd::NotificationCenter::shared().removeObserver(token);
    // Four rounds, four successes. Had the old timer lived on beside the new one, the fourth round
    // would have been told twice and the count would be 5.
    EXPECT_EQ(successes, 4u);
    // A return to the foreground checks the token too.
    fnd::NotificationCenter::shared().post(gui::Application::willEnterForegroundNotification);
    helper->client()->waitForTokenWork();
    // The clock stands at 4,800 s and the token renewed at 3,600 s lasts until 6,600 s, so the
    // check finds it valid and asks for nothing.
    EXPECT_EQ(fake_->refreshCount(), 1u);
    // So does the refresh of a start with stored tokens.
    auto restarted = makeSkyDriveBackend(false);
    fnd::MainQueue::runUntilIdle();
    // The token still had time left, yet the count rises: a start with stored tokens renews them
    // without waiting for their expiry.
    EXPECT_EQ(fake_->refreshCount(), 2u);
    EXPECT_TRUE(restarted->isLoggedIn());
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
}

TEST_F(SkyDriveHelperTest, ATokenThatRanOutIsRenewedAndTheRequestSentAgainWhileARevokedOneSignsOut) {
    // The keep-alive finds the token valid whatever the virtual clock does: only the service's refusal renews it.
    fake_->setExpiresIn(1000000);
    auto helper = makeSkyDriveBackend();
    // The sign-in is finished on the real clock first. From here on waits pass in virtual time, so
    // the time measured below is that of the operation's own pauses.
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    // Counts the requests answered with 401 since the last clearSeen(), which is why the list is
    // cleared before each operation.
    const auto refusals = [&] {
        size_t count = 0;
        for (const auto& request : fake_->api().seen()) count += request.status == 401 ? 1 : 0;
        return count;
    };
    // It ran out before the keep-alive came round: renewed at once, no repeat waited for.
    fake_->expireAccessToken();
    fake_->api().clearSeen();
    // The first request meets a 401, the token is renewed and the request sent again: one refusal,
    // one renewal and one success, with no time passed on the virtual clock.
    auto [created, waited] = callWhileTheMainQueueRuns(*helper, [&] { helper->createDirectoryDated(session(1)); });
    EXPECT_EQ(created->successCount(), 1u);
    EXPECT_DOUBLE_EQ(waited, 0.0);
    EXPECT_EQ(fake_->refreshCount(), 1u);
    EXPECT_EQ(refusals(), 1u);
    EXPECT_TRUE(fake_->exists(onedriveDeviceFolderPath() + "/" + sessionFolderName(session(1))));
    EXPECT_EQ(keychainText(kSkyDriveAccessTokenItem), fake_->accessToken());

    // Revoked: the renewal is refused too, the account is signed out and the refused request is not repeated.
    fake_->revokeTokens();
    fake_->api().clearSeen();
    auto refused = callWhileTheMainQueueRuns(*helper, [&] { helper->createDirectoryDated(session(2)); }).first;
    EXPECT_EQ(refused->failureCount(), 1u);
    // A repeat with the dead token would have met a second 401 and made this 2.
    EXPECT_EQ(refusals(), 1u);
    EXPECT_FALSE(helper->isLoggedIn());
    EXPECT_FALSE(fnd::Keychain::shared().read(kSkyDriveAccessTokenItem));
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("401"));
}

TEST_F(SkyDriveHelperTest, ARenewalThatMeetsNoNetworkOrAServerInTroubleKeepsTheTokens) {
    // A cut connection and an empty answer both leave open whether the refresh token is still
    // good, unlike the refusal in the test above, so neither may sign the account out.
    for (const Fault fault : {Fault::CloseConnection, Fault::EmptyBody}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // The round before left the clock virtual, while the sign-in of this round runs on the
        // real one.
        fnd::Clock::useRealClock();
        fake_ = startOneDriveFake();
        fake_->setExpiresIn(1000000);
        auto helper = makeSkyDriveBackend();
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
        // Noted before the faults begin, to show that the failed renewal left the stored token as
        // it was.
        const std::string refreshToken = fake_->refreshToken();
        fake_->expireAccessToken();
        // The count is far above what the operation needs, so that no repeat of the renewal gets
        // through.
        fake_->injectFault("POST", "/oauth20_token.srf", fault, 1000);
        auto failed = callWhileTheMainQueueRuns(*helper, [&] { helper->createDirectoryDated(session(1)); }).first;
        EXPECT_EQ(failed->failureCount(), 1u);
        EXPECT_TRUE(helper->isLoggedIn());
        EXPECT_EQ(keychainText(kSkyDriveRefreshTokenItem), refreshToken);
        // Even the access token that ran out stays stored. The account still counts as logged in,
        // and a later operation can try the renewal again.
        EXPECT_TRUE(fnd::Keychain::shared().read(kSkyDriveAccessTokenItem));
    }
}

TEST_F(SkyDriveHelperTest, ARefreshWhoseFolderLookFailsKeepsTheSignInUnlessTheServiceRefusesTheToken) {
    // Both cases let the token renewal itself succeed and spoil the reads that follow it. They
    // differ in whether the service's answer says anything about the token.
    struct Case {
        const char* name;
        std::function<void(OneDriveServiceFake&)> fault; // on the quota and the root folder read after the refresh
        bool signedOut;
    };
    // The path "/skydrive" is also part of the quota's path, so a count of 2 is used up by the two
    // reads and the operation after them meets a service in order.
    const Case cases[] = {
        {"a server in trouble", [](OneDriveServiceFake& fake) { fake.injectFault("GET", "/skydrive", Fault::EmptyBody, 2); },
         false},
        {"the token refused", [](OneDriveServiceFake& fake) { fake.api().injectStatus("GET", "/skydrive", 401, 2); }, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Starting a new fake also removes the stored tokens, so each round signs in afresh and
        // its refresh count begins at zero.
        fake_ = startOneDriveFake();
        (void)makeSkyDriveBackend();
        ASSERT_TRUE(Supervisor::sharedSupervisor().isStorageSkyDrive());
        // Set only after the first sign-in, which reads the quota too and would otherwise use up
        // part of the fault.
        item.fault(*fake_);
        // A start with the stored tokens refreshes them and looks for the folders.
        auto restarted = makeSkyDriveBackend(false);
        fnd::MainQueue::runUntilIdle();
        EXPECT_EQ(fake_->refreshCount(), 1u);
        EXPECT_EQ(restarted->isLoggedIn(), !item.signedOut);
        EXPECT_EQ(fnd::Keychain::shared().read(kSkyDriveAccessTokenItem).has_value(), !item.signedOut);
        // The remaining checks need an account that is still signed in.
        if (item.signedOut) continue;
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageSkyDrive());
        // The next operation looks for the folders again.
        EXPECT_EQ(callWhileTheMainQueueRuns(*restarted, [&] { restarted->createDirectoryDated(session(1)); })
                      .first->successCount(),
                  1u);
        EXPECT_TRUE(fake_->exists(onedriveDeviceFolderPath() + "/" + sessionFolderName(session(1))));
    }
}

// The wait is the service's time plus 60 s, cut at the longest wait. 30 s gives 90 and no stated
// time gives 60. 86,400 s is cut to the default of 600, and 500 s would give 560 but is cut to 120
// by the setting.
TEST_F(SkyDriveHelperTest, ThrottlingWaitsTheServiceTimePlusAMinuteUpToTheLongestWait) {
    auto helper = makeSkyDriveBackend();
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    struct Case {
        std::string message;
        std::optional<int> longestWait; // the setting
        double wait;
        std::string progress;
    };
    const Case cases[] = {
        {"Request was throttled. Try again after 30 seconds.", std::nullopt, 90, "Throttling: Retrying 1/10 in 90s..."},
        {"Too many requests.", std::nullopt, 60, "Throttling: Retrying 1/10 in 60s..."},
        {"Try again after 86400 seconds.", std::nullopt, SkyDriveWrapper::kDefaultLongestThrottleWait,
         "Throttling: Retrying 1/10 in 600s..."},
        {"Try again after 500 seconds.", 120, 120, "Throttling: Retrying 1/10 in 120s..."},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.message);
        // A case without a limit removes the setting and does not merely leave it alone, so that
        // the default applies whatever was stored before.
        if (item.longestWait) {
            fnd::Settings::shared().setObject(fnd::Value(int64_t{*item.longestWait}), kSkyDriveLongestThrottleWaitKey);
        } else {
            fnd::Settings::shared().removeObject(kSkyDriveLongestThrottleWaitKey);
        }
        std::vector<std::string> texts;
        // Collects the progress texts of this round. The observer refers to a vector that lives
        // for one round, so it is removed before the round ends.
        const auto token = fnd::NotificationCenter::shared().addObserver(
            kUpdateProgressTextNotification, [&](const fnd::Notification& notification) {
                // The pointer is null when the notification carries something other than a string;
                // such a notification is passed over.
                if (const auto* text = notification.objectAs<std::string>()) texts.push_back(*text);
            });
        // One throttled answer, so the first repeat succeeds. That is why the text says 1/10 and
        // the time passed equals a single wait.
        fake_->injectFault("GET", "/skydrive/quota", Fault::Throttle, 1, item.message);
        auto [recorder, waited] = callWhileTheMainQueueRuns(*helper, [&] { helper->refreshFreeSpace(); });
        fnd::MainQueue::runUntilIdle();
        fnd::NotificationCenter::shared().removeObserver(token);
        EXPECT_NEAR(waited, item.wait, 0.01);
        EXPECT_THAT(texts, Contains(item.progress));
        // A throttled request that succeeds on its repeat leaves no error behind.
        EXPECT_FALSE(helper->hasError());
        // The service counts in bytes and the backend in units of 1,048,576 bytes.
        EXPECT_DOUBLE_EQ(helper->freeSpace(), OneDriveServiceFake::kAvailableBytes / 1048576.0);
    }
    // Settings outlive the test, and the last case left a limit of 120 s in them.
    fnd::Settings::shared().removeObject(kSkyDriveLongestThrottleWaitKey);
}

TEST_F(SkyDriveHelperTest, CutConnectionsAreRepeatedAndUnreadableAnswersFail) {
    auto helper = makeSkyDriveBackend();
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    // A connection cut twice: two repeats five seconds apart, then the listing.
    fake_->injectFault("GET", "/files", Fault::CloseConnection, 2);
    auto [passed, waited] = callWhileTheMainQueueRuns(*helper, [&] { helper->loadAvailableDeviceBackups(); });
    EXPECT_EQ(passed->successCount(), 1u);
    // Two cuts cost two pauses of 5 s each, and the third request gets the listing.
    EXPECT_NEAR(waited, 10.0, 0.01);

    struct Case {
        Fault fault;
        const char* why;
    };
    for (const Case& item : {Case{Fault::NotJson, "a page that is no JSON"}, Case{Fault::EmptyBody, "nothing"}}) {
        SCOPED_TRACE(item.why);
        // The listing above succeeded and may be remembered; an answer from the cache would never
        // meet the fault.
        helper->flushCache();
        fake_->api().clearSeen();
        fake_->injectFault("GET", "/files", item.fault, 1);
        auto [failed, time] = callWhileTheMainQueueRuns(*helper, [&] { helper->loadAvailableDeviceBackups(); });
        EXPECT_EQ(failed->failureCount(), 1u);
        EXPECT_TRUE(helper->hasError());
        // Not repeated: the same answer would come again.
        EXPECT_EQ(fake_->api().countSeen("GET", "/files"), 1u);
        // No virtual time passed, so not even a pause before giving up.
        EXPECT_DOUBLE_EQ(time, 0.0);
    }
}

TEST_F(SkyDriveHelperTest, DownloadsComeDirectlyOrFromAnotherHostWhichNeverSeesTheToken) {
    auto helper = makeSkyDriveBackend();
    const std::string name = historyFileName(session(1));
    // The text is uploaded through the backend itself, so the downloads below also show that the
    // suffix added on the service is taken off again.
    EXPECT_EQ(callWhileTheMainQueueRuns(*helper, [&] { helper->uploadBackupHistory("history text", session(1)); }).first->successCount(), 1u);
    EXPECT_EQ(fake_->fileContents(onedriveDeviceFolderPath() + "/" + name + ".pdf"), "history text");
    for (bool redirected : {true, false}) {
        SCOPED_TRACE(redirected);
        fake_->setRedirectsDownloads(redirected);
        // Each round counts its own requests to the second host, so those of the round before have
        // to go.
        fake_->content().clearSeen();
        const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/" + name;
        // A copy left by the round before would let the comparison below pass without a download.
        std::filesystem::remove(local);
        EXPECT_EQ(callWhileTheMainQueueRuns(*helper, [&] { helper->loadMostRecentBackupSession(); }).first->successCount(), 1u);
        EXPECT_EQ(readFile(local), "history text");
        // With the redirect the content host serves the file; without it the content host is not
        // asked at all, and the loop below has nothing to look at.
        EXPECT_EQ(fake_->content().countSeen("GET", "/download/"), redirected ? 1u : 0u);
        // The token belongs to the API's host and must not follow the redirect to another one.
        for (const auto& request : fake_->content().seen()) EXPECT_EQ(request.authorization, "");
    }
}

TEST_F(SkyDriveHelperTest, ACancellationEndsATransferAtOnceAndAnswersItsFailureOnceWithoutAnAlert) {
    auto helper = makeSkyDriveBackend();
    const std::string name = historyFileName(session(1));
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/" + name;
    fake_->putFile(onedriveDeviceFolderPath() + "/" + name + ".pdf", "history");
    // Takes the backend, a step that prepares the transfer, the operation to cancel, and the
    // checks to make after a cancellation.
    expectEachCancelAnswersItsFailureOnce(
        *helper,
        [&] {
            // No local copy may exist beforehand, or the check that the cancelled download left no
            // file would fail for the wrong reason.
            std::filesystem::remove(local);
            // The stall of 30 s holds the download open, so that the cancellation arrives in the
            // middle of it and not after its end.
            fake_->content().injectStall("GET", "/download/", 30);
        },
        [&] { helper->loadMostRecentBackupSession(); },
        [&] {
            EXPECT_FALSE(std::filesystem::exists(local));
            // While the flag is set a new operation is refused, with an answer all the same.
            const auto refused =
                StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(session(2)); });
            EXPECT_EQ(refused->failureCount(), 1u);
            // Together with the failure count this rules out a success or a second failure for the
            // same call.
            EXPECT_EQ(refused->answerCount(), 1u);
        });
}

TEST_F(SkyDriveHelperTest, WhatWasJustStoredIsFoundWhileTheServiceIsSlowToListIt) {
    auto helper = makeSkyDriveBackend();
    // The shared check sets how long new files stay out of the listings through the first
    // function, and asks through the second whether a path is really on the service, past the
    // backend and its memory.
    expectWhatWasJustStoredIsFoundWhileTheServiceIsSlowToListIt(
        *helper, [&](int listings) { fake_->setStoredFileListingDelay(listings); },
        [&](const std::string& path) {
            const std::string stored = onedriveDeviceFolderPath() + "/" + path;
            // The path may name a folder, which keeps its name, or a file, which is stored with
            // the suffix, so both are tried.
            return fake_->exists(stored) || fake_->exists(stored + ".pdf");
        });
}

TEST_F(SkyDriveHelperTest, ASessionDeletedByAnotherDeviceIsNotListedAfterAReloadAndItsRestoreNamesItGone) {
    auto helper = makeSkyDriveBackend();
    // The function given here plays the other device: it removes the path straight from the fake,
    // so the backend hears nothing of it and can learn of it only by asking the service again.
    expectASessionDeletedElsewhereIsGoneAfterAReload(*helper, [&](const std::string& path) {
        const std::string stored = onedriveDeviceFolderPath() + "/" + path;
        // A file lies there under its name and ".pdf", a folder under its name.
        EXPECT_TRUE(fake_->removePath(stored + ".pdf") || fake_->removePath(stored)) << stored;
    });
}

// Both operations use one backend at the same time. The failure of the read belongs to the thread
// that asked for it and must not be told to the uploading caller or turn its upload into a
// failure.
TEST_F(SkyDriveHelperTest, AFreeSpaceReadThatFailsOnAnotherThreadDuringAnUploadLeavesTheStoredPartStored) {
    auto helper = makeSkyDriveBackend();
    const fnd::Date date = session(1);
    // The session's folder is made before the stall is set, so that the upload has a place to go
    // and the stall falls on the file's transfer.
    ASSERT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(date); })->successCount(), 1u);
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES.idx";
    writeFile(local, "NOTES-000\n");
    // The part's transfer is held back; meanwhile a screen's free-space read, on a thread of its own, is refused.
    fake_->api().injectStall("PUT", "/files/", 1.5);
    fake_->api().injectStatus("GET", "/quota", 403, 1);
    auto caller = StorageCallRecorder::make();
    // The recorder is registered on the same thread that uploads, while the free-space read below
    // runs on a thread with no recorder of its own.
    std::thread upload([&] {
        caller->registerOn(*helper);
        helper->uploadFile(local, date, std::nullopt);
    });
    // Gives the upload time to reach its stall. At 0.3 s of the 1.5 s, about 1.2 s remain for the
    // read to be refused while the transfer is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread([&] { helper->refreshFreeSpace(); }).join();
    upload.join();

    EXPECT_EQ(caller->successCount(), 1u);
    EXPECT_EQ(caller->failureCount(), 0u);
    EXPECT_EQ(fake_->fileContents(onedriveDeviceFolderPath() + "/" + sessionFolderName(date) + "/NOTES.idx.pdf"),
              "NOTES-000\n");
    // A refusal is not asked again.
    EXPECT_EQ(fake_->api().countSeen("GET", "/quota"), 1u + 1u) << "the sign-in's read and the refused one";
}

TEST_F(SkyDriveHelperTest, ASignInPageThatDoesNotLoadKeepsTheStoredTokens) {
    auto helper = makeSkyDriveBackend();
    const auto token = keychainText(kSkyDriveAccessTokenItem);
    // Without this, two empty values would compare equal below and the test would pass with
    // nothing stored.
    ASSERT_TRUE(token);
    auto view = std::make_shared<gui::WebView>(gui::Rect{0, 0, 320, 480});
    // The client is told of the failed page directly, with a view made here, so no page has to be
    // loaded and the real host is not looked up.
    helper->client()->didFailLoadWithError(*view, "Could not resolve host: login.live.com");
    fnd::MainQueue::runUntilIdle();
    EXPECT_EQ(keychainText(kSkyDriveAccessTokenItem), token);
    EXPECT_TRUE(keychainText(kSkyDriveRefreshTokenItem));
    // An alert left in front would still be there for later tests. The loop runs until none is
    // left, as another may appear once the first is dismissed.
    while (auto alert = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog())) {
        alert->dismissWithClickedButtonIndex(0, false);
        fnd::MainQueue::runUntilIdle();
    }
}

// The first argument is true for a download. The fraction becomes a percentage, and the rate
// changes its unit: 512 stays in Kb/s, while 2048 / 1024 is shown as 2.00Mb/s.
TEST(SkyDriveTransferTextTest, ShowsTheDirectionThePercentAndTheRate) {
    EXPECT_EQ(SkyDriveWrapper::progressText(false, 0.5, 512), "UP: 50% @ 512Kb/s");
    EXPECT_EQ(SkyDriveWrapper::progressText(true, 0.5, 2048), "DL: 50% @ 2.00Mb/s");
    // A fraction of -1 gives an empty text and not a negative percentage.
    EXPECT_EQ(SkyDriveWrapper::progressText(false, -1, 0), "");
}

} // namespace
} // namespace tessaly::testing
