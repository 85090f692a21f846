// The ownCloud server screen in the headless interface: a server is added (its root corrected), connected (the
// root and this device's folder made on the server, the server stored as the one in use), disconnected and deleted;
// plain http off this machine asks first.
#include "OwnCloudTestAccount.h"

#include "core/ProgressOverlay.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/settings/Keychain.h"
#include "fnd/threads/MainQueue.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/Button.h"
#include "gui/Driver.h"
#include "fnd/text/Format.h"
#include "gui/TableView.h"
#include "gui/TableViewCell.h"
#include "gui/TextField.h"
#include "gui/Window.h"
#include "storage/owncloud/OwnCloudLoginViewController.h"

#include <gmock/gmock.h>

#include <filesystem>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::testing {
namespace {

// Drives the server screen through its own buttons and fields, then compares what it shows with
// what reached the keychain, the preferences and the test server's disk. Each test gets a new
// window and screen, while the keychain and the shared Supervisor outlive a test and so have to be
// cleared. Taps return before a connection is finished, so tests wait on the main queue before
// they look at its result.
class OwnCloudLoginScreenTest : public ::testing::Test {
protected:
    // The saved servers and the sign-in are removed before the screen is created, so a test starts
    // with an empty list whatever the one before it left in the keychain.
    void SetUp() override {
        gui::resetForTesting();
        fnd::Keychain::shared().remove(kOwnCloudHostsItem);
        OwnCloudWrapper::unlink();
        window_ = gui::Window::create();
        screen_ = OwnCloudLoginViewController::create();
        window_->setRootViewController(screen_);
        window_->makeKeyAndVisible();
        driver_.runUntilIdle();
    }
    void TearDown() override { gui::resetForTesting(); }

    // Fills the form and taps its add button, but checks nothing: a plain http address ends in a
    // warning with nothing saved yet. The new entry is expected to become the selected one, since
    // some callers tap Connect next without choosing a row.
    void addServer(const std::string& host, const std::string& password, const std::string& root) {
        driver_.tap(screen_->newHostButton()->viewId());
        // The form slides in for a second before it takes touches.
        driver_.settle();
        driver_.type(screen_->hostField()->viewId(), host);
        driver_.type(screen_->loginField()->viewId(), WebDavTestServer::kUser);
        driver_.type(screen_->passwordField()->viewId(), password);
        driver_.type(screen_->rootDirField()->viewId(), root);
        driver_.tap(screen_->addHostButton()->viewId());
        driver_.settle();
    }
    // Keeps the main queue running while it waits, so that a connection's results can arrive on
    // it. The answer says whether the condition came true; callers assert it, because the checks
    // that follow mean nothing otherwise.
    bool waitFor(const std::function<bool()>& done) { return fnd::MainQueue::runUntil(done, 600, 30); }

    std::shared_ptr<gui::Window> window_;
    std::shared_ptr<OwnCloudLoginViewController> screen_;
    gui::Driver driver_;
};

TEST_F(OwnCloudLoginScreenTest, AddConnectDisconnectAndDeleteAServer) {
    WebDavTestServer server;
    OwnCloudHelper::createOwnCloudHelper();
    // The folder is typed with blanks around it and no leading slash, and has to be saved as
    // kOwnCloudTestRoot all the same.
    addServer(server.origin(), WebDavTestServer::kPassword, "  owncloud/remote.php/webdav ");
    ASSERT_EQ(screen_->hosts().size(), 1u);
    EXPECT_EQ(screen_->hosts()[0].rootDir, kOwnCloudTestRoot);
    EXPECT_TRUE(screen_->passwordField()->isSecureTextEntry());
    // The stored list is read apart from the screen's own, so a server held only by the screen
    // would fail here.
    EXPECT_EQ(OwnCloudLoginViewController::storedHosts().size(), 1u);
    // Nothing is in use before a connection worked.
    EXPECT_FALSE(Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kOwnCloudHostKey));

    driver_.tapRow(screen_->savedHostsTable()->viewId(), gui::IndexPath::forRow(0, 0));
    driver_.tap(screen_->connectButton()->viewId());
    // The title belongs to the condition because the same button is tapped again below, and that
    // tap must mean disconnect.
    ASSERT_TRUE(waitFor([&] { return screen_->isSignedIn() && screen_->connectButton()->currentTitle() == "Disconnect"; }));
    EXPECT_TRUE(std::filesystem::is_directory(ownCloudDeviceFolder(server)));
    EXPECT_EQ(Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kOwnCloudHostKey), server.origin());
    EXPECT_EQ(fnd::Keychain::shared().read(kOwnCloudPasswordItem)->asString(), WebDavTestServer::kPassword);

    // The button toggles.
    driver_.tap(screen_->connectButton()->viewId());
    // There is no wait here: a disconnect has to be complete by the time the tap returns.
    EXPECT_FALSE(screen_->isSignedIn());
    EXPECT_EQ(screen_->connectButton()->currentTitle(), "Connect");

    driver_.deleteRow(screen_->savedHostsTable()->viewId(), gui::IndexPath::forRow(0, 0));
    EXPECT_TRUE(screen_->hosts().empty());
    EXPECT_TRUE(OwnCloudLoginViewController::storedHosts().empty());
}

// Connect is never tapped in this test: Return in the last field has to save the server and start
// the connection by itself.
TEST_F(OwnCloudLoginScreenTest, ReturnInTheFormSavesAndConnectsAndTheFormStaysAboveTheKeyboard) {
    WebDavTestServer server;
    OwnCloudHelper::createOwnCloudHelper();
    driver_.tap(screen_->newHostButton()->viewId());
    driver_.settle();
    EXPECT_EQ(screen_->addHostView()->alpha(), 1);
    driver_.type(screen_->hostField()->viewId(), server.origin());
    driver_.type(screen_->loginField()->viewId(), WebDavTestServer::kUser);
    driver_.type(screen_->passwordField()->viewId(), WebDavTestServer::kPassword);
    // The field is tapped before any text is typed, so that the keyboard is up and the movement
    // over when the frame is read.
    driver_.tap(screen_->rootDirField()->viewId());
    driver_.settle();
    // The field being edited stands between the status bar and the keyboard (216 points high upright).
    const gui::Rect edited = screen_->rootDirField()->frameInWindow();
    EXPECT_GE(edited.y, gui::Application::shared().statusBarHeight());
    // In a window 568 points high, for example, the field's lower edge may be at 352 at most (568
    // - 216).
    EXPECT_LE(edited.maxY(), screen_->view()->window()->bounds().height - 216);
    driver_.type(screen_->rootDirField()->viewId(), "owncloud/remote.php/webdav");
    EXPECT_EQ(screen_->rootDirField()->traits().returnKeyType, gui::ReturnKeyType::Done);
    driver_.pressReturn(screen_->rootDirField()->viewId());
    driver_.settle();
    // However far the view moved to clear the keyboard, it has to be back at the top once the form
    // is done.
    EXPECT_EQ(screen_->view()->frame().y, 0);
    ASSERT_EQ(screen_->hosts().size(), 1u);
    EXPECT_EQ(screen_->addHostView()->alpha(), 0);
    ASSERT_TRUE(waitFor([&] { return screen_->isSignedIn() && screen_->connectButton()->currentTitle() == "Disconnect"; }));
    EXPECT_TRUE(std::filesystem::is_directory(ownCloudDeviceFolder(server)));
}

// A user name and password typed into the address go to their own fields: the saved address, the one in use (a
// plain setting) and the log never hold the password.
TEST_F(OwnCloudLoginScreenTest, CredentialsTypedIntoTheAddressGoToTheirOwnFields) {
    WebDavTestServer server;
    OwnCloudHelper::createOwnCloudHelper();
    const std::string origin = server.origin();
    const std::string typed = origin.substr(0, origin.find("://") + 3) + WebDavTestServer::kUser + ":" +
                              "s3cret%20Pa55%3Aword@" + origin.substr(origin.find("://") + 3);
    // The login and password fields are left untouched, so what is saved for them can only come
    // from the address.
    driver_.tap(screen_->newHostButton()->viewId());
    driver_.settle();
    driver_.type(screen_->hostField()->viewId(), typed);
    driver_.type(screen_->rootDirField()->viewId(), "owncloud/remote.php/webdav");
    driver_.pressReturn(screen_->rootDirField()->viewId());
    driver_.settle();
    ASSERT_EQ(screen_->hosts().size(), 1u);
    EXPECT_EQ(screen_->hosts()[0].host, origin);
    EXPECT_EQ(screen_->hosts()[0].login, WebDavTestServer::kUser);
    EXPECT_EQ(screen_->hosts()[0].password, WebDavTestServer::kPassword);
    ASSERT_TRUE(waitFor([&] { return screen_->isSignedIn() && screen_->connectButton()->currentTitle() == "Disconnect"; }));
    EXPECT_EQ(Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kOwnCloudHostKey), origin);
    EXPECT_EQ(fnd::Keychain::shared().read(kOwnCloudPasswordItem)->asString(), WebDavTestServer::kPassword);
}

TEST_F(OwnCloudLoginScreenTest, PlainHttpOffThisMachineIsSavedOnlyAfterTheWarning) {
    // Names under .invalid are reserved and never resolve, so no real server can be reached.
    addServer("http://backup.example.invalid", "secret", "");
    // The first round turns the warning down and nothing may be saved; the second accepts it and
    // the server is saved.
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        // The refused form keeps its text, so adding again is enough to bring the warning back.
        if (accept) driver_.tap(screen_->addHostButton()->viewId());
        auto alert = driver_.frontAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), fnd::localizedString("WARNING"));
        driver_.pressAlertButton(accept ? 1 : 0);
        EXPECT_EQ(screen_->hosts().size(), accept ? 1u : 0u);
    }
    EXPECT_TRUE(screen_->hosts()[0].allowsPlainHttp);
    // A folder left empty is saved as "/Tessaly".
    EXPECT_EQ(screen_->hosts()[0].rootDir, "/Tessaly");
}

TEST_F(OwnCloudLoginScreenTest, AFailedConnectionSaysInPlainWordsWhatIsWrongAndWhatToEnter) {
    WebDavTestServer server;
    OwnCloudHelper::createOwnCloudHelper();
    struct Case {
        const char* name;
        std::string host;
        std::string password;
        std::string root;
        std::string expected;
    };
    // Each case spoils one part of the entry: the folder, the password, the port or the host name.
    // The expected text is built from the address as typed.
    const Case cases[] = {
        // The folder left empty: "/Tessaly" at the server's top, where it takes no WebDAV request.
        {"no WebDAV folder", server.origin(), WebDavTestServer::kPassword, "",
         fnd::localizedFormat("OWNCLOUD_NO_WEBDAV_FOLDER", server.origin(), "/Tessaly")},
        {"wrong password", server.origin(), "not the password", "owncloud/remote.php/webdav",
         fnd::localizedFormat("OWNCLOUD_LOGIN_REFUSED", server.origin())},
        {"no server there", "https://127.0.0.1:1", WebDavTestServer::kPassword, "",
         fnd::localizedFormat("OWNCLOUD_UNREACHABLE", "https://127.0.0.1:1")},
        {"not an address", "https://exa mple.com", WebDavTestServer::kPassword, "",
         fnd::localizedFormat("OWNCLOUD_BAD_ADDRESS", "https://exa mple.com")},
    };
    // Servers added in earlier rounds stay in the list, so Connect has to act on the one just
    // added.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        addServer(item.host, item.password, item.root);
        driver_.tap(screen_->connectButton()->viewId());
        ASSERT_TRUE(waitFor([&] { return driver_.frontAlert() != nullptr; }));
        EXPECT_EQ(driver_.frontAlert()->message(), item.expected);
        // The comparison above would still pass if the localized text itself carried this raw
        // wording.
        EXPECT_THAT(driver_.frontAlert()->message(), ::testing::Not(::testing::HasSubstr("Request failed")));
        // An alert left open would satisfy the next round's wait at once, with the wrong message.
        driver_.pressAlertButton(0);
        EXPECT_FALSE(screen_->isSignedIn());
    }
}

// A server that takes the connection and never answers: the overlay's Cancel ends the attempt within seconds,
// without an alert, storing nothing and leaving the storage as it was.
TEST_F(OwnCloudLoginScreenTest, CancelOnTheOverlayEndsAConnectThatHangs) {
    // Connections are taken into the listening queue and never read.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    // The port stays zero, which lets the system choose a free one at bind; getsockname then
    // writes the chosen port into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
    // The system completes connections for a listening socket even though accept is never called,
    // so the client connects and then waits for an answer.
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The port is held in network byte order: the bytes C3 50 are port 50000, but read unconverted
    // on a little-endian machine they would give 20675.
    const std::string host = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    OwnCloudHelper::createOwnCloudHelper();
    addServer(host, WebDavTestServer::kPassword, "owncloud/remote.php/webdav");
    // Taken before the attempt, to be compared once it has been cancelled.
    const StorageType storageBefore = Supervisor::sharedSupervisor().currentStorageType();

    driver_.tapRow(screen_->savedHostsTable()->viewId(), gui::IndexPath::forRow(0, 0));
    driver_.tap(screen_->connectButton()->viewId());
    // The button must exist and be in a view before it can be tapped, so the overlay being active
    // is not enough.
    ASSERT_TRUE(waitFor([&] { return ProgressOverlay::isActive() && screen_->stopConnectingButton() &&
                                     screen_->stopConnectingButton()->superview(); }));
    driver_.tap(screen_->stopConnectingButton()->viewId());
    // Much tighter limits than waitFor's, so an attempt that ends only by its own long timeout
    // fails the test.
    ASSERT_TRUE(fnd::MainQueue::runUntil([] { return !ProgressOverlay::isActive(); }, 5, 5));
    // Gives a late alert or a late sign-in time to show up before the checks below.
    fnd::MainQueue::runFor(1);
    driver_.settle();
    EXPECT_EQ(driver_.frontAlert(), nullptr);
    EXPECT_FALSE(screen_->isSignedIn());
    EXPECT_EQ(screen_->connectButton()->currentTitle(), "Connect");
    EXPECT_FALSE(screen_->connectButton()->isHidden());
    EXPECT_FALSE(Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kOwnCloudHostKey));
    EXPECT_EQ(Supervisor::sharedSupervisor().currentStorageType(), storageBefore);
    ::close(silent);
}

TEST_F(OwnCloudLoginScreenTest, ACorrectedServerIsTheOneSelectedAndTheOnlyOneTicked) {
    WebDavTestServer server;
    OwnCloudHelper::createOwnCloudHelper();
    // The same address is added twice, first without the WebDAV folder and then with it. Entries
    // that differ only in their folder are both kept.
    addServer(server.origin(), WebDavTestServer::kPassword, "");
    addServer(server.origin(), WebDavTestServer::kPassword, "owncloud/remote.php/webdav");
    ASSERT_EQ(screen_->hosts().size(), 2u);
    // kNoRow is not a valid index, so it is ruled out before the row is used to look up an entry.
    ASSERT_NE(screen_->selectedRow(), OwnCloudLoginViewController::kNoRow);
    EXPECT_EQ(screen_->hosts()[static_cast<size_t>(screen_->selectedRow())].rootDir, kOwnCloudTestRoot);

    // No row is tapped first: the connection has to use the selection that adding the server left.
    driver_.tap(screen_->connectButton()->viewId());
    ASSERT_TRUE(waitFor([&] { return screen_->isSignedIn() && screen_->connectButton()->currentTitle() == "Disconnect"; }));
    std::vector<std::string> ticked;
    // Collects the folders of all ticked rows instead of testing one row, so a second tick fails
    // as surely as a missing one.
    for (int row = 0; row < 2; ++row) {
        const auto cell = screen_->savedHostsTable()->cellForRowAtIndexPath(gui::IndexPath::forRow(row, 0));
        if (cell && cell->accessoryType() == gui::TableViewCellAccessoryType::Checkmark) {
            ticked.push_back(screen_->hosts()[static_cast<size_t>(row)].rootDir);
        }
    }
    EXPECT_THAT(ticked, ::testing::ElementsAre(kOwnCloudTestRoot));

    // Swiping the wrong one away leaves the right one.
    const int64_t wrong = screen_->hosts()[0].rootDir == kOwnCloudTestRoot ? 1 : 0;
    // The button reads "Disconnect" at this point, so this tap signs out before the row is
    // deleted.
    driver_.tap(screen_->connectButton()->viewId());
    driver_.deleteRow(screen_->savedHostsTable()->viewId(), gui::IndexPath::forRow(static_cast<int>(wrong), 0));
    ASSERT_EQ(screen_->hosts().size(), 1u);
    EXPECT_EQ(screen_->hosts()[0].rootDir, kOwnCloudTestRoot);
}

} // namespace
} // namespace tessaly::testing
