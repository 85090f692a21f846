// What the ownCloud backend reports is what the server did: a cancelled upload stops at once and answers its failure
// once, a folder asked for where a file of that name stands is a failure, a deletion the server answered in part is
// a failure, a reset leaves the live client nothing to sign in with, and each refusal is told by its cause with only
// what may pass later sent again. The phone's folder removed behind the program, and the names a person may give a
// phone.
#include "CancelDuringCall.h"
#include "OwnCloudTestAccount.h"
#include "StorageTestFiles.h"
#include "ftp/PhoneFolderCases.h"

#include "StorageCallRecorder.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "gui/Application.h"
#include "gui/AlertView.h"
#include "fakes/FakeHttpsServer.h"
#include "fakes/TrustedTestAuthority.h"
#include "fnd/settings/Keychain.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "net/UrlEncoding.h"
#include "storage/Repeats.h"
#include "storage/CloudBackendSupport.h"
#include "storage/StorageLayout.h"
#include "storage/local/LocalStorageHelper.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace tessaly::testing {
namespace {

class OwnCloudOutcomeTest : public ::testing::Test {
protected:
    void SetUp() override { Supervisor::sharedSupervisor().resetCancelStatus(); }
    void TearDown() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        fnd::MainQueue::reset();
    }
};

TEST_F(OwnCloudOutcomeTest, ACancelStopsARunningTransferWithinTwoSecondsAndAnswersItsFailureOnce) {
    WebDavTestServer server;
    auto helper = makeOwnCloudBackend(server);
    const fnd::Date date = session(3);
    onWorker([&] { helper->createDirectoryDated(date); });
    // Large enough that a transfer is still running when the cancel comes; sparse, so they cost no disk.
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    const std::string sessionFolder = ownCloudDeviceFolder(server) + "/" + sessionFolderName(date);
    const auto sparse = [](const std::string& path) {
        writeFile(path, "");
        fs::resize_file(path, uint64_t{1} << 30);
    };
    sparse(temporary + "/PHOTOS-000");
    sparse(sessionFolder + "/PHOTOS-001");
    struct Transfer {
        const char* name;
        std::function<void()> operation;
        // The copy that must not be whole.
        std::string copy;
    };
    const Transfer transfers[] = {
        {"an upload", [&] { helper->uploadFile(temporary + "/PHOTOS-000", date, std::nullopt); },
         sessionFolder + "/PHOTOS-000"},
        {"a download", [&] { helper->loadFile("PHOTOS-001", date, std::nullopt); }, temporary + "/PHOTOS-001"},
    };

    for (const Transfer& transfer : transfers) {
        for (const bool notify : {true, false}) {
            SCOPED_TRACE(std::string(transfer.name) + (notify ? ", the cancel notification" : ", the flag alone"));
            Supervisor::sharedSupervisor().resetCancelStatus();
            const auto after = std::chrono::milliseconds(300);
            const auto call = cancelDuringCall(*helper, transfer.operation, after, notify);
            EXPECT_LT(call.took - after, std::chrono::seconds(2));
            // The caller hears the cancel as the transfer's failure, once.
            EXPECT_EQ(call.recorder->failureCount(), 1u);
            EXPECT_EQ(call.recorder->answerCount(), 1u);
            EXPECT_FALSE(fs::exists(transfer.copy) && fs::file_size(transfer.copy) == uint64_t{1} << 30);
            std::error_code ignored;
            if (transfer.copy.starts_with(temporary)) fs::remove(transfer.copy, ignored);
            // While the flag is set a new operation is refused, with an answer all the same.
            const auto refused =
                StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadBackupHistory("history", date); });
            EXPECT_EQ(refused->failureCount(), 1u);
            EXPECT_EQ(refused->answerCount(), 1u);
        }
    }

    // The run's clean-up comes after the flag is cleared: it reaches the server again.
    Supervisor::sharedSupervisor().resetCancelStatus();
    EXPECT_EQ(StorageCallRecorder::callOnWorker(*helper, [&] { helper->deleteBackupSession(date); })->successCount(),
              1u);
}

TEST_F(OwnCloudOutcomeTest, AFolderWhereAFileOfThatNameStandsFails) {
    // Servers answer MKCOL over a file in their own ways (405 from nginx, as from ownCloud itself): a failure all the
    // same, never "the folder is there".
    for (const WebDavServerKind kind : {WebDavServerKind::Apache, WebDavServerKind::Nginx}) {
        SCOPED_TRACE(kind == WebDavServerKind::Apache ? "Apache" : "nginx");
        WebDavTestServer server(WebDavTestServerOptions{true, false, kind});
        auto helper = makeOwnCloudBackend(server);
        const fnd::Date date = session(4);
        const std::string inTheWay = ownCloudDeviceFolder(server) + "/" + sessionFolderName(date);
        writeFile(inTheWay, "not a folder");
        const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(date); });
        EXPECT_EQ(caller->successCount(), 0u);
        EXPECT_TRUE(helper->hasError());
        // Apache answers the folder's creation "not allowed", and the program finds the file in the way itself.
        if (caller->lastFailure() && caller->lastFailure()->cause == StorageFailureCause::Other) {
            EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("in the way"));
        }
        EXPECT_TRUE(fs::is_regular_file(inTheWay));

        // A folder that is there already is the one asked for.
        const fnd::Date other = session(5);
        fs::create_directories(ownCloudDeviceFolder(server) + "/" + sessionFolderName(other));
        const auto again = StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(other); });
        EXPECT_EQ(again->successCount(), 1u);
        fnd::MainQueue::reset();
    }
}

TEST_F(OwnCloudOutcomeTest, ADeletionAnsweredWithAMultiStatusFails) {
    // A server that kept part of a folder answers 207 with the members it could not remove.
    FakeHttpsServer fake(trustedTestAuthority());
    fake.server().Delete(".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 207;
        response.set_content("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/s/x</d:href>"
                             "<d:status>HTTP/1.1 423 Locked</d:status></d:response></d:multistatus>",
                             "application/xml");
    });
    fake.start();
    OwnCloudWebDavClient client;
    const OwnCloudOutcome outcome = client.remove(fake.origin() + "/s/");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.status, 207);
    EXPECT_THAT(outcome.description, HasSubstr("207"));
}

// Deleting a session through the backend: a session folder the server keeps (another client holds a lock on a file
// in it) is a failure, even though the history file went; a session a stopped backup left without its history file
// is deleted whole.
TEST_F(OwnCloudOutcomeTest, DeletingASessionAnswersWhatTheServerDidWithItsFolder) {
    WebDavTestServer server;
    auto helper = makeOwnCloudBackend(server);
    ASSERT_TRUE(helper->isLoggedIn());
    const std::string device = ownCloudDeviceFolder(server);
    struct Case {
        const char* name;
        fnd::Date date;
        bool withHistory;
        bool locked;
    };
    const Case cases[] = {{"a locked file in the folder", session(7), true, true},
                          {"no history file", session(8), false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = device + "/" + sessionFolderName(c.date);
        writeFile(folder + "/CALENDAR.idx", "CALENDAR-000\n");
        writeFile(folder + "/CALENDAR/CALENDAR-000", "part");
        if (c.withHistory) writeFile(device + "/" + historyFileName(c.date), "history");
        if (c.locked) {
            const std::string member = std::string(WebDavTestServer::kWebDavPath) + "/Tessaly/" +
                                       Supervisor::sharedSupervisor().deviceName() + "/" + sessionFolderName(c.date) +
                                       "/CALENDAR.idx";
            const std::string url = server.origin() + net::pathEncoded(member);
            const std::string command =
                "curl -sf -o /dev/null --cacert '" + trustedTestAuthority().caFile() + "' -u '" +
                WebDavTestServer::kUser + ":" + WebDavTestServer::kPassword +
                "' -X LOCK -H 'Content-Type: application/xml' --data '<?xml version=\"1.0\"?><D:lockinfo "
                "xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
                "<D:owner>another client</D:owner></D:lockinfo>' '" + url + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->deleteBackupSession(c.date); });
        EXPECT_EQ(caller->answerCount(), 1u);
        EXPECT_EQ(caller->successCount(), c.locked ? 0u : 1u);
        EXPECT_EQ(helper->hasError(), c.locked);
        EXPECT_EQ(fs::exists(folder + "/CALENDAR.idx"), c.locked);
        EXPECT_FALSE(fs::exists(device + "/" + historyFileName(c.date)));
        fnd::MainQueue::reset();
    }
}

TEST_F(OwnCloudOutcomeTest, AResetForgetsThePasswordHeldInMemoryToo) {
    WebDavTestServer server;
    auto helper = makeOwnCloudBackend(server);
    ASSERT_TRUE(helper->isLoggedIn());
    OwnCloudHelper::unlink();
    EXPECT_FALSE(helper->isLoggedIn());
    EXPECT_FALSE(fnd::Keychain::shared().read(kOwnCloudPasswordItem));
    // Nothing the live client holds reaches the server any more.
    const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(session(6)); });
    EXPECT_EQ(caller->successCount(), 0u);
    EXPECT_FALSE(fs::exists(ownCloudDeviceFolder(server) + "/" + sessionFolderName(session(6))));
}

// A history upload the server refuses (a full storage, a forbidden folder) is answered the same however often it
// is sent: it fails at once, instead of "Retrying n/10" for a minute. What may pass later (a server that is
// unavailable, a request to slow down) is sent again, up to the ten repeats.
TEST_F(OwnCloudOutcomeTest, HistoryUploadIsRepeatedOnlyWhenTheAnswerMayChange) {
    WebDavTestServer server;
    auto helper = makeOwnCloudBackend(server);
    ASSERT_TRUE(helper->isLoggedIn()) << helper->errorMessage().value_or("");
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    const std::string history = historyFileName(session(1));
    struct Case {
        int status;
        size_t attempts;
    };
    const Case cases[] = {{507, 1}, {403, 1}, {503, 11}, {429, 11}};
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.refuseHistoryUploads(c.status);
        const size_t before = server.requestsSeen("PUT", history);
        auto held = std::make_shared<HeldAlerts>();
        const auto answered = callWhileTheMainQueueRuns(*helper, [&] {
            HoldAlerts hold(held);
            helper->uploadBackupHistory("history", session(1));
        }).first;
        EXPECT_EQ(answered->failureCount(), 1u);
        EXPECT_EQ(answered->answerCount(), 1u);
        EXPECT_EQ(server.waitForRequests("PUT", history, before + c.attempts) - before, c.attempts);
    }
    server.refuseHistoryUploads(0);
    const auto stored = callWhileTheMainQueueRuns(*helper, [&] { helper->uploadBackupHistory("history", session(1)); });
    fnd::Clock::useRealClock();
    EXPECT_EQ(stored.first->successCount(), 1u) << helper->errorMessage().value_or("");
    EXPECT_EQ(readFile(ownCloudDeviceFolder(server) + "/" + history), "history");
}

// The device-backups screen renames this device's backups away or deletes them, and the main screen goes on without
// a flush: its data load finds no backup of this device (not the old list), and the next backup lands in this
// device's own folder, made again.
TEST_F(OwnCloudOutcomeTest, ThisDevicesFolderRenamedAwayOrDeletedIsForgotten) {
    WebDavTestServer server;
    auto helper = makeOwnCloudBackend(server);
    ASSERT_TRUE(helper->isLoggedIn()) << helper->errorMessage().value_or("");
    const std::string device = Supervisor::sharedSupervisor().deviceName();
    const auto succeeds = [&](const std::function<void()>& operation) {
        return StorageCallRecorder::callOnWorker(*helper, operation)->successCount() == 1;
    };
    struct Case {
        const char* name;
        std::function<void()> operation;
    };
    const Case cases[] = {
        {"renamed away", [&] { helper->moveFromPath(device, "Old iPhone"); }},
        {"deleted", [&] { helper->deleteBackupForDeviceId(device); }},
    };
    int day = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fnd::Date before = session(day++);
        ASSERT_TRUE(succeeds([&] { helper->createDirectoryDated(before); }));
        ASSERT_TRUE(succeeds([&] { helper->uploadBackupHistory("before", before); }));
        ASSERT_TRUE(succeeds([&] { helper->loadMostRecentBackupSession(); }));
        ASSERT_TRUE(succeeds(c.operation)) << helper->errorMessage().value_or("");
        EXPECT_FALSE(succeeds([&] { helper->loadMostRecentBackupSession(); }));
        EXPECT_THAT(helper->existingFiles().value_or(std::vector<std::string>{}),
                    ::testing::Not(::testing::Contains(historyFileName(before))));
        const fnd::Date after = session(day++);
        EXPECT_TRUE(succeeds([&] { helper->createDirectoryDated(after); })) << helper->errorMessage().value_or("");
        EXPECT_TRUE(succeeds([&] { helper->uploadBackupHistory("after", after); }));
        EXPECT_EQ(readFile(ownCloudDeviceFolder(server) + "/" + historyFileName(after)), "after");
        EXPECT_TRUE(succeeds([&] { helper->loadMostRecentBackupSession(); }));
        EXPECT_THAT(helper->existingFiles(), ::testing::Optional(::testing::ElementsAre(historyFileName(after))));
        // A fresh folder for the next case.
        ASSERT_TRUE(succeeds([&] { helper->deleteBackupForDeviceId(device); }));
        helper->flushCache();
    }
}

} // namespace
TEST_F(OwnCloudOutcomeTest, EachRefusalIsToldByItsCauseAndOnlyWhatMayPassLaterIsSentAgain) {
    struct Case {
        int status;
        StorageFailureCause cause;
        // The requests the upload takes: one for a refusal, the first and each repeat for what may pass later.
        int64_t requests;
        // The text's key; none for the folder of the run that went.
        const char* plainKey;
    };
    const Case cases[] = {
        {401, StorageFailureCause::SignInRefused, 1, "STORAGE_LOGIN_REFUSED"},
        {507, StorageFailureCause::StorageFull, 1, "STORAGE_FULL"},
        {404, StorageFailureCause::NotFound, 1, nullptr},
        {503, StorageFailureCause::NotAnswering, 1 + kStorageMaximumRetries, "STORAGE_BUSY"},
        {429, StorageFailureCause::NotAnswering, 1 + kStorageMaximumRetries, "STORAGE_BUSY"},
    };
    WebDavTestServer server;
    auto helper = makeOwnCloudBackend(server);
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES.idx";
    writeFile(local, "notes");
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(server.refuseRequests(c.status));
        const int64_t before = server.requestCount();
        fnd::Clock::useVirtualClock();
        const auto caller =
            callWhileTheMainQueueRuns(*helper, [&] { helper->uploadFile(local, session(1), std::nullopt); }).first;
        fnd::Clock::useRealClock();
        const int64_t sent = server.requestCount() - before;
        ASSERT_TRUE(server.refuseRequests(0));
        EXPECT_EQ(caller->answerCount(), 1u);
        ASSERT_TRUE(caller->lastFailure());
        EXPECT_EQ(caller->lastFailure()->cause, c.cause) << caller->lastFailure()->logText;
        EXPECT_EQ(caller->lastFailure()->text,
                  c.plainKey ? fnd::localizedFormat(c.plainKey, std::string(kOwnCloudServiceName))
                             : std::string(AbstractStorageHelper::kDeviceFolderChangedText));
        // The upload goes into the session folder this run made: a server that says it is missing lost it during
        // the run, and it is not made again.
        EXPECT_EQ(sent, c.requests);
    }
}

TEST_F(OwnCloudOutcomeTest, BackupAfterThePhonesFolderWentLandsInANewFolder) {
    WebDavTestServer server;
    expectBackupAfterTheFolderWentLandsInANewFolder(
        {[&] { return makeOwnCloudBackend(server); }, fs::path(server.documentRoot()) / "Tessaly"});
}

TEST_F(OwnCloudOutcomeTest, EveryLoadListsWhatTheServerHoldsNow) {
    WebDavTestServer server;
    expectLoadsListWhatTheServerHoldsNow(
        {[&] { return makeOwnCloudBackend(server); }, fs::path(server.documentRoot()) / "Tessaly"});
}

// ownCloud cannot be reached when the program starts: the run falls back to the local folder, and the one alert says
// that ownCloud could not be reached (not that the local folder's backups could not be read).
TEST_F(OwnCloudOutcomeTest, AServerNotReachedAtTheStartIsToldInOneAlertNamingOwnCloud) {
    gui::Application::shared().resetForTesting();
    storeOwnCloudServer("http://127.0.0.1:9", WebDavTestServer::kUser, WebDavTestServer::kPassword);
    auto& supervisor = Supervisor::sharedSupervisor();
    // At the start only the current storage's backend is made.
    releaseSharedBackend<LocalStorageHelper>();
    supervisor.setStorageToOwnCloud();
    fnd::Clock::useVirtualClock();
    auto helper = OwnCloudHelper::createOwnCloudHelper();
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return supervisor.isStorageLocal(); }, 600, 60));
    fnd::MainQueue::runUntilIdle();
    fnd::Clock::useRealClock();
    const auto dialogs = gui::Application::shared().queuedDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const auto alert = std::dynamic_pointer_cast<gui::AlertView>(dialogs.front());
    ASSERT_TRUE(alert);
    EXPECT_THAT(alert->message(), HasSubstr(fnd::localizedFormat("STORAGE_NOT_REACHED", kOwnCloudServiceName)));
    // The local folder that serves meanwhile is there to answer (the start made none of its own).
    EXPECT_TRUE(sharedLocalStorageHelper());
    // What is asked of it meanwhile answers its own failure.
    const auto asked = StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadAvailableDeviceBackups(); });
    ASSERT_TRUE(asked->lastFailure());
    EXPECT_EQ(asked->lastFailure()->text, fnd::localizedFormat("STORAGE_NOT_REACHED", kOwnCloudServiceName));
    gui::Application::shared().resetForTesting();
}

// The phone's folder went while the program knew it: the next history file stored is told at once of the folder
// gone, the same on each server. nginx answers the PUT into the folder that went with 500, which is checked before it
// is taken for a server in trouble and repeated for 50 s.
TEST_F(OwnCloudOutcomeTest, AHistoryStoredAfterThePhonesFolderWentIsToldAtOnceTheSameOnEachServer) {
    std::optional<std::string> apacheSaid;
    for (const WebDavServerKind kind : {WebDavServerKind::Apache, WebDavServerKind::Nginx}) {
        SCOPED_TRACE(kind == WebDavServerKind::Apache ? "Apache" : "nginx");
        WebDavTestServer server(WebDavTestServerOptions{true, false, kind});
        auto helper = makeOwnCloudBackend(server);
        const fnd::Date date = session(1);
        onWorker([&] { helper->createDirectoryDated(date); });
        std::filesystem::remove_all(ownCloudDeviceFolder(server));
        fnd::Clock::useVirtualClock();
        const auto [stored, took] =
            callWhileTheMainQueueRuns(*helper, [&] { helper->uploadBackupHistory("history of session 1", date); });
        fnd::Clock::useRealClock();
        EXPECT_EQ(stored->answerCount(), 1u);
        EXPECT_LT(took, double(kStorageRetryDelaySeconds)) << "a missing folder was taken for a server in trouble";
        const std::string said = stored->lastFailureText().value_or("stored");
        if (!apacheSaid) {
            apacheSaid = said;
        } else {
            EXPECT_EQ(said, *apacheSaid);
        }
    }
}

TEST_F(OwnCloudOutcomeTest, PhoneNamesBecomeOneFolderBelowTheProgramsFolder) {
    for (const WebDavServerKind kind : {WebDavServerKind::Apache, WebDavServerKind::Nginx}) {
        SCOPED_TRACE(kind == WebDavServerKind::Apache ? "Apache" : "nginx");
        WebDavTestServer server(WebDavTestServerOptions{true, false, kind});
        expectPhoneNamesBecomeOneFolder(
            {[&] { return makeOwnCloudBackend(server); }, fs::path(server.documentRoot()) / "Tessaly"});
    }
}

} // namespace tessaly::testing
