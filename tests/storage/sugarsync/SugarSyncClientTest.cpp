// What only the SugarSync client and backend do: the authorisation XML with hostile logins, a refused password, a
// refresh that fails without a refusal, the expiry forms, throttled answers and repeats on the virtual clock, a
// cancelled upload, a download that resumes, the token kept on the service's host, the sign-out and the reset,
// refused deletions and listings, and listings of more than one page.
#include "SugarSyncTestAccount.h"
#include "CancelDuringCall.h"
#include "SlowListing.h"
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"

#include "core/NotificationNames.h"
#include "storage/StorageLayout.h"
#include "core/Supervisor.h"
#include "fnd/settings/Keychain.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "fnd/Localization.h"
#include "fnd/settings/Settings.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace tessaly::testing {
namespace {

// Moves on by one character after each find, so overlapping places count too: "aa" is in "aaa"
// twice.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Counts a notification posted on the main queue.
class PostedCount {
public:
    // The observer holds this object's address, so the object must stay where it is until the
    // destructor has removed the observer. Create it before the action whose notifications are to
    // be counted.
    explicit PostedCount(const char* name)
        : token_(fnd::NotificationCenter::shared().addObserver(name, [this](const fnd::Notification&) { ++count_; })) {}
    ~PostedCount() { fnd::NotificationCenter::shared().removeObserver(token_); }
    int count() {
        // Notifications still waiting on the main queue are delivered first; without this the
        // count could be too low.
        fnd::MainQueue::runUntilIdle();
        return count_;
    }

private:
    uint64_t token_;
    std::atomic<int> count_{0};
};

// The supervisor, the main queue and the clock are shared by the whole process, so the fixture
// puts them back around each test. A cancellation left set would stop the next test's requests,
// and a virtual clock left on would leave its waits hanging.
class SugarSyncClientTest : public ::testing::Test {
protected:
    void SetUp() override { Supervisor::sharedSupervisor().resetCancelStatus(); }
    void TearDown() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
    }

    // Runs `work` on a worker while the test moves the virtual clock on whenever the worker waits.
    static void onWorkerAdvancingTime(const std::function<void()>& work) {
        fnd::Clock& clock = fnd::Clock::shared();
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        // Time moves only while the worker is waiting, and by one retry delay at a step, so the
        // virtual time that passes is the sum of the waits. The short limit on waitForWaiters()
        // lets the loop see that the work has ended without another wait. The virtual clock must
        // be on before this runs.
        while (!done) {
            if (clock.waitForWaiters(1, 0.05)) clock.advance(SugarSyncWrapper::kRetryDelaySeconds);
        }
        worker.join();
    }
};

TEST_F(SugarSyncClientTest, HostileLoginsAndPasswordsReachTheServiceAsTheyAre) {
    struct Case {
        std::string typedLogin;
        std::string password;
        std::string sentLogin;
    };
    // The values try to break out of the XML: "]]>" would end a CDATA section, and the words in
    // capitals could be mistaken for placeholders if a template were filled in one value after
    // another.
    const Case cases[] = {
        {"a\"b<c>]]>PASSWORD", "p&q]]><x/>USERNAME", "a\"b<c>]]>PASSWORD"},
        {"ACCESSKEY", "PRIVATEKEY myfolder", "ACCESSKEY"},
        // Only the login is trimmed.
        {" \tspaced\t ", "  blanks  ", "spaced"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.typedLogin);
        // The service is set up with the login as it should arrive, while the client is given the
        // login as typed. The sign-in therefore succeeds only if escaping and trimming come out
        // right.
        auto fake = startSugarSyncFake(item.sentLogin, item.password);
        auto client = SugarSyncWrapper::create();
        onWorker([&] { client->loginInteractively(false, item.typedLogin, item.password); });
        EXPECT_TRUE(client->isLoggedIn());
        EXPECT_EQ(client->accountName(), item.sentLogin);
        const std::string body = fake->lastAuthorizationBody();
        EXPECT_THAT(body, Not(HasSubstr("CDATA")));
        // No placeholder word inside a value pulled a secret into another element.
        EXPECT_EQ(occurrences(body, kSugarSyncTestPrivateKey), 1u);
        EXPECT_EQ(occurrences(body, kSugarSyncTestAccessKey), 1u);
        // The keychain must hold what was sent: the trimmed login, but the password with its
        // blanks.
        EXPECT_EQ(fnd::Keychain::shared().read(kSugarSyncLoginItem)->asString(), item.sentLogin);
        EXPECT_EQ(fnd::Keychain::shared().read(kSugarSyncPasswordItem)->asString(), item.password);
    }
}

// A wrong password is a final answer. One request goes out, one failure is posted, and both the
// choice of SugarSync as storage and the stored password are withdrawn.
TEST_F(SugarSyncClientTest, ARefusedPasswordIsAskedOnceAndForgotten) {
    auto fake = startSugarSyncFake(kSugarSyncTestLogin, "the right one");
    Supervisor::sharedSupervisor().setStorageToSugarSync();
    // Set up before the client signs in, so that the failure cannot be posted unseen.
    PostedCount failed(kSugarSyncLoginFailNotification);
    auto client = SugarSyncWrapper::create();
    onWorker([&] { client->loginInteractively(false, kSugarSyncTestLogin, "a wrong one"); });

    EXPECT_EQ(fake->authorizationCount(), 1u);
    EXPECT_FALSE(client->isLoggedIn());
    EXPECT_EQ(client->accountName(), "");
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(Supervisor::sharedSupervisor().isStorageSugarSync());
    EXPECT_FALSE(fnd::Keychain::shared().read(kSugarSyncPasswordItem));
}

TEST_F(SugarSyncClientTest, ARefreshOrTheStartsLoginSignsOutOnlyWhenTheServiceRefusesTheLogin) {
    struct Case {
        const char* name;
        int status;
        bool signedOut;
    };
    // A 503 says nothing about the login, so the account is kept. 401 and 403 are verdicts on it
    // and sign the person out. Each is tried for a keep-alive and for the login at a start, six
    // passes in all.
    const Case cases[] = {{"the service failing", 503, false},
                          {"the service refusing the password", 401, true},
                          {"the service forbidding the account", 403, true}};
    for (const bool atStart : {false, true}) {
        for (const Case& item : cases) {
            SCOPED_TRACE(std::string(atStart ? "the start's login, " : "the keep-alive, ") + item.name);
            auto fake = startSugarSyncFake();
            std::shared_ptr<SugarSyncHelper> helper;
            // The keep-alive needs a sign-in that has worked, so this one is made before the fault
            // is set. For a start the backend is created later, so that its first login already
            // meets the fault.
            if (!atStart) {
                helper = makeSugarSyncBackend();
                ASSERT_TRUE(helper->isLoggedIn());
                ASSERT_TRUE(Supervisor::sharedSupervisor().isStorageSugarSync());
                // The sign-in's own notification is posted by now.
                fnd::MainQueue::runUntilIdle();
            }
            PostedCount failed(kSugarSyncLoginFailNotification);
            PostedCount connected(kSugarSyncConnectedNotification);
            // The count of -1 keeps the fault in place for every repeat, until clearFaults().
            fake->server().injectStatus("POST", "/authorization", item.status, -1);
            // Switched on after the sign-in above, so that only the login under test runs on
            // virtual time. Its repeats after a 503 then cost no real waiting.
            fnd::Clock::useVirtualClock();
            onWorkerAdvancingTime([&] {
                if (atStart) {
                    // A start with SugarSync the storage and the login stored by an earlier sign-in.
                    helper = makeSugarSyncBackend();
                } else {
                    fnd::NotificationCenter::shared().post(gui::Application::willEnterForegroundNotification);
                    // The notification only sets the login going; the worker stays until it has
                    // ended, so the checks below see its result.
                    helper->client()->waitForLogin();
                }
            });
            fnd::Clock::useRealClock();

            EXPECT_EQ(Supervisor::sharedSupervisor().isStorageSugarSync(), !item.signedOut);
            EXPECT_EQ(helper->accountName(), item.signedOut ? "" : kSugarSyncTestLogin);
            EXPECT_EQ(failed.count(), item.signedOut ? 1 : 0);
            if (!item.signedOut) {
                // The next refresh, once the service is back, renews the sign-in that was kept.
                fake->server().clearFaults();
                // Runs on the real clock again and needs no repeats, as the fault is gone. The
                // counter `connected` was made after the first sign-in, so the one notification
                // expected is this refresh's.
                onWorker([&] { helper->client()->keepAlive(); });
                EXPECT_EQ(connected.count(), 1);
                EXPECT_TRUE(helper->isLoggedIn());
            }
            // Drops what is still queued, so that nothing from this pass is counted in the next.
            fnd::MainQueue::reset();
        }
    }
}

TEST_F(SugarSyncClientTest, ExpiryDatesAreReadInTheirIsoForms) {
    // 2010-11-19 03:10:08 UTC.
    const double base = fnd::Date::fromUnixTime(1290136208.0).timeIntervalSinceReferenceDate();
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // 19:10:08 at eight hours behind UTC is 03:10:08 on the next day, which is base. The offset
    // may come with or without its colon, or as Z, and the fraction may be missing or short. A
    // blank in place of the T is refused, as is text that is no date.
    const Case cases[] = {
        {"2010-11-18T19:10:08.404-08:00", base + 0.404},
        {"2010-11-18T19:10:08-08:00", base},
        {"2010-11-19T03:10:08.4Z", base + 0.4},
        {"2010-11-18T19:10:08.404-0800", base + 0.404},
        {"2010-11-18 19:10:08.404-08:00", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        const auto date = SugarSyncXml::expiryFromService(item.text);
        // Stops here if only one side has a value, so the dereference of item.seconds below is
        // reached only when there is one.
        ASSERT_EQ(date.has_value(), item.seconds.has_value());
        if (date) {
            // Half a millisecond is allowed for rounding; the finest form above gives thousandths.
            EXPECT_NEAR(date->timeIntervalSinceReferenceDate(), *item.seconds, 0.0005);
        }
    }
    // The keychain's text reads back to the same moment.
    const fnd::Date stored = *SugarSyncXml::expiryFromService(cases[0].text);
    EXPECT_NEAR(SugarSyncXml::expiryFromStoredText(SugarSyncXml::storedExpiryText(stored))
                    ->timeIntervalSinceReferenceDate(),
                stored.timeIntervalSinceReferenceDate(), 0.0005);
}

TEST_F(SugarSyncClientTest, ThrottledAnswersAreWaitedOutOnTheClockUntilTheEleventh) {
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    struct Case {
        int throttled;
        bool loggedIn;
        size_t requests;
    };
    // Three throttled answers and then a good one make 4 requests. With eleven, the client gives
    // up after the first request and its ten repeats, so a twelfth is not sent.
    for (const Case item : {Case{3, true, 4}, Case{11, false, 11}}) {
        SCOPED_TRACE(item.throttled);
        auto fake = startSugarSyncFake();
        // An answer without an expiry is the throttled answer of this service; the given number of
        // them comes before the first complete one.
        fake->omitExpiration(item.throttled);
        PostedCount connected(kSugarSyncConnectedNotification);
        PostedCount failed(kSugarSyncLoginFailNotification);
        auto client = SugarSyncWrapper::create();
        // The clock runs on from one case to the next, so the elapsed time is taken as a
        // difference.
        const double start = fnd::Clock::shared().now();
        onWorkerAdvancingTime([&] { client->loginInteractively(false, kSugarSyncTestLogin, kSugarSyncTestPassword); });

        EXPECT_EQ(fake->authorizationCount(), item.requests);
        // There is one wait of 5 s between two requests: 4 requests take 15 s and 11 take 50 s.
        // Exact comparison works because the helper moves the clock in whole delays.
        EXPECT_DOUBLE_EQ(fnd::Clock::shared().now() - start, 5.0 * (item.requests - 1));
        EXPECT_EQ(client->accountName(), item.loggedIn ? kSugarSyncTestLogin : "");
        EXPECT_EQ(connected.count(), item.loggedIn ? 1 : 0);
        EXPECT_EQ(failed.count(), item.loggedIn ? 0 : 1);
    }
}

TEST_F(SugarSyncClientTest, FailedAnswersAreRepeatedWithTheRetryTextsAndACancellationStopsThem) {
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    auto fake = startSugarSyncFake();
    auto client = SugarSyncWrapper::create();
    onWorker([&] { client->loginInteractively(false, kSugarSyncTestLogin, kSugarSyncTestPassword); });
    ASSERT_TRUE(client->isLoggedIn());
    std::vector<std::string> texts;
    // Added after the sign-in, so the list holds only the texts of the reads below.
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kUpdateProgressTextNotification,
        [&](const fnd::Notification& note) { texts.push_back(std::any_cast<std::string>(note.object)); });

    // The sign-in reads the user record too; its requests are cleared so that the counts cover the
    // read alone.
    fake->server().clearSeen();
    // Two failures and then a normal answer make three requests, with two waits between them.
    fake->server().injectStatus("GET", "/user", 503, 2);
    std::optional<SugarSyncWrapper::Outcome<void>> read;
    onWorkerAdvancingTime([&] { read = client->storageUtilization(); });
    fnd::MainQueue::runUntilIdle();
    EXPECT_EQ(fake->server().countSeen("GET", "/user"), 3u);
    // After each wait the text before the repeats (none here) is on show again.
    EXPECT_THAT(texts, ::testing::ElementsAre("Retrying 1/10 in 5s...", "", "Retrying 2/10 in 5s...", ""));
    // The optional stays empty if the worker never stored a result, which is told apart from a
    // result that failed.
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->ok());
    EXPECT_EQ(client->quota()->limit, SugarSyncServiceFake::kQuotaLimit);

    // Answers that keep failing are repeated only until the user cancels.
    fake->server().clearSeen();
    fake->server().injectStatus("GET", "/user", 500, -1);
    // The worker is run by hand here, because onWorkerAdvancingTime() would move the clock past
    // the wait before the cancellation could be set.
    std::thread worker([&] { read = client->storageUtilization(); });
    // Once the worker waits on the clock, its first request has failed and the second is not yet
    // sent. That makes the count of one below exact.
    ASSERT_TRUE(fnd::Clock::shared().waitForWaiters(1));
    Supervisor::sharedSupervisor().setFCanceled(true);
    // One second is less than the 5 s delay, so the cancellation has to be noticed during the wait
    // and not at its end.
    fnd::Clock::shared().advance(1);
    worker.join();
    EXPECT_EQ(fake->server().countSeen("GET", "/user"), 1u);
    ASSERT_TRUE(read && !read->ok());
    EXPECT_EQ(read->error().cause, StorageFailureCause::Canceled);
    fnd::NotificationCenter::shared().removeObserver(token);
}

TEST_F(SugarSyncClientTest, ACancelledUploadAnswersItsFailureOnceWithoutAnAlertAndTheCleanUpAfterItWorks) {
    auto fake = startSugarSyncFake();
    auto helper = makeSugarSyncBackend();
    const fnd::Date date = session(1);
    onWorker([&] { helper->createDirectoryDated(date); });
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/CHAT-000";
    writeFile(local, std::string(4096, 'c'));
    // The stall holds the transfer of the part for up to 60 s, so that the cancellation meets an
    // upload still under way and not one already finished.
    expectEachCancelAnswersItsFailureOnce(
        *helper, [&] { fake->server().injectStall("PUT", "/data", 60); },
        [&] { helper->uploadFile(local, date, std::nullopt); });
    // The run's clean-up comes after the flag is cleared.
    Supervisor::sharedSupervisor().resetCancelStatus();
    // Both the success reported and the folder gone from the service are checked: the cancelled
    // transfer must not leave the client unable to delete.
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->deleteBackupSession(date); })->successCount(),
              1u);
    EXPECT_FALSE(fake->exists(sugarSyncDeviceFolderPath() + "/" + sessionFolderName(date)));
}

TEST_F(SugarSyncClientTest, WhatWasJustStoredIsFoundWhileTheServiceIsSlowToListIt) {
    auto fake = startSugarSyncFake();
    auto helper = makeSugarSyncBackend();
    // The first function sets how slow the service is to list a stored file. The second looks into
    // the service's own store, which that delay does not touch.
    expectWhatWasJustStoredIsFoundWhileTheServiceIsSlowToListIt(
        *helper, [&](int listings) { fake->setStoredFileListingDelay(listings); },
        [&](const std::string& path) { return fake->exists(sugarSyncDeviceFolderPath() + "/" + path); });
}

TEST_F(SugarSyncClientTest, ASessionDeletedByAnotherDeviceIsNotListedAfterAReloadAndItsRestoreNamesItGone) {
    auto fake = startSugarSyncFake();
    auto helper = makeSugarSyncBackend();
    // The path is removed in the service directly, so the helper hears nothing of it and can learn
    // of it only by reading the listing again.
    expectASessionDeletedElsewhereIsGoneAfterAReload(*helper, [&](const std::string& path) {
        EXPECT_TRUE(fake->removePath(sugarSyncDeviceFolderPath() + "/" + path)) << path;
    });
}

TEST_F(SugarSyncClientTest, ACancelStopsARequestThatIsNoTransferWithinTwoSecondsOfAStall) {
    auto fake = startSugarSyncFake();
    auto helper = makeSugarSyncBackend();
    // Makes the first folders before any stall is set, so that the calls below are the ones held
    // up.
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    struct Case {
        const char* name;
        const char* method;
        std::function<void()> operation;
    };
    const Case cases[] = {
        {"a folder made", "POST", [&] { helper->createDirectoryDated(session(2)); }},
        {"a listing", "GET", [&] { helper->loadBackupDetailsForDevice(Supervisor::sharedSupervisor().deviceName()); }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The pass before ended in a cancellation; left set, it would stop this operation before
        // its request went out.
        Supervisor::sharedSupervisor().resetCancelStatus();
        // The stall lasts 30 s and the cancellation comes after 300 ms, so ending within 2 s is
        // possible only if the waiting request is broken off.
        fake->server().injectStall(item.method, "/folder/", 30);
        const auto call = cancelDuringCall(*helper, item.operation, std::chrono::milliseconds(300));
        EXPECT_LT(call.took, std::chrono::seconds(2));
        ASSERT_EQ(call.recorder->failureCount(), 1u);
        EXPECT_EQ(call.recorder->lastFailureCause(), StorageFailureCause::Canceled);
        fake->server().clearFaults();
    }
    Supervisor::sharedSupervisor().resetCancelStatus();
}

TEST_F(SugarSyncClientTest, ATokenTheServiceDroppedIsRenewedWithTheStoredLoginAndTheRequestSentAgain) {
    auto fake = startSugarSyncFake();
    auto helper = makeSugarSyncBackend();
    const fnd::Date date = session(1);
    onWorker([&] { helper->createDirectoryDated(date); });
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES-000";
    writeFile(local, "notes");
    // Counted after the sign-in, so that the login caused by the dropped token stands out as
    // exactly one more.
    const size_t logins = fake->authorizationCount();
    fake->dropToken();
    // The helper is not told that its token is void; it finds out from the refusal of this upload.
    // The caller sees one success and nothing of the renewal.
    const auto upload = StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadFile(local, date, std::nullopt); });
    EXPECT_EQ(upload->successCount(), 1u) << upload->lastFailureText().value_or("");
    EXPECT_EQ(fake->authorizationCount(), logins + 1);
    EXPECT_EQ(fake->fileContents(sugarSyncDeviceFolderPath() + "/" + sessionFolderName(date) + "/NOTES-000"), "notes");
    EXPECT_TRUE(helper->isLoggedIn());
}

// A login's own requests (the user record, the folders) answer a refusal of the token it just got: the login is not
// started again inside itself, which would wait for itself.
TEST_F(SugarSyncClientTest, ALoginWhoseOwnRequestsAreRefusedEndsWithoutLoggingInAgain) {
    auto fake = startSugarSyncFake();
    auto helper = makeSugarSyncBackend();
    // One refusal for each kind of request a login makes itself: the user record, then a folder's
    // contents.
    for (const char* refused : {"/user", "/contents"}) {
        SCOPED_TRACE(refused);
        const size_t logins = fake->authorizationCount();
        fake->server().injectStatus("GET", refused, 401, 1);
        onWorker([&] { helper->client()->keepAlive(); });
        // The keep-alive's own login accounts for the one more. A login started inside it would
        // make it two.
        EXPECT_EQ(fake->authorizationCount(), logins + 1);
        EXPECT_TRUE(helper->isLoggedIn());
    }
    fake->server().clearFaults();
    // Storing still works afterwards, so the refused request has not left the client stuck or
    // without a usable token.
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(session(1)); })
                  ->successCount(),
              1u);
}

TEST_F(SugarSyncClientTest, ABrokenDownloadResumesWhereItStopped) {
    auto fake = startSugarSyncFake();
    auto helper = makeSugarSyncBackend();
    const fnd::Date date = session(1);
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/PHOTOS-000";
    std::string bytes;
    // The letters repeat every 26 bytes, so a wrong offset shows. Byte 1200 is 'e' (1200 = 46 * 26
    // + 4); a download begun again from the start and appended there would put 'a' in its place.
    for (int index = 0; index < 5000; ++index) bytes += static_cast<char>('a' + index % 26);
    writeFile(local, bytes);
    onWorker([&] {
        helper->createDirectoryDated(date);
        helper->uploadFile(local, date, std::nullopt);
    });
    // The download writes to the same path the upload read from. Without the removal the
    // comparison could pass on the old file.
    std::filesystem::remove(local);
    fake->cutNextDownloadAfter(1200);
    fake->server().clearSeen();

    const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadFile("PHOTOS-000", date, {}); });
    EXPECT_EQ(caller->successCount(), 1u);
    // Compared as a bool, so that a failure does not print thousands of characters twice.
    EXPECT_TRUE(readFile(local) == bytes);
    std::vector<std::string> ranges;
    for (const auto& seen : fake->server().seen()) {
        // A request without a Range header, such as the first attempt, is left out. Bytes 0 to
        // 1199 had arrived, so the one continuation must ask from 1200 on.
        if (!seen.range.empty()) ranges.push_back(seen.range);
    }
    EXPECT_THAT(ranges, ::testing::ElementsAre("bytes=1200-"));
}

TEST_F(SugarSyncClientTest, TheTokenGoesToNoAddressOutsideTheServiceHost) {
    auto fake = startSugarSyncFake();
    // The same server under another name: a reference there must not receive the token.
    fake->setMagicBriefcaseAddress("https://localhost:" + std::to_string(fake->server().port()) + "/folder/mb");
    auto helper = makeSugarSyncBackend();
    // A reference that is not followed does not undo the sign-in; it just gets no request, as the
    // count below shows.
    EXPECT_TRUE(helper->isLoggedIn());
    EXPECT_EQ(fake->server().countSeen("GET", "/folder/mb/contents"), 0u);
    EXPECT_FALSE(fake->exists("Tessaly"));
}

TEST_F(SugarSyncClientTest, SignOutForgetsEveryCredentialWithoutLoggingThem) {
    ::testing::internal::CaptureStderr();
    auto fake = startSugarSyncFake();
    auto helper = makeSugarSyncBackend();
    ASSERT_TRUE(helper->isLoggedIn());
    EXPECT_EQ(helper->accountName(), kSugarSyncTestLogin);
    // The sign-in makes no folder: the first thing stored does.
    EXPECT_FALSE(fake->exists("Tessaly"));
    // Kept from before the sign-out, so that the log can be searched for it at the end.
    const std::string token = fake->token();
    EXPECT_DOUBLE_EQ(helper->freeSpace(), 4096.0);

    helper->disconnect();
    EXPECT_FALSE(helper->isLoggedIn());
    EXPECT_EQ(helper->accountName(), "");
    for (const char* item : {kSugarSyncLoginItem, kSugarSyncPasswordItem, kSugarSyncTokenExpirationItem}) {
        EXPECT_FALSE(fnd::Keychain::shared().read(item)) << item;
    }
    // A keep-alive after the sign-out has nothing to log in with.
    const size_t logins = fake->authorizationCount();
    // The call is harmless without a login: it returns and sends no authorisation request.
    onWorker([&] { helper->client()->keepAlive(); });
    EXPECT_EQ(fake->authorizationCount(), logins);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Finding this line shows that the log really was captured; without it the absence of the
    // secrets below would prove nothing.
    EXPECT_THAT(log, HasSubstr("Disconnected!"));
    for (const std::string& secret : {std::string(kSugarSyncTestPassword), token, std::string(kSugarSyncTestPrivateKey)}) {
        EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
}

TEST_F(SugarSyncClientTest, AResetForgetsTheAccountForGoodAndTheKeepAliveStoresNothingBack) {
    auto fake = startSugarSyncFake();
    auto helper = makeSugarSyncBackend();
    ASSERT_TRUE(helper->isLoggedIn());

    // A static call that is not given the helper, whose client lives on with what it had in
    // memory. The rest checks that this client neither logs in again nor writes its login back.
    SugarSyncHelper::unlink();
    const size_t logins = fake->authorizationCount();
    onWorker([&] { helper->client()->keepAlive(); });
    // The second way to a keep-alive, after the direct call. The queue is run and the login waited
    // for, so that a request sent late would still be counted.
    fnd::NotificationCenter::shared().post(gui::Application::willEnterForegroundNotification);
    fnd::MainQueue::runUntilIdle();
    helper->client()->waitForLogin();

    EXPECT_EQ(fake->authorizationCount(), logins);
    EXPECT_FALSE(helper->isLoggedIn());
    for (const char* item : {kSugarSyncLoginItem, kSugarSyncPasswordItem, kSugarSyncTokenExpirationItem}) {
        EXPECT_FALSE(fnd::Keychain::shared().read(item)) << item;
    }
}

TEST_F(SugarSyncClientTest, ARefusedDeletionOrListingFailsAndKeepsTheSessionListed) {
    struct Case {
        const char* name;
        std::string method;
        std::string refusedPath; // what the service refuses
        int status;
        // The history file goes first: once it is gone the session is no longer listed, whatever the folder meets.
        bool historyStays;
    };
    // The first deletion refused leaves everything in place. In the second case the history file
    // is already gone when the folder is refused, so the deletion fails although the session is no
    // longer listed.
    const Case cases[] = {{"a file of the session", "DELETE", "/file/", 403, true},
                          {"the session folder", "DELETE", "/folder/", 403, false},
                          // A listing that fails says nothing of what is there.
                          {"the listing of this device's folder", "GET", "/contents", 503, true}};
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto fake = startSugarSyncFake();
        auto helper = makeSugarSyncBackend();
        const fnd::Date date = session(2);
        const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES-000";
        writeFile(local, "notes");
        onWorker([&] {
            helper->loadMostRecentBackupSession();
            helper->createDirectoryDated(date);
            helper->uploadFile(local, date, std::nullopt);
            helper->uploadBackupHistory("history", date);
        });
        const std::string history = sugarSyncDeviceFolderPath() + "/" + historyFileName(date);
        ASSERT_TRUE(fake->exists(history));
        // Set only after the session has been stored, so that it strikes the deletion and not the
        // preparation. It lasts through every repeat.
        fake->server().injectStatus(item.method, item.refusedPath, item.status, -1);
        fnd::Clock::useVirtualClock();

        auto caller = StorageCallRecorder::make();
        // callOnWorker() would not move the clock, and the repeats after the 503 would wait on it,
        // so the recorder is registered by hand in front of the call.
        onWorkerAdvancingTime([&] {
            caller->registerOn(*helper);
            helper->deleteBackupSession(date);
        });
        fnd::Clock::useRealClock();
        EXPECT_EQ(caller->failureCount(), 1u);
        EXPECT_EQ(caller->successCount(), 0u);
        EXPECT_EQ(fake->exists(history), item.historyStays);
        // No listing at all is taken as an empty one. Where the session must stay listed, a helper
        // that dropped its listing after the failure would therefore fail this check.
        const auto listed = helper->existingFiles().value_or(std::vector<std::string>{});
        EXPECT_EQ(std::find(listed.begin(), listed.end(), historyFileName(date)) != listed.end(), item.historyStays);
        EXPECT_TRUE(helper->hasError());
        fnd::MainQueue::reset();
    }
}

TEST_F(SugarSyncClientTest, ListingsAreReadPastTheirFirstPageAndAnotherDevicesSessionsComeNewestFirst) {
    auto fake = startSugarSyncFake();
    // With two entries to a page, the five files below take three pages (2, 2 and 1), so reading
    // only the first page would lose three of them.
    fake->setListingPageLimit(2);
    // Stored out of date order, so the order of the result cannot simply be the order of storing.
    const std::vector<std::string> stored = {"2016-03-01_10~00~00", "2016-01-01_10~00~00", "2016-05-01_10~00~00",
                                             "2016-02-01_10~00~00", "2016-04-01_10~00~00"};
    for (const std::string& name : stored) fake->putFile("Tessaly/Other Phone/" + name + ".tessarc", "x");
    fake->putFolder("Tessaly/Third Phone");
    fake->putFolder("Tessaly/Fourth Phone");
    auto helper = makeSugarSyncBackend();

    const auto devices = StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadAvailableDeviceBackups(); });
    // A superset, because the list may also name this device.
    EXPECT_THAT(helper->availableDeviceBackups(),
                ::testing::IsSupersetOf({"Other Phone", "Third Phone", "Fourth Phone"}));
    const auto details =
        StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadBackupDetailsForDevice("Other Phone"); });
    EXPECT_THAT(details->lastSuccessFileNames().value_or(std::vector<std::string>{}),
                ::testing::ElementsAre("2016-01-01_10~00~00.tessarc", "2016-02-01_10~00~00.tessarc",
                                       "2016-03-01_10~00~00.tessarc", "2016-04-01_10~00~00.tessarc",
                                       "2016-05-01_10~00~00.tessarc"));
    // The three device folders need at least two pages and the five files three, so five requests
    // are the least that complete listings can take.
    EXPECT_GT(fake->server().countSeen("GET", "/contents"), 4u);
}

TEST_F(SugarSyncClientTest, DeviceNamesEndingInAnEscapeAreFoundListedAndRenamedWhole) {
    auto fake = startSugarSyncFake();
    // Stored percent-encoded: each name ends in an escape ("%29", "%A9", "%25").
    const std::vector<std::string> names = {"Other Phone (2)", "Caf\xc3\xa9", "100%"};
    for (const std::string& name : names) {
        // The second store must find the folder the first one made.
        fake->putFile("Tessaly/" + name + "/2016-01-01_10~00~00.tessarc", "a");
        fake->putFile("Tessaly/" + name + "/2016-02-01_10~00~00.tessarc", "b");
        EXPECT_EQ(fake->countNamed("Tessaly", name), 1u) << name;
    }
    auto helper = makeSugarSyncBackend();
    StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadAvailableDeviceBackups(); });
    const std::vector<std::string> devices = helper->availableDeviceBackups();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Exactly once: a name cut at its escape would be missing, and one both cut and whole
        // could turn up twice.
        EXPECT_EQ(std::count(devices.begin(), devices.end(), name), 1);
        const auto details =
            StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadBackupDetailsForDevice(name); });
        EXPECT_THAT(details->lastSuccessFileNames().value_or(std::vector<std::string>{}),
                    ::testing::ElementsAre("2016-01-01_10~00~00.tessarc", "2016-02-01_10~00~00.tessarc"));
    }
    const auto moved =
        StorageCallRecorder::callOnWorker(*helper, [&] { helper->moveFromPath("Other Phone (2)", "Other Phone (3)"); });
    // The old name must be gone and the files must be under the new one, so neither a copy nor a
    // new empty folder would pass.
    EXPECT_EQ(moved->successCount(), 1u);
    EXPECT_FALSE(fake->exists("Tessaly/Other Phone (2)"));
    EXPECT_EQ(fake->fileContents("Tessaly/Other Phone (3)/2016-02-01_10~00~00.tessarc"), "b");
}

TEST_F(SugarSyncClientTest, AKeepAliveLoginThatFailsOnItsQueueDuringAnUploadLeavesTheStoredPartStored) {
    auto fake = startSugarSyncFake();
    auto helper = makeSugarSyncBackend();
    const fnd::Date date = session(1);
    onWorker([&] { helper->createDirectoryDated(date); });
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES-000";
    writeFile(local, "notes");
    // The part's transfer is held back; meanwhile the keep-alive's login, on its own queue, meets a refusal that is
    // no refusal of the login (the person stays signed in).
    fake->server().injectStall("PUT", "/data", 1.5);
    fake->server().injectStatus("POST", "/authorization", 400, 1);
    auto caller = StorageCallRecorder::make();
    std::thread upload([&] {
        caller->registerOn(*helper);
        helper->uploadFile(local, date, std::nullopt);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A thread of its own, so that the failing login is not on the upload's thread. It is joined
    // at once, before the upload is waited for.
    std::thread([&] { helper->client()->keepAlive(); }).join();
    upload.join();

    EXPECT_EQ(caller->successCount(), 1u);
    // The login's failure belongs to another call and must not be reported to the one that is
    // uploading.
    EXPECT_EQ(caller->failureCount(), 0u);
    EXPECT_EQ(fake->fileContents(sugarSyncDeviceFolderPath() + "/" + sessionFolderName(date) + "/NOTES-000"), "notes");
    EXPECT_TRUE(helper->isLoggedIn());
}

TEST_F(SugarSyncClientTest, ARefusalOrAServerNameThatIsNotFoundIsNotRepeated) {
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    auto fake = startSugarSyncFake();
    auto client = SugarSyncWrapper::create();
    onWorker([&] { client->loginInteractively(false, kSugarSyncTestLogin, kSugarSyncTestPassword); });
    ASSERT_TRUE(client->isLoggedIn());
    // A folder that is gone (404), a refusal (403), the storage full (507): the same answer would come again.
    for (const int status : {404, 403, 507}) {
        SCOPED_TRACE(status);
        fake->server().clearSeen();
        // The fault stays for as many requests as come, so each repeat would raise the count
        // checked below.
        fake->server().injectStatus("GET", "/user", status, -1);
        std::optional<SugarSyncWrapper::Outcome<void>> read;
        // Time is moved on although no wait is expected: a wrong repeat then shows up as a count
        // and not as a test that hangs.
        onWorkerAdvancingTime([&] { read = client->storageUtilization(); });
        EXPECT_EQ(fake->server().countSeen("GET", "/user"), 1u);
        ASSERT_TRUE(read && !read->ok());
        EXPECT_THAT(read->error().logText, HasSubstr(std::to_string(status)));
        fake->server().clearFaults();
    }
    fnd::MainQueue::runUntilIdle();

    // A server name that cannot be found: one try, and the sign-in says so in plain words.
    fnd::Settings::shared().setObject(fnd::Value("https://sugarsync-api.invalid"), kSugarSyncApiBaseKey);
    Supervisor::sharedSupervisor().setStorageToSugarSync();
    auto lost = SugarSyncWrapper::create();
    // Closes the dialogs one by one and returns their messages. The main queue is run after each,
    // because the next dialog may come up only then. It is called once before the sign-in to clear
    // away earlier alerts, so that the last check sees the new ones.
    const auto alerts = [] {
        std::vector<std::string> messages;
        fnd::MainQueue::runUntilIdle();
        while (auto alert = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog())) {
            messages.push_back(alert->message());
            alert->dismissWithClickedButtonIndex(0, false);
            fnd::MainQueue::runUntilIdle();
        }
        return messages;
    };
    (void)alerts();
    const double started = fnd::Clock::shared().now();
    onWorkerAdvancingTime([&] { lost->loginInteractively(false, kSugarSyncTestLogin, kSugarSyncTestPassword); });
    // One repeat alone would have added a wait of 5 s to the virtual clock, so less than a second
    // means that there was none.
    EXPECT_LT(fnd::Clock::shared().now() - started, 1.0) << "the name was looked up again and again";
    EXPECT_FALSE(lost->isLoggedIn());
    EXPECT_THAT(alerts(), ::testing::Contains(HasSubstr(fnd::localizedString("NETWORK_ERROR_UNKNOWN_HOST"))));
}

} // namespace
} // namespace tessaly::testing
