// The connection paths of the FTP client against pyftpdlib: what a user sees when the server, the login or the
// listings are not what the program expects.
#include "FtpTestSupport.h"
#include "StorageCallRecorder.h"

#include "core/Alerts.h"
#include "core/NotificationNames.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/Driver.h"
#include "gui/ViewController.h"
#include "gui/Window.h"
#include "storage/StorageLayout.h"
#include "storage/local/LocalStorageHelper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

namespace tessaly::testing {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A local file of `bytes` in the temporary folder, for an upload.
std::string partOf(const std::string& name, size_t bytes) {
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/" + name;
    writeFile(local, std::string(bytes, 'p'));
    return local;
}

// The progress overlay's cancel button: the run's flag, then the notification.
void cancelAsTheOverlayDoes() {
    Supervisor::sharedSupervisor().setFCanceled(true);
    fnd::NotificationCenter::shared().post(kOperationCanceledNotification);
}

class FtpConnectTest : public ::testing::Test {
protected:
    void TearDown() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        Supervisor::sharedSupervisor().setStorageToLocal();
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), kFTPTimeout);
    }

    std::shared_ptr<FTPHelper> connectTo(const FtpTestServer& server, std::optional<std::string> password = {},
                                         bool passive = true) {
        storeServer(server, passive);
        if (password) {
            auto settings = serverSettingsOf(server, passive);
            settings.password = *password;
            settings.store();
        }
        Supervisor::sharedSupervisor().setStorageToFTP();
        return makeFtpBackend();
    }
};

} // namespace

TEST_F(FtpConnectTest, WrongPasswordFallsBackWithoutShowingThePassword) {
    FtpTestServer server;
    auto helper = connectTo(server, std::string("wrong-Pa55word"));
    EXPECT_FALSE(helper->isInitialized());
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("530"));
    EXPECT_THAT(helper->errorMessage().value_or(""), Not(HasSubstr("wrong-Pa55word")));
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
}

// A bare "550 Failed to change directory." (vsftpd's for a missing folder and a forbidden one alike) is checked
// against the parent's listing: a root that is not there is an empty storage, and the first backup makes it.
TEST_F(FtpConnectTest, ABareMissingFolderReplyIsCheckedAgainstTheParentsListing) {
    FtpTestServer server(FtpTestServerOptions{.bareCwdFailure = true});
    auto helper = connectTo(server);
    EXPECT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageFTP());
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "Tessaly"));
    const auto made = StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(session(1)); });
    EXPECT_EQ(made->successCount(), 1u);
    EXPECT_TRUE(fs::is_directory(deviceFolderOn(server) / sessionFolderName(session(1))));
}

TEST_F(FtpConnectTest, FolderNamedByTheDeviceIdentifierBecomesTheDeviceFolder) {
    FtpTestServer server;
    const fs::path root = fs::path(server.root()) / "Tessaly";
    writeFile(root / Supervisor::sharedSupervisor().deviceUID() / "2016-01-02_10~00~00.tessarc", "old");
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized());
    EXPECT_EQ(readFile(deviceFolderOn(server) / "2016-01-02_10~00~00.tessarc"), "old");
    EXPECT_FALSE(fs::exists(root / Supervisor::sharedSupervisor().deviceUID()));
    EXPECT_EQ(helper->availableDeviceBackups(), std::vector<std::string>{Supervisor::sharedSupervisor().deviceName()});
}

TEST_F(FtpConnectTest, HostileListingsNeverBecomeFoldersOrFiles) {
    FtpTestServer server(FtpTestServerOptions{.hostile = true});
    writeFile(deviceFolderOn(server) / "keep.tessarc", "keep");
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    EXPECT_EQ(helper->availableDeviceBackups(), std::vector<std::string>{Supervisor::sharedSupervisor().deviceName()});
    const auto files = helper->existingFiles().value_or(std::vector<std::string>{});
    EXPECT_THAT(files, Contains("keep.tessarc"));
    EXPECT_THAT(files, Each(Not(HasSubstr("/"))));
    EXPECT_THAT(files, Each(Not(HasSubstr("\\"))));
    EXPECT_EQ(readFile(deviceFolderOn(server) / "keep.tessarc"), "keep");
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "escaped"));
}

// The device-backups screen deletes this device's folder, or renames another device's onto it, and the main screen
// goes on before any flush: a backup stores into this device's folder made again, and a data load finds the renamed
// backups.
TEST_F(FtpConnectTest, DeletingOrRenamingThisDevicesFolderKeepsTheBackendUpToDate) {
    FtpTestServer server;
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    const std::string device = Supervisor::sharedSupervisor().deviceName();
    const fs::path root = fs::path(server.root()) / "Tessaly";
    const auto succeeds = [&](const std::function<void()>& operation) {
        return StorageCallRecorder::callOnWorker(*helper, operation)->successCount() == 1;
    };
    ASSERT_TRUE(succeeds([&] { helper->createDirectoryDated(session(1)); }));
    // This device's folder holds no history yet: the data load finds none, and knows it.
    EXPECT_FALSE(succeeds([&] { helper->loadMostRecentBackupSession(); }));

    ASSERT_TRUE(succeeds([&] { helper->deleteBackupForDeviceId(device); }));
    ASSERT_FALSE(fs::exists(root / device));
    EXPECT_TRUE(succeeds([&] { helper->createDirectoryDated(session(2)); }));
    EXPECT_TRUE(fs::is_directory(root / device / sessionFolderName(session(2))));

    const std::string history = "2016-01-01_10~00~00.tessarc";
    writeFile(root / "Other" / history, "other");
    ASSERT_TRUE(succeeds([&] { helper->deleteBackupForDeviceId(device); }));
    ASSERT_TRUE(succeeds([&] { helper->moveFromPath("Other", device); }));
    EXPECT_THAT(helper->availableDeviceBackups(), ::testing::ElementsAre(device));
    EXPECT_TRUE(succeeds([&] { helper->loadMostRecentBackupSession(); }));
    EXPECT_EQ(readFile(Supervisor::sharedSupervisor().temporaryDirectory() + "/" + history), "other");
}

// The screens flush on the main thread, where nothing may wait for the server: the scan runs later, but before any
// operation sent after the flush, which then works on the server's folder as it is now, and whose lists the scan
// does not empty afterwards.
TEST_F(FtpConnectTest, FlushOnTheMainThreadIsDoneBeforeTheNextOperation) {
    FtpTestServer server;
    const std::string first = historyFileName(session(1));
    const std::string second = historyFileName(session(2));
    writeFile(deviceFolderOn(server) / first, "first");
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    // Stored meanwhile from another phone.
    writeFile(deviceFolderOn(server) / second, "second");

    ASSERT_TRUE(fnd::MainQueue::isMainThread());
    helper->flushCache();
    EXPECT_FALSE(helper->isInitialized());
    const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadAvailableDeviceBackups(); });
    EXPECT_EQ(caller->successCount(), 1u);
    EXPECT_TRUE(helper->isInitialized());
    EXPECT_THAT(helper->existingFiles(), ::testing::Optional(::testing::ElementsAre(first, second)));
}

TEST_F(FtpConnectTest, ClientMadeWhileAnotherStorageIsCurrentChangesNothing) {
    FtpTestServer server;
    storeServer(server);
    Supervisor::sharedSupervisor().setStorageToLocal();
    auto helper = makeFtpBackend();
    EXPECT_FALSE(helper->isInitialized());
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "Tessaly"));
    EXPECT_EQ(FtpServerSettings::loadStored().host, "127.0.0.1");
}

TEST_F(FtpConnectTest, CertificateTheTestAuthorityDidNotSignIsRefused) {
    for (const FtpDaemon daemon : {FtpDaemon::Pyftpdlib, FtpDaemon::ProFTPD}) {
        SCOPED_TRACE(daemon == FtpDaemon::ProFTPD ? "ProFTPD" : "pyftpdlib");
        FtpTestServer server(FtpTestServerOptions{.daemon = daemon, .untrustedCertificate = true});
        Supervisor::sharedSupervisor().setStorageToFTP();
        auto helper = connectTo(server);
        EXPECT_FALSE(helper->isInitialized());
        EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("certificate of 127.0.0.1 is not trusted"));
        EXPECT_THAT(helper->errorMessage().value_or(""), Not(HasSubstr(FtpTestServer::kPassword)));
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
        EXPECT_FALSE(fs::exists(fs::path(server.root()) / "Tessaly"));
    }
}

TEST_F(FtpConnectTest, TlsInActiveModeIsRefusedWithTheReason) {
    FtpTestServer server(FtpTestServerOptions{.tls = true});
    auto helper = connectTo(server, std::nullopt, false);
    EXPECT_FALSE(helper->isInitialized());
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("needs passive mode"));
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
}

// The server dies while a part is on its way: the upload ends with its one failure, and the part is still on the
// device for the next attempt.
TEST_F(FtpConnectTest, ServerKilledDuringAnUploadFailsItOnceAndKeepsTheLocalFile) {
    for (const FtpDaemon daemon : {FtpDaemon::Pyftpdlib, FtpDaemon::ProFTPD}) {
        SCOPED_TRACE(daemon == FtpDaemon::ProFTPD ? "ProFTPD" : "pyftpdlib");
        FtpTestServer server(FtpTestServerOptions{.daemon = daemon, .uploadBytesPerSecond = 256 * 1024});
        auto helper = connectTo(server);
        ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
        const fnd::Date date = session(1);
        const std::string name = "CONTACTS-000";
        const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/" + name;
        const std::string bytes(2 << 20, 'c');
        writeFile(local, bytes);
        onWorker([&] { helper->createDirectoryDated(date); });

        const fs::path partial = deviceFolderOn(server) / sessionFolderName(date) / name;
        std::atomic<bool> done{false};
        std::thread killer([&] {
            std::error_code ec;
            while (!done && !(fs::exists(partial, ec) && fs::file_size(partial, ec) > 0)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            server.kill();
        });
        // The upload is sent again while the server may come back, each wait on this clock.
        fnd::Clock::useVirtualClock();
        const auto caller =
            callWhileTheMainQueueRuns(*helper, [&] { helper->uploadFile(local, date, {}); }).first;
        fnd::Clock::useRealClock();
        done = true;
        killer.join();

        EXPECT_EQ(caller->successCount(), 0u);
        EXPECT_EQ(caller->failureCount(), 1u);
        EXPECT_TRUE(helper->hasError());
        EXPECT_EQ(readFile(local), bytes);
        EXPECT_LT(fs::file_size(partial), bytes.size());
        // A person reads that the server stopped answering or is gone (not that it refused a request).
        ASSERT_TRUE(caller->lastFailure());
        EXPECT_EQ(caller->lastFailure()->cause, StorageFailureCause::NotAnswering) << caller->lastFailure()->logText;
        EXPECT_THAT(caller->lastFailure()->text,
                    ::testing::AnyOf(fnd::localizedFormat("FTP_ERROR_NO_ANSWER", "127.0.0.1"),
                                     fnd::localizedFormat("FTP_ERROR_UNREACHABLE", "127.0.0.1")));
        // Still the storage the person signed in to (the settings tick it), until told to leave it.
        EXPECT_TRUE(helper->isLoggedIn());
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageFTP());
        helper->disconnect();
        EXPECT_FALSE(helper->isLoggedIn());
        Supervisor::sharedSupervisor().setStorageToFTP();
    }
}

// The server answers an upload as complete but keeps less of it: the size the server gives makes it a failure.
TEST_F(FtpConnectTest, UploadTheServerKeptShortOfFails) {
    FtpTestServer server(FtpTestServerOptions{.shortUploads = true});
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    const fnd::Date date = session(1);
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/CONTACTS-000";
    writeFile(local, std::string(64 << 10, 'c'));
    onWorker([&] { helper->createDirectoryDated(date); });
    const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadFile(local, date, {}); });
    EXPECT_EQ(caller->successCount(), 0u);
    EXPECT_EQ(caller->failureCount(), 1u);
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("incomplete: the server holds 32768 of 65536 bytes"));
}

// A listing whose data connection stays silent ends at the stall limit of the settings, or at once on a cancel; in
// both cases the scan fails and says so.
TEST_F(FtpConnectTest, StalledListingEndsAtTheStallLimitOrOnACancel) {
    {
        SCOPED_TRACE("stall limit");
        FtpTestServer server(FtpTestServerOptions{.stallListings = true});
        fs::create_directories(fs::path(server.root()) / "Tessaly");
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(int64_t{2}), kFTPTimeout);
        auto helper = connectTo(server);
        EXPECT_FALSE(helper->isInitialized());
        EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("Listing </Tessaly> failed"));
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    }
    {
        SCOPED_TRACE("cancel");
        FtpTestServer server(FtpTestServerOptions{.stallListings = true});
        fs::create_directories(fs::path(server.root()) / "Tessaly");
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(int64_t{600}), kFTPTimeout);
        std::shared_ptr<FTPHelper> helper;
        std::thread connecting([&] { helper = connectTo(server); });
        while (!fs::exists(server.stalledMarker())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fnd::NotificationCenter::shared().post(kOperationCanceledNotification);
        connecting.join();
        EXPECT_FALSE(helper->isInitialized());
        EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("Transfer aborted"));
    }
}

// The login screen's path on stock servers, in the order that meets the packaged pyftpdlib's fault: the screen's
// client lists in active mode, the shared backend logs in, then the screen's session quits, and the server stops
// serving the backend's session without closing it. The backend's next operation notices within seconds, logs in
// anew and goes on, instead of waiting out the reply limit.
TEST_F(FtpConnectTest, SignInEndsWithinSecondsOnStockServers) {
    struct Case {
        const char* name;
        FtpTestServerOptions options;
        bool passive;
    };
    const Case cases[] = {
        {"packaged pyftpdlib, active", {.packaged = true}, false},
        {"packaged pyftpdlib, passive", {.packaged = true}, true},
        {"ProFTPD, active", {.daemon = FtpDaemon::ProFTPD}, false},
        {"ProFTPD, passive", {.daemon = FtpDaemon::ProFTPD}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpTestServer server(c.options);
        const auto started = std::chrono::steady_clock::now();
        auto screenClient = FTPWrapper::createIdle();
        bool connected = false;
        bool listed = false;
        onWorker([&] {
            screenClient->connectTo(serverSettingsOf(server, c.passive), [&](const FTPResult&) { connected = true; },
                                    nullptr);
            screenClient->createFolderWithParents("/Tessaly", nullptr, nullptr);
            screenClient->listDirectory("/Tessaly", [&](const FTPResult&) { listed = true; }, nullptr);
        });
        ASSERT_TRUE(connected && listed) << screenClient->errorMessage().value_or("");
        auto helper = connectTo(server, std::nullopt, c.passive);
        ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
        onWorker([&] { screenClient->disconnect(); });
        screenClient.reset();
        // A person's next step comes a moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto caller =
            StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(session(1)); });
        EXPECT_EQ(caller->successCount(), 1u) << helper->errorMessage().value_or("");
        EXPECT_TRUE(fs::is_directory(deviceFolderOn(server) / sessionFolderName(session(1))));
        EXPECT_LT(secondsSince(started), 12.0);
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageFTP());
    }
}

// A server that takes an upload's data connection and reads nothing: the upload ends once at the stall limit (the
// history file, which is repeated after other failures, is not tried again for as long), and at once on a cancel.
TEST_F(FtpConnectTest, StalledUploadEndsOnceAtTheStallLimitOrAtOnceOnACancel) {
    {
        SCOPED_TRACE("stall limit");
        FtpTestServer server(FtpTestServerOptions{.stallUploads = true});
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(int64_t{2}), kFTPTimeout);
        auto helper = connectTo(server);
        ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
        const auto started = std::chrono::steady_clock::now();
        const auto caller = StorageCallRecorder::callOnWorker(
            *helper, [&] { helper->uploadBackupHistory(std::string(16 << 20, 'h'), session(1)); });
        EXPECT_EQ(caller->failureCount(), 1u);
        EXPECT_EQ(caller->successCount(), 0u);
        // Eleven attempts would take well over a minute.
        EXPECT_LT(secondsSince(started), 30.0);
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageFTP());
    }
    {
        SCOPED_TRACE("cancel");
        FtpTestServer server(FtpTestServerOptions{.stallUploads = true});
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(int64_t{600}), kFTPTimeout);
        auto helper = connectTo(server);
        ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
        onWorker([&] { helper->createDirectoryDated(session(1)); });
        const std::string local = partOf("CONTACTS-000", 16 << 20);
        auto held = std::make_shared<HeldAlerts>();
        std::shared_ptr<StorageCallRecorder> caller;
        std::thread uploading([&] {
            caller = StorageCallRecorder::callOnWorker(*helper, [&] {
                HoldAlerts hold(held);
                helper->uploadFile(local, session(1), {});
            });
        });
        while (!fs::exists(server.stalledMarker())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto canceled = std::chrono::steady_clock::now();
        cancelAsTheOverlayDoes();
        uploading.join();
        EXPECT_LT(secondsSince(canceled), 3.0);
        // The caller hears how it ended, once: silence would be read as a success.
        EXPECT_EQ(caller->failureCount(), 1u);
        EXPECT_EQ(caller->answerCount(), 1u);
        EXPECT_EQ(helper->errorMessage(), fnd::localizedString("OPERATION_CANCELED_MESSAGE"));
        // The person asked for it: no alert.
        EXPECT_TRUE(held->empty());
    }
}

// A history file that did not reach a server gone away is tried again 5 s later; a cancel during that wait ends the
// upload at once with its one failure, without an alert and without another try.
TEST_F(FtpConnectTest, CancelBetweenTwoTriesOfTheHistoryUploadEndsItWithOneFailure) {
    FtpTestServer server;
    fs::create_directories(deviceFolderOn(server));
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    server.kill();
    auto held = std::make_shared<HeldAlerts>();
    std::shared_ptr<StorageCallRecorder> caller;
    const auto started = std::chrono::steady_clock::now();
    std::thread uploading([&] {
        caller = StorageCallRecorder::callOnWorker(*helper, [&] {
            HoldAlerts hold(held);
            helper->uploadBackupHistory("history", session(1));
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    cancelAsTheOverlayDoes();
    uploading.join();
    EXPECT_LT(secondsSince(started), 4.0);
    EXPECT_EQ(caller->failureCount(), 1u);
    EXPECT_EQ(caller->answerCount(), 1u);
    EXPECT_TRUE(held->empty());
    EXPECT_FALSE(fs::exists(deviceFolderOn(server) / historyFileName(session(1))));
}

// A server whose storage allocation is used up: a part that passes it is answered 552 once sent, the history file
// asked for after that 452. Each store answers one failure at once, never tried again, that says the server is full
// (not that it refused a request), and the server keeps nothing of it.
TEST_F(FtpConnectTest, FullServerAnswersOneFailureThatSaysItIsFull) {
    constexpr size_t kAllocation = 1 << 20;
    FtpTestServer server(FtpTestServerOptions{.storageLimitBytes = kAllocation});
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    const std::string part = partOf("CONTACTS-000", 2 * kAllocation);
    const fs::path sessionFolder = deviceFolderOn(server) / sessionFolderName(session(1));
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> operation;
        fs::path stored;
    };
    const Case cases[] = {
        {"a part that passes the allocation", [] {}, [&] { helper->uploadFile(part, session(1), {}); },
         sessionFolder / "CONTACTS-000"},
        {"the history file once the allocation is used up",
         [&] { writeFile(fs::path(server.root()) / "others", std::string(kAllocation, 'o')); },
         [&] { helper->uploadBackupHistory("history", session(1)); }, deviceFolderOn(server) / historyFileName(session(1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        auto held = std::make_shared<HeldAlerts>();
        // A repeat would wait on this clock.
        fnd::Clock::useVirtualClock();
        const auto [caller, took] = callWhileTheMainQueueRuns(*helper, [&] {
            HoldAlerts hold(held);
            c.operation();
        });
        fnd::Clock::useRealClock();
        EXPECT_EQ(caller->failureCount(), 1u);
        EXPECT_EQ(caller->answerCount(), 1u);
        EXPECT_LT(took, static_cast<double>(AbstractStorageHelper::kRetryDelaySeconds)) << "tried again";
        ASSERT_TRUE(caller->lastFailure());
        EXPECT_EQ(caller->lastFailure()->cause, StorageFailureCause::StorageFull);
        EXPECT_EQ(caller->lastFailureText(), fnd::localizedFormat("FTP_ERROR_FULL", "127.0.0.1"));
        EXPECT_FALSE(fs::exists(c.stored));
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageFTP());
    }
}

// A cancel reaches a login under way (the server took the connection and never greets), and one that comes between
// two requests of an operation stops the next request at once, until the next operation.
TEST_F(FtpConnectTest, CancelStopsALoginAndTheRestOfItsOperation) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    FtpServerSettings silent;
    silent.host = "127.0.0.1";
    silent.port = std::to_string(ntohs(address.sin_port));
    silent.login = "backup";
    silent.password = "pw";
    silent.passive = true;
    auto client = FTPWrapper::createIdle();
    bool failed = false;
    std::thread connecting([&] { client->connectTo(silent, nullptr, [&](const auto&) { failed = true; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto canceled = std::chrono::steady_clock::now();
    fnd::NotificationCenter::shared().post(kOperationCanceledNotification);
    connecting.join();
    close(listener);
    EXPECT_TRUE(failed);
    EXPECT_LT(secondsSince(canceled), 3.0);

    FtpTestServer server;
    ftp::SessionSettings settings = client->sessionSettingsForTesting();
    settings.port = server.port();
    settings.user = FtpTestServer::kUser;
    settings.password = FtpTestServer::kPassword;
    ftp::Session session(settings);
    ASSERT_TRUE(session.open().ok());
    ASSERT_TRUE(session.list("/").ok());
    session.abort();
    const auto refused = session.command("MKD /after-cancel");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ftp::FailureKind::Canceled);
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "after-cancel"));
    session.resume();
    EXPECT_TRUE(session.command("MKD /after-cancel").ok());
}

// The server dies: an operation that fails keeps FTP as the storage the person chose; a new scan (a reload) falls
// back to the local folder for the run and says so in plain words, with the local folder's room measured, and the
// server forgotten by the scan is never connected to.
TEST_F(FtpConnectTest, FailuresKeepFtpAndAFallBackSaysWhy) {
    gui::resetForTesting();
    auto window = gui::Window::create();
    window->setRootViewController(std::make_shared<gui::ViewController>());
    window->makeKeyAndVisible();
    gui::Driver driver;
    FtpTestServer server;
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    server.kill();

    const std::function<void()> operations[] = {
        [&] { helper->loadDefaultBackupDetails(); },
        [&] { helper->loadAvailableDeviceBackups(); },
        [&] { helper->createDirectoryDated(session(1)); },
    };
    // Each request is sent again while the server may come back, each wait on this clock.
    fnd::Clock::useVirtualClock();
    for (const auto& operation : operations) {
        callWhileTheMainQueueRuns(*helper, operation);
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageFTP());
    }
    driver.runUntilIdle();
    while (driver.frontAlert()) driver.pressAlertButton(0);

    callWhileTheMainQueueRuns(*helper, [&] { helper->resetAll(); });
    fnd::Clock::useRealClock();
    driver.runUntilIdle();
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    const auto alert = driver.frontAlert();
    ASSERT_TRUE(alert);
    EXPECT_THAT(alert->message(), HasSubstr(fnd::localizedFormat("FTP_ERROR_UNREACHABLE", "127.0.0.1")));
    EXPECT_THAT(alert->message(), HasSubstr("local folder"));
    EXPECT_THAT(alert->message(), Not(HasSubstr("curl")));
    EXPECT_THAT(alert->message(), Not(HasSubstr("errno")));
    driver.pressAlertButton(0);
    // The stored choice stays.
    EXPECT_EQ(FtpServerSettings::loadStored().host, "127.0.0.1");
    ASSERT_TRUE(sharedLocalStorageHelper());
    EXPECT_GT(Supervisor::sharedSupervisor().currentStorageFreeSpace(), 0.0);

    // The scan forgot the server: an operation sent anyway says so and connects nowhere.
    const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->createDirectoryDated(session(2)); });
    EXPECT_EQ(caller->failureCount(), 1u);
    EXPECT_EQ(helper->errorMessage(), fnd::localizedString("FTP_INVALID_HOST"));
    driver.runUntilIdle();
    gui::resetForTesting();
}

// A cancel that stops the re-scan under "Loading previous backup" stops that load, not the storage: FTP stays the
// storage with its server, no fall-back alert is shown, and the scan is made again by the next operation.
TEST_F(FtpConnectTest, CancelDuringARescanKeepsFtpAndItsServer) {
    gui::resetForTesting();
    FtpTestServer server(FtpTestServerOptions{.switchableListingStall = true});
    const std::string history = historyFileName(session(1));
    writeFile(deviceFolderOn(server) / history, "history");
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    server.stallListings(true);
    // The data load flushes on the main thread, then loads the newest session from a worker.
    helper->flushCache();
    auto held = std::make_shared<HeldAlerts>();
    std::shared_ptr<StorageCallRecorder> caller;
    std::thread loading([&] {
        caller = StorageCallRecorder::callOnWorker(*helper, [&] {
            HoldAlerts hold(held);
            helper->loadMostRecentBackupSession();
        });
    });
    while (!fs::exists(server.stalledMarker())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancelAsTheOverlayDoes();
    loading.join();
    fnd::MainQueue::runUntilIdle();
    EXPECT_EQ(caller->failureCount(), 1u);
    EXPECT_EQ(caller->answerCount(), 1u);
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageFTP());
    EXPECT_EQ(helper->ftpWrapper()->settings().host, "127.0.0.1");
    EXPECT_TRUE(held->empty());
    EXPECT_FALSE(gui::Driver().frontAlert());

    Supervisor::sharedSupervisor().resetCancelStatus();
    server.stallListings(false);
    const auto next = StorageCallRecorder::callOnWorker(*helper, [&] { helper->loadMostRecentBackupSession(); });
    EXPECT_EQ(next->successCount(), 1u) << helper->errorMessage().value_or("");
    EXPECT_TRUE(helper->isInitialized());
    EXPECT_EQ(readFile(Supervisor::sharedSupervisor().temporaryDirectory() + "/" + history), "history");
    gui::resetForTesting();
}

// An operation sent while the run is still cancelled answers its cancel at once and never reaches the server: a
// store that ran in full and answered "cancelled" would leave the storage changed behind its caller's back.
TEST_F(FtpConnectTest, OperationSentWhileTheRunIsCancelledLeavesTheServerAlone) {
    FtpTestServer server;
    const std::string device = Supervisor::sharedSupervisor().deviceName();
    const fs::path root = fs::path(server.root()) / "Tessaly";
    writeFile(root / "Other" / historyFileName(session(1)), "other");
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    onWorker([&] { helper->createDirectoryDated(session(1)); });
    const std::string local = partOf("CONTACTS-000", 1 << 20);
    struct Case {
        const char* name;
        std::function<void()> operation;
        std::function<bool()> serverUntouched;
    };
    const Case cases[] = {
        {"part", [&] { helper->uploadFile(local, session(1), {}); },
         [&] { return !fs::exists(deviceFolderOn(server) / sessionFolderName(session(1)) / "CONTACTS-000"); }},
        {"history", [&] { helper->uploadBackupHistory("history", session(1)); },
         [&] { return !fs::exists(deviceFolderOn(server) / historyFileName(session(1))); }},
        {"session folder", [&] { helper->createDirectoryDated(session(2)); },
         [&] { return !fs::exists(deviceFolderOn(server) / sessionFolderName(session(2))); }},
        {"rename", [&] { helper->moveFromPath("Other", "Renamed"); }, [&] { return fs::exists(root / "Other"); }},
        {"delete", [&] { helper->deleteBackupForDeviceId("Other"); }, [&] { return fs::exists(root / "Other"); }},
    };
    for (const bool sessionAborted : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sessionAborted ? ", session aborted" : ", flag alone"));
            if (sessionAborted) cancelAsTheOverlayDoes();
            else Supervisor::sharedSupervisor().setFCanceled(true);
            auto held = std::make_shared<HeldAlerts>();
            const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] {
                HoldAlerts hold(held);
                c.operation();
            });
            EXPECT_EQ(caller->failureCount(), 1u);
            EXPECT_EQ(caller->answerCount(), 1u);
            EXPECT_TRUE(c.serverUntouched());
            EXPECT_TRUE(held->empty());
            EXPECT_EQ(helper->errorMessage(), fnd::localizedString("OPERATION_CANCELED_MESSAGE"));
            Supervisor::sharedSupervisor().resetCancelStatus();
        }
    }
    // Once the cancel is cleared the same store goes through.
    const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadFile(local, session(1), {}); });
    EXPECT_EQ(caller->successCount(), 1u) << helper->errorMessage().value_or("");
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageFTP());
}

// A backend made while another storage was current has made no scan, and none is coming: when it becomes the
// storage (the login screen's Close), the data load lists this device's folder itself at once instead of waiting
// for that scan with the backend's lock held.
TEST_F(FtpConnectTest, BackendMadeWhileAnotherStorageWasCurrentLoadsAtOnceWhenItBecomesTheStorage) {
    FtpTestServer server;
    const std::string history = historyFileName(session(1));
    writeFile(deviceFolderOn(server) / history, "history");
    storeServer(server);
    Supervisor::sharedSupervisor().setStorageToLocal();
    auto helper = makeFtpBackend();
    ASSERT_FALSE(helper->isInitialized());
    Supervisor::sharedSupervisor().setStorageToFTP();
    fnd::MainQueue::reset();
    fnd::Clock::useVirtualClock();
    const auto [caller, took] =
        callWhileTheMainQueueRuns(*helper, [&] { helper->loadMostRecentBackupSession(); });
    fnd::Clock::useRealClock();
    EXPECT_EQ(caller->successCount(), 1u) << helper->errorMessage().value_or("");
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(readFile(Supervisor::sharedSupervisor().temporaryDirectory() + "/" + history), "history");
}

// A session folder whose listing fails is not "no session folder": deleting the session answers the failure, and
// what is there stays for the next try.
TEST_F(FtpConnectTest, SessionFolderThatCannotBeListedIsNoDeletedSession) {
    FtpTestServer server;
    const fnd::Date date = session(1);
    const fs::path folder = deviceFolderOn(server) / sessionFolderName(date);
    writeFile(deviceFolderOn(server) / historyFileName(date), "history");
    writeFile(folder / "NOTES-000", "notes");
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    FolderOutOfReach outOfReach;
    outOfReach.breakAt(folder);
    const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->deleteBackupSession(date); });
    EXPECT_EQ(caller->failureCount(), 1u);
    EXPECT_EQ(caller->successCount(), 0u);
    outOfReach.mend();
    EXPECT_EQ(readFile(folder / "NOTES-000"), "notes");
}

} // namespace tessaly::testing
