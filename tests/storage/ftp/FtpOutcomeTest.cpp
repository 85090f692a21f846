// What an FTP operation answers when the server says no, told by the answer's own cause: each reply a server gives
// for a refused login, a full disk, a missing path, a closing server (and stock pyftpdlib's reply for a disk that
// filled during an upload), with the requests it took; stock ProFTPD on a disk that fills; the phone's folder
// removed behind the program; and the names a person may give a phone.
#include "FtpTestSupport.h"
#include "PhoneFolderCases.h"
#include "StorageCallRecorder.h"

#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "storage/Repeats.h"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace tessaly::testing {

namespace {

class FtpOutcomeTest : public ::testing::Test {
protected:
    void TearDown() override {
        fnd::Clock::useRealClock();
        Supervisor::sharedSupervisor().setStorageToLocal();
    }

    std::shared_ptr<FTPHelper> backendOn(const FtpTestServer& server) {
        storeServer(server);
        Supervisor::sharedSupervisor().setStorageToFTP();
        auto helper = makeFtpBackend();
        EXPECT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
        return helper;
    }
};

} // namespace

TEST_F(FtpOutcomeTest, EachRefusalIsToldByItsCauseAndOnlyWhatMayPassLaterIsSentAgain) {
    struct Case {
        const char* reply;
        StorageFailureCause cause;
        // The requests the upload takes: one for a refusal (and, where the refusal does not say why, the listings
        // that look for its folder up to the root, each refused here too), the first and each repeat for what may
        // pass later.
        int64_t requests;
        const char* plainKey;
    };
    const Case cases[] = {
        {"530 Not logged in.", StorageFailureCause::SignInRefused, 1, "FTP_ERROR_LOGIN_REFUSED"},
        {"552 Requested file action aborted. Exceeded storage allocation.", StorageFailureCause::StorageFull, 1,
         "FTP_ERROR_FULL"},
        {"452 Insufficient storage space in system.", StorageFailureCause::StorageFull, 1, "FTP_ERROR_FULL"},
        // Stock pyftpdlib when its disk fills during an upload, with and without the system's words.
        {"426 None; transfer aborted.", StorageFailureCause::StorageFull, 1, "FTP_ERROR_FULL"},
        {"426 No space left on device; transfer aborted.", StorageFailureCause::StorageFull, 1, "FTP_ERROR_FULL"},
        // ProFTPD when the last bytes that fitted on its filling disk were written.
        {"451 Transfer aborted. Input/output error", StorageFailureCause::StorageFull, 1, "FTP_ERROR_FULL"},
        {"550 Permission denied.", StorageFailureCause::Refused, 5, "FTP_ERROR_REFUSED"},
        {"421 Service not available, closing control connection.", StorageFailureCause::NotAnswering,
         1 + kStorageMaximumRetries, "FTP_ERROR_NO_ANSWER"},
    };
    FtpTestServer server;
    auto helper = backendOn(server);
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES.idx";
    writeFile(local, "notes");
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        server.answerRequestsWith(c.reply);
        const int64_t before = server.requestCount();
        fnd::Clock::useVirtualClock();
        const auto caller =
            callWhileTheMainQueueRuns(*helper, [&] { helper->uploadFile(local, session(1), std::nullopt); }).first;
        fnd::Clock::useRealClock();
        server.answerRequestsWith({});
        EXPECT_EQ(caller->answerCount(), 1u);
        ASSERT_TRUE(caller->lastFailure());
        EXPECT_EQ(caller->lastFailure()->cause, c.cause) << caller->lastFailure()->logText;
        EXPECT_EQ(caller->lastFailure()->text, fnd::localizedFormat(c.plainKey, "127.0.0.1"));
        EXPECT_THAT(caller->lastFailure()->logText, HasSubstr(c.reply));
        EXPECT_EQ(server.requestCount() - before, c.requests);
    }
}

// ProFTPD as shipped, its disk full: a part larger than the room left has its data connection closed and "452
// Transfer aborted. No space left on device" on the control connection, a part sent to a disk already full gets
// that reply once sent. Either is a full storage, told at once and never sent again.
TEST_F(FtpOutcomeTest, AFullDiskOnAStockProftpdIsAFullStorage) {
    FtpTestServer server(FtpTestServerOptions{.daemon = FtpDaemon::ProFTPD, .diskBytes = 1 << 20});
    auto helper = backendOn(server);
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    struct Case {
        const char* name;
        size_t bytes;
    };
    for (const Case& c : {Case{"larger than the room left", 3u << 20}, Case{"sent to the full disk", 64}}) {
        SCOPED_TRACE(c.name);
        const std::string local =
            Supervisor::sharedSupervisor().temporaryDirectory() + "/PART-" + std::to_string(c.bytes);
        writeFile(local, std::string(c.bytes, 'x'));
        fnd::Clock::useVirtualClock();
        const auto caller =
            callWhileTheMainQueueRuns(*helper, [&] { helper->uploadFile(local, session(1), std::nullopt); }).first;
        fnd::Clock::useRealClock();
        EXPECT_EQ(caller->answerCount(), 1u);
        ASSERT_TRUE(caller->lastFailure());
        EXPECT_EQ(caller->lastFailure()->cause, StorageFailureCause::StorageFull) << caller->lastFailure()->logText;
        EXPECT_EQ(caller->lastFailure()->text, fnd::localizedFormat("FTP_ERROR_FULL", "127.0.0.1"));
    }
}

// A missing file is not there; it is no refusal to write.
TEST_F(FtpOutcomeTest, AMissingFileIsNotFound) {
    FtpTestServer server;
    auto helper = backendOn(server);
    onWorker([&] { helper->loadMostRecentBackupSession(); });
    const auto caller = StorageCallRecorder::callOnWorker(
        *helper, [&] { helper->loadFile("HEALTH.idx", session(1), std::nullopt); });
    ASSERT_TRUE(caller->lastFailure());
    EXPECT_EQ(caller->lastFailure()->cause, StorageFailureCause::NotFound) << caller->lastFailure()->logText;
    EXPECT_THAT(caller->lastFailure()->text, Not(HasSubstr("write")));
}

TEST_F(FtpOutcomeTest, BackupAfterThePhonesFolderWentLandsInANewFolder) {
    FtpTestServer server(FtpTestServerOptions{.packaged = true});
    expectBackupAfterTheFolderWentLandsInANewFolder({[&] { return backendOn(server); }, fs::path(server.root()) / "Tessaly"});
}

TEST_F(FtpOutcomeTest, EveryLoadListsWhatTheServerHoldsNow) {
    FtpTestServer server;
    expectLoadsListWhatTheServerHoldsNow({[&] { return backendOn(server); }, fs::path(server.root()) / "Tessaly"});
}

TEST_F(FtpOutcomeTest, PhoneNamesBecomeOneFolderBelowTheProgramsFolder) {
    FtpTestServer server;
    expectPhoneNamesBecomeOneFolder({[&] { return backendOn(server); }, fs::path(server.root()) / "Tessaly"});
}

} // namespace tessaly::testing
