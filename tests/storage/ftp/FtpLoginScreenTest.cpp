// The FTP login screen as a user drives it: keeping the list of servers, and connecting to pyftpdlib through it.
#include "FtpTestSupport.h"

#include "core/ProgressOverlay.h"
#include "fnd/settings/Settings.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/Button.h"
#include "gui/Driver.h"
#include "gui/Switch.h"
#include "gui/TableViewCell.h"
#include "gui/Window.h"
#include "storage/ftp/FTPLoginViewController.h"
#include "storage/KeychainItem.h"
#include "storage/ftp/FtpSavedHosts.h"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace tessaly::testing {

namespace {

struct TypedServer {
    std::string host;
    std::string port;
    std::string login = "backup";
    std::string password = "Pa55-word";
    std::string root;
    bool passive = true;
};

std::vector<std::string> hostsOf(const std::vector<FtpServerSettings>& servers) {
    std::vector<std::string> hosts;
    for (const auto& server : servers) hosts.push_back(server.host.value_or("") + "/" + server.login.value_or(""));
    return hosts;
}

class FtpLoginScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui::resetForTesting();
        FTPHelper::unlink();
        Supervisor::sharedSupervisor().setStorageToLocal();
        observers_ = {fnd::NotificationCenter::shared().addObserver(
                          kFTPConnectedNotification, [this](const fnd::Notification&) { posted_.push_back("connected"); }),
                      fnd::NotificationCenter::shared().addObserver(
                          kFTPDisconnectedNotification,
                          [this](const fnd::Notification&) { posted_.push_back("disconnected"); })};
        presenter_ = std::make_shared<gui::ViewController>();
        window_ = gui::Window::create();
        window_->setRootViewController(presenter_);
        window_->makeKeyAndVisible();
        screen_ = std::make_shared<FTPLoginViewController>();
        presenter_->presentViewController(screen_, false);
        driver_.runUntilIdle();
        driver_.settle();
    }
    void TearDown() override {
        for (auto token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
        // The next test starts with no server connected.
        if (auto helper = sharedFTPHelper()) helper->ftpWrapper()->disconnect();
        screen_.reset();
        Supervisor::sharedSupervisor().setStorageToLocal();
        gui::resetForTesting();
    }

    // Opens an empty form with a double tap below the rows, fills it and saves it.
    void add(const TypedServer& server) {
        const auto table = screen_->savedHostsTable();
        const gui::Rect frame = table->frameInWindow();
        driver_.tapAt({frame.x + frame.width / 2, frame.maxY() - 5}, 2);
        driver_.settle();
        fill(server);
    }
    void doubleTapRow(int row) {
        const auto table = screen_->savedHostsTable();
        const gui::Rect rect = table->convertRect(table->rectForRowAtIndexPath(gui::IndexPath::forRow(row, 0)), nullptr);
        driver_.tapAt({rect.x + rect.width / 2, rect.y + rect.height / 2}, 2);
        driver_.settle();
    }
    void fill(const TypedServer& server) {
        driver_.replaceText(screen_->hostField()->viewId(), server.host);
        driver_.replaceText(screen_->portField()->viewId(), server.port);
        driver_.replaceText(screen_->loginField()->viewId(), server.login);
        driver_.replaceText(screen_->passwordField()->viewId(), server.password);
        driver_.replaceText(screen_->rootDirField()->viewId(), server.root);
        driver_.setSwitch(screen_->passiveSwitch()->viewId(), server.passive);
        driver_.tap(screen_->saveButton()->viewId());
        driver_.settle();
    }
    int rowOf(const std::string& host) const {
        const auto& hosts = screen_->storedHostsData();
        for (size_t row = 0; row < hosts.size(); ++row) {
            if (hosts[row].host == host) return static_cast<int>(row);
        }
        return -1;
    }
    // Connects to the chosen row and waits for the attempt to end (overlay gone).
    void connectRow(int row) {
        driver_.tapRow(screen_->savedHostsTable()->viewId(), gui::IndexPath::forRow(row, 0));
        driver_.tap(screen_->connectButton()->viewId());
        fnd::MainQueue::runUntil([] { return !ProgressOverlay::isActive(); }, 60, 30);
        driver_.runUntilIdle();
    }

    std::shared_ptr<gui::ViewController> presenter_;
    std::shared_ptr<gui::Window> window_;
    std::shared_ptr<FTPLoginViewController> screen_;
    gui::Driver driver_;
    std::vector<std::string> posted_;
    std::vector<fnd::NotificationCenter::Token> observers_;
};

} // namespace

TEST_F(FtpLoginScreenTest, SavedServersAreNormalisedSortedAndKeptInTheKeychain) {
    add({.host = "beta", .port = "", .root = ""});
    add({.host = "Alpha", .port = "2121", .root = "  backup \t"});
    add({.host = "gamma", .port = "21", .root = "/srv/Tessaly"});

    const auto saved = FtpSavedHosts::load();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_THAT(hostsOf(saved), ElementsAre("Alpha/backup", "beta/backup", "gamma/backup"));
    EXPECT_EQ(saved[0].rootDirectory, "/backup/Tessaly");
    EXPECT_EQ(saved[1].port, "21");
    EXPECT_EQ(saved[1].rootDirectory, "/Tessaly");
    EXPECT_EQ(saved[2].rootDirectory, "/srv/Tessaly");
    // The passwords stay in the keychain, off the screen and out of the plain settings.
    EXPECT_TRUE(fnd::Settings::shared().objectForKey(kFTPHosts).isNull());
    EXPECT_TRUE(screen_->passwordField()->isSecureTextEntry());
    EXPECT_THAT(driver_.screenText(), Not(HasSubstr("Pa55-word")));
    EXPECT_TRUE(driver_.isShowing("backup@Alpha:2121"));

    // Editing (a double tap on the row) replaces the entry; the list stays sorted.
    doubleTapRow(rowOf("gamma"));
    EXPECT_EQ(screen_->saveButton()->currentTitle(), fnd::localizedString("UPDATE_BUTTON"));
    fill({.host = "aardvark", .port = "21", .root = "/srv/Tessaly"});
    EXPECT_THAT(hostsOf(FtpSavedHosts::load()), ElementsAre("aardvark/backup", "Alpha/backup", "beta/backup"));

    // A form without a password saves nothing.
    add({.host = "delta", .port = "21", .password = "", .root = ""});
    EXPECT_EQ(FtpSavedHosts::load().size(), 3u);
}

// A port that names none would be saved as typed and taken as 21 without a word.
TEST_F(FtpLoginScreenTest, PortsThatNameNoneAreRefusedOnTheForm) {
    bool formOpen = false;
    for (const std::string port : {"0", "70000", "-1", "abc", "21 ", "123456789012345678"}) {
        SCOPED_TRACE(port);
        // The form stays open after a refusal, for the port to be mended.
        if (std::exchange(formOpen, true)) fill({.host = "refused", .port = port, .root = ""});
        else add({.host = "refused", .port = port, .root = ""});
        const auto alert = driver_.frontAlert();
        ASSERT_TRUE(alert);
        EXPECT_THAT(alert->message(), HasSubstr("Enter a number from 1 to 65535"));
        EXPECT_LT(alert->message().size(), 200u);
        driver_.pressAlertButton(0);
        EXPECT_TRUE(FtpSavedHosts::load().empty());
    }
    // The same form with a good port saves.
    fill({.host = "refused", .port = "2121", .root = ""});
    EXPECT_THAT(hostsOf(FtpSavedHosts::load()), ElementsAre("refused/backup"));
}

// A host typed overlong gives a message that says what is wrong in a few lines, not the host again in full.
TEST_F(FtpLoginScreenTest, OverlongHostGivesAShortPlainMessage) {
    add({.host = std::string(10000, 'h'), .port = "21", .root = ""});
    connectRow(0);
    const auto alert = driver_.frontAlert();
    ASSERT_TRUE(alert);
    EXPECT_LT(alert->message().size(), 300u);
    EXPECT_THAT(alert->message(), HasSubstr("could not be reached"));
    driver_.pressAlertButton(0);
}

TEST_F(FtpLoginScreenTest, DeletingTakesTheChosenRowEvenWhenTheHostRepeats) {
    add({.host = "same", .port = "21", .login = "first", .root = ""});
    add({.host = "same", .port = "21", .login = "second", .root = ""});
    ASSERT_THAT(hostsOf(screen_->storedHostsData()), ElementsAre("same/first", "same/second"));

    driver_.deleteRow(screen_->savedHostsTable()->viewId(), gui::IndexPath::forRow(1, 0));

    EXPECT_THAT(hostsOf(FtpSavedHosts::load()), ElementsAre("same/first"));
    EXPECT_EQ(screen_->selectedRow(), FTPLoginViewController::kNoRow);
}

TEST_F(FtpLoginScreenTest, ConnectingMakesTheMissingRootStoresTheServerAndClosingMakesFtpCurrent) {
    FtpTestServer server;
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), kFTPTrustedCAFile);
    add({.host = "127.0.0.1", .port = std::to_string(server.port()), .login = FtpTestServer::kUser,
         .password = FtpTestServer::kPassword, .root = "nested", .passive = false});

    connectRow(0);

    EXPECT_TRUE(fs::is_directory(fs::path(server.root()) / "nested" / "Tessaly"));
    // This device's folder waits for the first store: an empty one would block renaming other backups onto it.
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "nested" / "Tessaly" / Supervisor::sharedSupervisor().deviceName()));
    const FtpServerSettings stored = FtpServerSettings::loadStored();
    EXPECT_EQ(stored.host, "127.0.0.1");
    EXPECT_EQ(stored.rootDirectory, "/nested/Tessaly");
    EXPECT_EQ(stored.password, FtpTestServer::kPassword);
    EXPECT_FALSE(stored.passive);
    EXPECT_TRUE(screen_->isConnected());
    EXPECT_EQ(screen_->connectButton()->currentTitle(), "Disconnect");
    const auto cell = screen_->savedHostsTable()->cellForRowAtIndexPath(gui::IndexPath::forRow(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->accessoryType(), gui::TableViewCellAccessoryType::Checkmark);

    // The screen goes once the shared backend has reconnected with the stored server: the screens under it hear
    // of the connection and find the backend signed in.
    driver_.tap(screen_->closeButton()->viewId());
    ASSERT_TRUE(fnd::MainQueue::runUntil([] { return !ProgressOverlay::isActive(); }, 60, 30));
    driver_.runUntilIdle();
    driver_.settle();
    EXPECT_FALSE(presenter_->presentedViewController());
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageFTP());
    EXPECT_THAT(posted_, ElementsAre("connected"));
    ASSERT_TRUE(sharedFTPHelper());
    EXPECT_TRUE(sharedFTPHelper()->isInitialized());
    EXPECT_TRUE(sharedFTPHelper()->isLoggedIn());
}

TEST_F(FtpLoginScreenTest, RefusedLoginSaysSoPlainlyWithoutThePassword) {
    FtpTestServer server;
    add({.host = "127.0.0.1", .port = std::to_string(server.port()), .login = FtpTestServer::kUser,
         .password = "wrong-Pa55word", .root = ""});

    connectRow(0);

    // What happened and what to do, in plain words; the server's "530" is in the log.
    const auto alert = driver_.frontAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), fnd::localizedFormat("FTP_ERROR_LOGIN_REFUSED", "127.0.0.1"));
    EXPECT_THAT(alert->message(), Not(HasSubstr("wrong-Pa55word")));
    EXPECT_FALSE(screen_->isConnected());
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    EXPECT_FALSE(FtpServerSettings::loadStored().host);
    driver_.pressAlertButton(0);

    driver_.tap(screen_->closeButton()->viewId());
    driver_.settle();
    EXPECT_THAT(posted_, Not(Contains("connected")));
    EXPECT_THAT(posted_, Contains("disconnected"));
}

// A server that takes the login and never sends its listing: the overlay's Cancel ends the attempt within seconds,
// without an alert, and leaves the stored server and the storage as they were; the next connect goes through.
TEST_F(FtpLoginScreenTest, CancelOnTheOverlayEndsAStalledConnectAndChangesNothing) {
    FtpTestServer server(FtpTestServerOptions{.switchableListingStall = true});
    fs::create_directories(fs::path(server.root()) / "Tessaly");
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), kFTPTrustedCAFile);
    FtpServerSettings earlier;
    earlier.host = "earlier.example";
    earlier.port = "21";
    earlier.login = "someone";
    earlier.password = "earlier-pw";
    earlier.rootDirectory = "/Tessaly";
    earlier.store();
    Supervisor::sharedSupervisor().setStorageToFTP();
    add({.host = "127.0.0.1", .port = std::to_string(server.port()), .login = FtpTestServer::kUser,
         .password = FtpTestServer::kPassword, .root = ""});
    posted_.clear();
    server.stallListings(true);

    driver_.tapRow(screen_->savedHostsTable()->viewId(), gui::IndexPath::forRow(0, 0));
    driver_.tap(screen_->connectButton()->viewId());
    ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return fs::exists(server.stalledMarker()); }, 30, 30));
    driver_.runUntilIdle();
    ASSERT_TRUE(ProgressOverlay::isActive());
    const auto stop = screen_->stopConnectingButton();
    ASSERT_TRUE(stop);
    ASSERT_TRUE(stop->isDescendantOf(*ProgressOverlay::currentHUD()));
    EXPECT_EQ(stop->currentTitle(), fnd::localizedString("CANCEL_BUTTON"));

    driver_.tap(stop->viewId());
    ASSERT_TRUE(fnd::MainQueue::runUntil([] { return !ProgressOverlay::isActive(); }, 5, 30));
    // What the attempt's work still queues (its aborted listing) says nothing.
    fnd::MainQueue::runFor(1);
    driver_.settle();
    EXPECT_EQ(driver_.frontAlert(), nullptr);
    EXPECT_FALSE(screen_->stopConnectingButton());
    EXPECT_FALSE(screen_->isConnected());
    EXPECT_EQ(screen_->connectButton()->currentTitle(), "Connect");
    EXPECT_EQ(FtpServerSettings::loadStored().host, "earlier.example");
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageFTP());
    EXPECT_THAT(posted_, ElementsAre()) << "the shared backend was not told to disconnect";

    server.stallListings(false);
    connectRow(0);
    EXPECT_EQ(driver_.frontAlert(), nullptr);
    EXPECT_TRUE(screen_->isConnected());
    EXPECT_EQ(FtpServerSettings::loadStored().host, "127.0.0.1");
}

} // namespace tessaly::testing
