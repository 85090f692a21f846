/*
 * Runs the ownCloud server screen: a list of saved servers kept in the keychain, a form to add or
 * change one, and the sign-in to the selected one. Saving and deleting change storedHostsData_ and
 * write it back whole; selectedRow_ is an index into it and must be set anew after each change.
 * connect() makes a client of the screen's own, asks the server on a background queue and brings
 * the outcome to finishConnecting() on the main queue, unless cancelConnecting() came first.
 * Within this screen, dismiss() is what makes ownCloud the current storage and has the shared
 * backend start afresh.
 */
#include "storage/owncloud/OwnCloudLoginViewController.h"

#include "net/UrlEncoding.h"
#include "storage/DeviceFolderName.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Queue.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/Button.h"
#include "gui/Device.h"
#include "gui/GestureRecognizer.h"
#include "gui/Label.h"
#include "gui/TableView.h"
#include "gui/TableViewCell.h"
#include "gui/TextField.h"
#include "net/UrlEncoding.h"
#include "storage/KeychainItem.h"
#include "storage/SignInForm.h"
#include "storage/owncloud/OwnCloudHelper.h"
#include "storage/owncloud/OwnCloudPaths.h"
#include "storage/owncloud/OwnCloudWrapper.h"

#include <algorithm>
#include <utility>

namespace tessaly {

namespace {

constexpr char kTitleKey[] = "OWNCLOUD_HOSTS_LABEL";
constexpr char kCredentialsInAddressLog[] = "The address held a user name and password: moved to their own fields";
constexpr char kSavedHostsKey[] = "SAVED_HOSTS_LABEL";
constexpr char kHostKey[] = "HOST_OR_IP_LABEL";
constexpr char kLoginKey[] = "LOGIN_LABEL";
constexpr char kPasswordKey[] = "PASSWORD_LABEL";
constexpr char kRootDirKey[] = "ROOT_DIR_LABEL";
constexpr char kConnectKey[] = "CONNECT_BUTTON";
constexpr char kCloseKey[] = "CLOSE_BUTTON";
constexpr char kSaveKey[] = "SAVE_BUTTON";
constexpr char kUpdateKey[] = "UPDATE_BUTTON";
constexpr char kConnectingKey[] = "CONNECTING_TO_HOST";
constexpr char kRefreshingKey[] = "REFRESHING_DATA";
constexpr char kWarningKey[] = "WARNING";
constexpr char kOkKey[] = "OK_BUTTON";
constexpr char kCancelKey[] = "CANCEL_BUTTON";
// The alerts for a missing host, login or password use texts keyed for FTP.
constexpr char kMissingHostKey[] = "FTP_INVALID_HOST";
constexpr char kMissingLoginKey[] = "FTP_INVALID_LOGIN";
constexpr char kMissingPasswordKey[] = "FTP_INVALID_PASSWORD";
constexpr char kNoServerKey[] = "OWNCLOUD_NO_SERVER_CHOSEN";
constexpr char kConnectTitle[] = "Connect";
constexpr char kDisconnectTitle[] = "Disconnect";
constexpr char kNewServerTitle[] = "+";
constexpr char kPageName[] = "OwnCloud Hosts";
// Two placeholders with a plain "@" between them: login "anna" and host "myserver" give
// "anna@myserver".
constexpr char kRowFormat[] = "%@@%@";
constexpr char kCellIdentifier[] = "Cell";
constexpr char kPlainHttpWarning[] =
    "This server is reached over plain http: your password would travel unencrypted. Use it anyway?";
// The keys of a saved server's dictionary. toValue() writes them and fromValue() reads them, so a
// changed key makes the servers saved before lose that field, and without "host" the whole entry
// is dropped.
constexpr char kHostField[] = "host";
constexpr char kLoginField[] = "login";
constexpr char kPasswordField[] = "password";
constexpr char kRootDirField[] = "rootDir";
constexpr char kPlainHttpField[] = "allowsPlainHttp";
constexpr double kRowHeight = 40;
constexpr double kFieldHeight = 31;
// HTTP statuses. 404 and 409 make connect() try to create the folder; the others named here just
// choose the wording of the alert.
constexpr long kNotFound = 404;
constexpr long kConflict = 409;
constexpr long kUnauthorized = 401;
// A server that takes no WebDAV request there.
constexpr long kMethodNotAllowed = 405;
constexpr long kNotImplemented = 501;
constexpr char kConnectFailedFormat[] = "Connecting failed: %@";
constexpr char kLoginRefusedKey[] = "OWNCLOUD_LOGIN_REFUSED";
constexpr char kNoWebDavFolderKey[] = "OWNCLOUD_NO_WEBDAV_FOLDER";
constexpr char kServerFailedKey[] = "OWNCLOUD_SERVER_FAILED";
constexpr char kBadAddressKey[] = "OWNCLOUD_BAD_ADDRESS";
constexpr char kCertificateKey[] = "OWNCLOUD_UNTRUSTED_CERTIFICATE";
constexpr char kUnreachableKey[] = "OWNCLOUD_UNREACHABLE";
constexpr char kConnectCanceledLog[] = "Connection attempt cancelled on the server screen";

bool sameHost(const std::string& a, const std::string& b) { return fnd::textEquals(a, b, fnd::CaseInsensitive); }

// Whatever is not a string reads as empty, so one damaged field does not cost the whole entry.
std::string text(const fnd::Value& value, const char* key) {
    const fnd::Value& field = value[key];
    return field.isString() ? field.asString() : std::string();
}

void onBackground(std::function<void()> work) { fnd::globalQueue(fnd::QueuePriority::Background).async(std::move(work)); }

} // namespace

// The result holds the password in plain form, so it belongs in the keychain and not in the
// preferences or the log.
fnd::Value OwnCloudServer::toValue() const {
    fnd::Value value = fnd::Value::dictionary({{kHostField, fnd::Value(host)},
                                               {kLoginField, fnd::Value(login)},
                                               {kPasswordField, fnd::Value(password)},
                                               {kRootDirField, fnd::Value(rootDir)}});
    // The plain-http key is written only when the user has agreed to it; fromValue() reads a
    // missing key as false.
    if (allowsPlainHttp) value = fnd::Value::dictionary({{kHostField, fnd::Value(host)},
                                                         {kLoginField, fnd::Value(login)},
                                                         {kPasswordField, fnd::Value(password)},
                                                         {kRootDirField, fnd::Value(rootDir)},
                                                         {kPlainHttpField, fnd::Value(true)}});
    return value;
}

// A value that is no dictionary, or one without a host, gives no server; an empty login, password
// or folder is let through.
std::optional<OwnCloudServer> OwnCloudServer::fromValue(const fnd::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    // The values are matched to the members by position, so this order must follow the order in
    // which the struct declares them.
    OwnCloudServer server{text(value, kHostField), text(value, kLoginField), text(value, kPasswordField),
                          text(value, kRootDirField), value[kPlainHttpField].isBool() && value[kPlainHttpField].asBool()};
    if (server.host.empty()) return std::nullopt;
    return server;
}

// The table of saved servers: one row per server, a check mark on the one the screen is connected to.
class OwnCloudHostsDataSource : public gui::TableViewDataSource, public gui::TableViewDelegate {
public:
    // Weak, because the screen owns this object: a strong pointer back would keep both alive for
    // ever.
    explicit OwnCloudHostsDataSource(std::weak_ptr<OwnCloudLoginViewController> screen) : screen_(std::move(screen)) {}

    int numberOfRowsInSection(gui::TableView&, int) override {
        auto screen = screen_.lock();
        return screen ? static_cast<int>(screen->hosts().size()) : 0;
    }
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView&, gui::IndexPath path) override {
        // A new cell for each request, so no tick or text of another row has to be cleared.
        auto cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Subtitle, kCellIdentifier);
        auto screen = screen_.lock();
        // The table may ask for a row that has just been deleted; it then gets a blank cell
        // instead of a read past the end.
        if (!screen || path.row >= static_cast<int>(screen->hosts().size())) return cell;
        const OwnCloudServer& server = screen->hosts()[static_cast<size_t>(path.row)];
        // Who at which server on the first line, the folder beneath: each line short enough to read.
        cell->textLabel()->setText(fnd::format(kRowFormat, server.login, server.host));
        cell->detailTextLabel()->setText(server.rootDir);
        // A long address shrinks to fit its row rather than lose its end.
        for (const auto& label : {cell->textLabel(), cell->detailTextLabel()}) label->setAdjustsFontSizeToFitWidth(true);
        cell->setAccessoryType(screen->isConnectedTo(server) ? gui::TableViewCellAccessoryType::Checkmark
                                                             : gui::TableViewCellAccessoryType::None);
        return cell;
    }
    // Has a side effect: the row asked about becomes the selected one, and the Connect title
    // follows it.
    bool canEditRowAtIndexPath(gui::TableView&, gui::IndexPath path) override {
        if (auto screen = screen_.lock()) screen->selectRow(path.row);
        return true;
    }
    void commitEditingStyle(gui::TableView&, gui::CellEditingStyle, gui::IndexPath path) override {
        auto screen = screen_.lock();
        if (!screen) return;
        // deleteHostData() removes the selected row, so the swiped row has to be selected first.
        screen->selectRow(path.row);
        screen->deleteHostData();
    }
    std::optional<double> heightForRowAtIndexPath(gui::TableView&, gui::IndexPath) override { return kRowHeight; }
    void didSelectRowAtIndexPath(gui::TableView&, gui::IndexPath path) override {
        if (auto screen = screen_.lock()) screen->selectRow(path.row);
    }

private:
    std::weak_ptr<OwnCloudLoginViewController> screen_;
};

// Passes the events of the form's four text fields to the screen. One object serves them all; the
// field handed over tells the screen which one it was. The pointer is weak for the same reason as
// in the data source.
class OwnCloudFormFields : public gui::TextFieldDelegate {
public:
    explicit OwnCloudFormFields(std::weak_ptr<OwnCloudLoginViewController> screen) : screen_(std::move(screen)) {}
    void textFieldDidBeginEditing(gui::TextField& field) override {
        if (auto screen = screen_.lock()) screen->fieldDidBeginEditing(field);
    }
    void textFieldDidEndEditing(gui::TextField& field) override {
        if (auto screen = screen_.lock()) screen->fieldDidEndEditing(field);
    }
    bool textFieldShouldReturn(gui::TextField& field) override {
        if (auto screen = screen_.lock()) screen->fieldReturned(field);
        return true;
    }

private:
    std::weak_ptr<OwnCloudLoginViewController> screen_;
};

// Set up here and not in a constructor, because the two helpers need a weak pointer to the screen,
// which exists only once make_shared has returned. Both must be there before loadView(), which
// hands them to the table and the fields.
std::shared_ptr<OwnCloudLoginViewController> OwnCloudLoginViewController::create() {
    auto screen = std::make_shared<OwnCloudLoginViewController>();
    screen->setTitle(fnd::localizedString(kTitleKey));
    screen->storedHostsData_ = storedHosts();
    screen->dataSource_ = std::make_shared<OwnCloudHostsDataSource>(screen);
    screen->fieldsDelegate_ = std::make_shared<OwnCloudFormFields>(screen);
    return screen;
}

// Anything but an array gives an empty list, and entries that cannot be read are left out. The
// next storeHosts() writes the list without them.
std::vector<OwnCloudServer> OwnCloudLoginViewController::storedHosts() {
    std::vector<OwnCloudServer> hosts;
    const fnd::Value stored = KeychainItem(kOwnCloudHostsItem).read();
    if (stored.isArray()) {
        for (const fnd::Value& entry : stored.asArray()) {
            if (auto server = OwnCloudServer::fromValue(entry)) hosts.push_back(std::move(*server));
        }
    }
    // The same order as sortHostData(), so rows keep their places when the screen is opened again.
    // The sort is stable: servers with the same host stay in the order they were stored in.
    std::stable_sort(hosts.begin(), hosts.end(), [](const OwnCloudServer& a, const OwnCloudServer& b) {
        return fnd::compareText(a.host, b.host, fnd::CaseInsensitive) < 0;
    });
    return hosts;
}

// Replaces the stored list as a whole, so the caller must pass every server that is to be kept.
void OwnCloudLoginViewController::storeHosts(const std::vector<OwnCloudServer>& hosts) {
    fnd::Value list = fnd::Value::array();
    for (const OwnCloudServer& server : hosts) list.append(server.toValue());
    KeychainItem(kOwnCloudHostsItem).write(list);
}

bool OwnCloudLoginViewController::isPlainHttpElsewhere(const std::string& host) {
    return host.rfind("http://", 0) == 0 && !ownCloudIsLoopbackAddress(host);
}

// Asks the screen's own client, not the shared backend's. Without a client the answer is no, even
// if the shared backend is connected.
bool OwnCloudLoginViewController::isSignedIn() const { return wrapper_ && wrapper_->isLoggedIn(); }

std::optional<std::string> OwnCloudLoginViewController::connectedHost() const {
    return wrapper_ ? wrapper_->host() : std::nullopt;
}

bool OwnCloudLoginViewController::isConnectedTo(const OwnCloudServer& server) const {
    // Two servers may share an address (two users, two folders): only the one connected to is.
    const auto host = connectedHost();
    // connectedServer_ is set as soon as an attempt starts, so the sign-in has to be tested too.
    // Login and folder come from that copy, while the host is the one the client reports.
    return isSignedIn() && host && sameHost(*host, server.host) && connectedServer_ &&
           connectedServer_->login == server.login && connectedServer_->rootDir == server.rootDir;
}

void OwnCloudLoginViewController::loadView() {
    const gui::Rect bounds = gui::Screen::bounds();
    auto view = std::make_shared<gui::View>(bounds);
    view->setBackgroundColor(gui::Color::whiteColor());
    const double top = gui::Application::shared().statusBarHeight();
    const double width = bounds.width;

    savedHostView_ = std::make_shared<gui::View>(gui::Rect(0, top, width, bounds.height - top));
    // The screen is presented without a navigation bar: its title heads the list.
    titleLbl_ = std::make_shared<gui::Label>(gui::Rect(10, 4, width - 20, 30));
    titleLbl_->setText(title());
    titleLbl_->setFont(gui::Font::boldSystemFont(17));
    titleLbl_->setTextAlignment(gui::TextAlignment::Center);
    savedHostsLbl_ = std::make_shared<gui::Label>(gui::Rect(10, 38, width - 20, 24));
    savedHostsLbl_->setText(fnd::localizedString(kSavedHostsKey));
    savedHostsLbl_->setTextColor(gui::Color::grayColor());
    const double tableY = 66;
    // The table ends 56 points above the bottom of the list view and the buttons start at 50,
    // which leaves 6 points between them.
    savedHostsTbl_ = std::make_shared<gui::TableView>(gui::Rect(0, tableY, width, bounds.height - top - tableY - 56));
    savedHostsTbl_->setDataSource(dataSource_);
    savedHostsTbl_->setDelegate(dataSource_);
    const double buttonsY = bounds.height - top - 50;
    connectBtn_ = std::make_shared<gui::Button>(gui::ButtonType::System, gui::Rect(10, buttonsY, 100, 40));
    connectBtn_->setTitle(fnd::localizedString(kConnectKey));
    closeBtn_ = std::make_shared<gui::Button>(gui::ButtonType::System, gui::Rect(width - 110, buttonsY, 100, 40));
    closeBtn_->setTitle(fnd::localizedString(kCloseKey));
    newHostBtn_ = std::make_shared<gui::Button>(gui::ButtonType::System, gui::Rect(width / 2 - 20, buttonsY, 40, 40));
    newHostBtn_->setTitle(std::string(kNewServerTitle));
    for (const auto& part : std::vector<std::shared_ptr<gui::View>>{titleLbl_, savedHostsLbl_, savedHostsTbl_,
                                                                     connectBtn_, closeBtn_, newHostBtn_}) {
        savedHostView_->addSubview(part);
    }
    // The form makes the list shorter: the buttons keep to its bottom, on the screen, and the table gives way.
    savedHostsTbl_->setAutoresizingMask(gui::FlexibleHeight);
    for (const auto& button : {connectBtn_, closeBtn_, newHostBtn_}) button->setAutoresizingMask(gui::FlexibleTopMargin);

    // With fields 31 high and 8 apart the form is 5 * 39 + 50 = 245 points high.
    addHostView_ = std::make_shared<gui::View>(gui::Rect(0, top, width, 5 * (kFieldHeight + 8) + 50));
    // Places a field by its index: index 2 starts at 8 + 2 * 39 = 86. The same delegate goes to
    // each field, and the field joins the form at once, so the order of the calls is the order of
    // the subviews.
    const auto field = [&](const char* placeholder, int index) {
        auto made = std::make_shared<gui::TextField>(gui::Rect(10, 8 + index * (kFieldHeight + 8), width - 20, kFieldHeight));
        made->setPlaceholder(fnd::localizedString(placeholder));
        made->setBorderStyle(gui::TextBorderStyle::RoundedRect);
        made->setAutocapitalizationType(gui::AutocapitalizationType::None);
        made->setAutocorrectionType(gui::AutocorrectionType::No);
        // Return connects: the key says so.
        made->setReturnKeyType(gui::ReturnKeyType::Done);
        made->setDelegate(fieldsDelegate_);
        addHostView_->addSubview(made);
        return made;
    };
    host_ = field(kHostKey, 0);
    login_ = field(kLoginKey, 1);
    password_ = field(kPasswordKey, 2);
    password_->setSecureTextEntry(true);
    rootDir_ = field(kRootDirKey, 3);
    // Save and Cancel side by side: the form can always be left without saving.
    const double formButtonsY = 8 + 4 * (kFieldHeight + 8);
    // Two equal halves with 10 points between them and at the sides: at a width of 320 Cancel runs
    // from 10 to 155 and Save from 165 to 310.
    cancelHostBtn_ = std::make_shared<gui::Button>(gui::ButtonType::System,
                                                   gui::Rect(10, formButtonsY, width / 2 - 15, 40));
    cancelHostBtn_->setTitle(fnd::localizedString(kCancelKey));
    addHostBtn_ = std::make_shared<gui::Button>(gui::ButtonType::System,
                                                gui::Rect(width / 2 + 5, formButtonsY, width / 2 - 15, 40));
    addHostBtn_->setTitle(fnd::localizedString(kSaveKey));
    addHostView_->addSubview(cancelHostBtn_);
    addHostView_->addSubview(addHostBtn_);
    // The form starts faded out and not taking touches; it slides in over the list (showAddHostView).
    addHostView_->setAlpha(0);
    addHostView_->setUserInteractionEnabled(false);
    addHostView_->setBackgroundColor(gui::Color::whiteColor());

    // The form is added after the list, so it lies on top when it fades in.
    view->addSubview(savedHostView_);
    view->addSubview(addHostView_);
    setView(view);

    // The screen holds its buttons and the buttons hold these handlers, so a strong pointer in
    // them would close a cycle. shared_from_this() needs the screen to be owned by a shared_ptr,
    // as create() makes it.
    std::weak_ptr<OwnCloudLoginViewController> weak =
        std::static_pointer_cast<OwnCloudLoginViewController>(shared_from_this());
    const auto on = [weak](const std::shared_ptr<gui::Button>& button, void (OwnCloudLoginViewController::*action)()) {
        button->addTarget(gui::ControlEventTouchUpInside, [weak, action](gui::Control&) {
            if (auto self = weak.lock()) ((*self).*action)();
        });
    };
    on(connectBtn_, &OwnCloudLoginViewController::connect);
    on(closeBtn_, &OwnCloudLoginViewController::dismiss);
    on(addHostBtn_, &OwnCloudLoginViewController::saveHostData);
    on(cancelHostBtn_, &OwnCloudLoginViewController::cancelForm);
    // Not bound through the helper above, since that takes actions without arguments and this one
    // passes "no row" to ask for an empty form.
    newHostBtn_->addTarget(gui::ControlEventTouchUpInside, [weak](gui::Control&) {
        if (auto self = weak.lock()) self->showAddHostView(std::nullopt);
    });
    // A double tap on a saved server opens it in the form; one elsewhere on the list opens an empty form.
    auto doubleTap = std::make_shared<gui::TapGestureRecognizer>();
    doubleTap->setNumberOfTapsRequired(2);
    doubleTap->addTarget([weak](gui::GestureRecognizer& recognizer) {
        auto self = weak.lock();
        if (!self || recognizer.state() != gui::GestureState::Ended) return;
        const auto& table = self->savedHostsTbl_;
        const gui::Point where = recognizer.locationInView(table.get());
        // The tap is compared with the visible rows in the table's own coordinates, which is also
        // what locationInView() was asked for.
        for (const gui::IndexPath& path : table->indexPathsForVisibleRows()) {
            if (table->rectForRowAtIndexPath(path).contains(where)) return self->showAddHostView(path.row);
        }
        self->showAddHostView(std::nullopt);
    });
    savedHostsTbl_->addGestureRecognizer(doubleTap);
    Supervisor::sharedSupervisor().trackPageview(kPageName);
}

void OwnCloudLoginViewController::viewDidAppear(bool) {
    // Gives Connect a server to act on from the start; with nothing saved, connect() says what is
    // missing.
    if (!storedHostsData_.empty()) selectRow(0);
}

void OwnCloudLoginViewController::viewWillDisappear(bool) {
    // Tells observers how the screen's own client stands when the screen goes. On the way through
    // dismiss() the storage has been switched by then, so an observer of the connected
    // notification finds ownCloud current.
    const bool connected = isSignedIn();
    fnd::NotificationCenter::shared().post(connected ? kOwnCloudConnectedNotification
                                                     : kOwnCloudDisconnectedNotification);
}

// A row outside the list is ignored and the earlier selection stays. The view parts are tested
// because they exist only after loadView().
void OwnCloudLoginViewController::selectRow(int64_t row) {
    if (row < 0 || row >= static_cast<int64_t>(storedHostsData_.size())) return;
    selectedRow_ = row;
    if (savedHostsTbl_) {
        savedHostsTbl_->selectRowAtIndexPath(gui::IndexPath{0, static_cast<int>(row)}, false, gui::ScrollPosition::Top);
    }
    // The button serves both ways: it offers to disconnect on the connected server's row and to
    // connect on the others, in step with the toggle in connect().
    const bool checked = isConnectedTo(storedHostsData_[row]);
    if (connectBtn_) connectBtn_->setTitle(std::string(checked ? kDisconnectTitle : kConnectTitle));
}

void OwnCloudLoginViewController::sortHostData() {
    // Moves the rows, so an index taken before this call may point to another server afterwards;
    // saveServer() looks its row up again.
    std::stable_sort(storedHostsData_.begin(), storedHostsData_.end(),
                     [](const OwnCloudServer& a, const OwnCloudServer& b) {
                         return fnd::compareText(a.host, b.host, fnd::CaseInsensitive) < 0;
                     });
}

void OwnCloudLoginViewController::reloadTable() {
    if (savedHostsTbl_) savedHostsTbl_->reloadData();
}

void OwnCloudLoginViewController::showAddHostView(std::optional<int64_t> row) {
    // A missing row or one out of range means a new server. The flag decides the title of the save
    // button and whether saveServer() takes out the old entry.
    editing_ = row && *row >= 0 && *row < static_cast<int64_t>(storedHostsData_.size());
    if (editing_) {
        selectedRow_ = *row;
        const OwnCloudServer& server = storedHostsData_[*row];
        host_->setText(server.host);
        login_->setText(server.login);
        password_->setText(server.password);
        rootDir_->setText(server.rootDir);
    } else {
        // With no row selected, a save cannot replace the server that was selected before the form
        // opened.
        selectedRow_ = kNoRow;
        for (const auto& field : {host_, login_, password_, rootDir_}) field->setText("");
    }
    addHostBtn_->setTitle(fnd::localizedString(editing_ ? kUpdateKey : kSaveKey));
    // Opened again while it shows: the list is already below it.
    if (addHostView_->alpha() > 0) return;
    sign_in_form::showForm(addHostView_, savedHostView_);
}

void OwnCloudLoginViewController::showSavedHostsView() {
    // The form's opacity tells whether it is shown: 0 is hidden. showAddHostView() and
    // fieldReturned() read it the same way.
    if (addHostView_->alpha() == 0) return;
    // The fields give up the keyboard first, so that fieldDidEndEditing() can take back the lift
    // of the view before the form slides away.
    for (const auto& field : {host_, login_, password_, rootDir_}) field->resignFirstResponder();
    sign_in_form::showList(addHostView_, savedHostView_, gui::Application::shared().statusBarHeight());
}

void OwnCloudLoginViewController::cancelForm() {
    editing_ = false;
    // A wish to connect belongs to the save it was made for; left set, it would make a later plain
    // Save connect.
    connectAfterSave_ = false;
    showSavedHostsView();
    // Opening an empty form cleared the selection, so the first row is chosen again.
    if (!storedHostsData_.empty()) selectRow(0);
}

void OwnCloudLoginViewController::fieldDidBeginEditing(gui::TextField& field) {
    // Entering a field while the shared backend is signed in ends that connection at once, even if
    // nothing is typed: disconnect() also switches the storage to the local folder.
    if (auto backend = sharedOwnCloudHelper(); backend && backend->isLoggedIn()) disconnect();
    // The lift is kept, because the end of editing has to lower the view by exactly this amount.
    keyboardShift_ = sign_in_form::keyboardLift(field, *view());
    sign_in_form::liftView(view(), keyboardShift_);
}

void OwnCloudLoginViewController::fieldDidEndEditing(gui::TextField& field) {
    // Takes the lift back and sets it to zero in one step: after a lift of 120 the first call
    // moves by -120 and a second one by 0.
    sign_in_form::liftView(view(), -std::exchange(keyboardShift_, 0.0));
    // Shows the folder in its normalized form as soon as the field is left. saveHostData()
    // normalizes again, so it does not depend on this event having come first.
    if (&field == rootDir_.get()) rootDir_->setText(ownCloudNormalizedRoot(rootDir_->text()));
}

void OwnCloudLoginViewController::fieldReturned(gui::TextField& field) {
    field.resignFirstResponder();
    // With the form hidden, Return means the selected server of the list and nothing is saved.
    if (addHostView_->alpha() == 0) {
        connect();
        return;
    }
    // Typed into the form: it is the server the person means.
    connectAfterSave_ = true;
    saveHostData();
}

void OwnCloudLoginViewController::saveHostData() {
    // A user name and password typed into the address would stand in the plain settings and the log with it: they
    // go to their own fields (the password is kept in the keychain), and the address is saved without them.
    if (auto parts = ownCloudSplitCredentials(host_->text()); parts.login || parts.password) {
        FND_LOG(kCredentialsInAddressLog);
        host_->setText(parts.address);
        // What was typed into a field wins; the parts from the address fill only the fields that
        // are empty.
        if (login_->text().empty() && parts.login) login_->setText(*parts.login);
        if (password_->text().empty() && parts.password) password_->setText(*parts.password);
    }
    // The consent to plain http is not among these values, nor is it taken over from the entry
    // being edited: the question comes again with each save of such an address.
    OwnCloudServer server{host_->text(), login_->text(), password_->text(), ownCloudNormalizedRoot(rootDir_->text())};
    // A Save that does nothing leaves a person guessing: the first thing missing is named.
    for (const auto& [value, missingKey] : {std::pair{&server.host, kMissingHostKey},
                                            std::pair{&server.login, kMissingLoginKey},
                                            std::pair{&server.password, kMissingPasswordKey}}) {
        if (!value->empty()) continue;
        // Nothing is saved, so the wish to connect goes too; otherwise it would take effect at the
        // next Save.
        connectAfterSave_ = false;
        gui::AlertView::create(fnd::localizedString(kWarningKey), fnd::localizedString(missingKey), {}, std::nullopt,
                               {fnd::localizedString(kOkKey)})
            ->show();
        return;
    }
    rootDir_->setText(server.rootDir);
    // https and loopback addresses are saved right away. The rest go through the question below
    // and are saved only from its handler.
    if (!isPlainHttpElsewhere(server.host)) return saveServer(std::move(server));
    // Plain http only after the user has read what it means.
    auto alert = gui::AlertView::create(fnd::localizedString(kWarningKey), kPlainHttpWarning, {},
                                        fnd::localizedString(kCancelKey), {fnd::localizedString(kOkKey)});
    std::weak_ptr<OwnCloudLoginViewController> weak =
        std::static_pointer_cast<OwnCloudLoginViewController>(shared_from_this());
    // The handler owns a copy of the server as checked, so changes to the fields while the alert
    // is up do not reach it. It is mutable because that copy receives the consent and is then
    // moved on.
    alert->setClickedHandler([weak, server](gui::AlertView&, int index) mutable {
        auto self = weak.lock();
        if (!self) return;
        // Index 0 is Cancel: nothing is saved, and the form stays as it was typed.
        if (index == 0) {
            self->connectAfterSave_ = false;
            return;
        }
        server.allowsPlainHttp = true;
        self->saveServer(std::move(server));
    });
    alert->show();
}

void OwnCloudLoginViewController::saveServer(OwnCloudServer server) {
    // An edited server is taken out by its row, not by its values: if its address was changed, a
    // search for the new values would miss the old entry and both would stay.
    if (editing_ && selectedRow_ != kNoRow && selectedRow_ < static_cast<int64_t>(storedHostsData_.size())) {
        storedHostsData_.erase(storedHostsData_.begin() + selectedRow_);
    }
    // The same account saved again (with the password mended, say) takes the place of the one kept: one row a server,
    // one tick.
    std::erase_if(storedHostsData_, [&](const OwnCloudServer& kept) {
        // Host, login and folder make up the identity. Password and plain-http consent are left
        // out, so saving the same account with a new password replaces the entry.
        return sameHost(kept.host, server.host) && kept.login == server.login && kept.rootDir == server.rootDir;
    });
    // A copy to search with, since the original is moved into the list and the sort may put it
    // anywhere.
    const OwnCloudServer saved = server;
    storedHostsData_.push_back(std::move(server));
    sortHostData();
    storeHosts(storedHostsData_);
    reloadTable();
    editing_ = false;
    showSavedHostsView();
    // The server just saved is the one Connect is for next.
    const auto at = std::find_if(storedHostsData_.begin(), storedHostsData_.end(), [&](const OwnCloudServer& kept) {
        return kept.host == saved.host && kept.login == saved.login && kept.rootDir == saved.rootDir;
    });
    if (at != storedHostsData_.end()) selectRow(at - storedHostsData_.begin());
    // While signed in, connect() only disconnects, so a plain Save ends the old connection and
    // stops there. After Return the next line then finds no sign-in and connects to the server
    // just saved.
    if (isSignedIn()) connect();
    // The exchange stands first in the condition, so the flag is cleared whether or not a
    // connection follows.
    if (std::exchange(connectAfterSave_, false) && !isSignedIn()) connect();
}

void OwnCloudLoginViewController::deleteHostData() {
    if (selectedRow_ == kNoRow || selectedRow_ >= static_cast<int64_t>(storedHostsData_.size())) return;
    // The row itself: another server of the same address is not the one swiped away.
    storedHostsData_.erase(storedHostsData_.begin() + selectedRow_);
    storeHosts(storedHostsData_);
    reloadTable();
    // The old index would now mean the server that moved up into the gap, so it is dropped before
    // the first row is chosen.
    selectedRow_ = kNoRow;
    if (!storedHostsData_.empty()) selectRow(0);
}

// Ends both connections: the screen's own client and the shared backend, whose disconnect() makes
// the local folder current and posts the notification. finishConnecting() calls this after a
// failure as well.
void OwnCloudLoginViewController::disconnect() {
    if (connectBtn_) connectBtn_->setTitle(std::string(kConnectTitle));
    if (wrapper_) wrapper_->disconnect();
    wrapper_.reset();
    connectedServer_.reset();
    if (auto backend = sharedOwnCloudHelper()) backend->disconnect();
    // Comes after connectedServer_ is cleared, so the rows are drawn without a tick.
    reloadTable();
}

// Must run before disconnect(), which drops the client and the server that the explanation is made
// from. The activity indicator goes even when there is no text to show.
void OwnCloudLoginViewController::displayError() {
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
    const auto message = failureExplanation();
    if (!message) return;
    auto alert = gui::AlertView::create(fnd::localizedString(kWarningKey), *message, {}, std::nullopt,
                                        {fnd::localizedString(kOkKey)});
    alert->show();
}

// Turns a failed attempt into words for the user. An HTTP status is looked at first; with none,
// the kind of transport failure decides; if neither says anything, the client's own text is
// returned. No text at all means no alert.
std::optional<std::string> OwnCloudLoginViewController::failureExplanation() const {
    const auto raw = wrapper_ ? wrapper_->errorMessage() : std::nullopt;
    if (!raw || !connectedServer_) return raw;
    // The server's and the network library's words go to the log; the alert says what they mean.
    FND_LOG(fnd::format(kConnectFailedFormat, *raw));
    const OwnCloudServer& server = *connectedServer_;
    // 0 stands for no status: either the server gave no HTTP answer or no failed request was
    // recorded.
    const long status = connectFailure_ ? connectFailure_->status : 0;
    switch (status) {
    case kUnauthorized: return fnd::localizedFormat(kLoginRefusedKey, server.host);
    case kMethodNotAllowed:
    case kNotImplemented: return fnd::localizedFormat(kNoWebDavFolderKey, server.host, server.rootDir);
    case 0: break;
    // Other statuses are shown by number: a 507 puts the host and "507" into the text.
    default: return fnd::localizedFormat(kServerFailedKey, server.host, std::to_string(status));
    }
    switch (connectFailure_ ? connectFailure_->transport : net::HttpFailure::None) {
    case net::HttpFailure::BadRequest: return fnd::localizedFormat(kBadAddressKey, server.host);
    case net::HttpFailure::Certificate: return fnd::localizedFormat(kCertificateKey, server.host);
    case net::HttpFailure::NoAnswer:
    case net::HttpFailure::TimedOut: return fnd::localizedFormat(kUnreachableKey, server.host);
    default: break;
    }
    // The client's own texts (a missing value, plain http not chosen) are plain words already.
    return raw;
}

// Works as a toggle: signed in it disconnects, otherwise it starts an attempt with the selected
// server. It returns while the attempt still runs; the outcome arrives in finishConnecting().
void OwnCloudLoginViewController::connect() {
    if (storedHostsData_.empty() || selectedRow_ == kNoRow ||
        selectedRow_ >= static_cast<int64_t>(storedHostsData_.size())) {
        // A tap that does nothing reads as a broken button: say what Connect needs.
        gui::AlertView::create(fnd::localizedString(kWarningKey), fnd::localizedString(kNoServerKey), {},
                               std::nullopt, {fnd::localizedString(kOkKey)})
            ->show();
        return;
    }
    if (isSignedIn()) {
        disconnect();
        return;
    }
    // A copy, because the list may change while the background work is still reading the server.
    const OwnCloudServer server = storedHostsData_[selectedRow_];
    // Set before the outcome is known, since failureExplanation() names the server from it. A tick
    // needs the sign-in as well, so none shows too early.
    connectedServer_ = server;
    auto client = OwnCloudWrapper::createForScreen();
    // Has to be set before connectTo() runs in the background.
    client->setAllowsPlainHttp(server.allowsPlainHttp);
    wrapper_ = client;
    // A table whose wording lacks the placeholder still names the server.
    const std::string wording = fnd::localizedString(kConnectingKey);
    const std::string message =
        wording.find("%@") != std::string::npos ? fnd::format(wording, server.host) : wording + " " + server.host;
    showButtons(false);
    Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(message, false, view());
    std::weak_ptr<OwnCloudLoginViewController> weak =
        std::static_pointer_cast<OwnCloudLoginViewController>(shared_from_this());
    // Shared by the main queue and the background work. It settles which comes first, the end of
    // the attempt or its cancellation.
    auto attempt = std::make_shared<sign_in_form::ConnectAttempt>();
    attempt_ = attempt;
    // A server that takes the connection and then says nothing would hold the screen until the reply limit.
    stopConnectingBtn_ = sign_in_form::addCancelToOverlay([weak] {
        if (auto self = weak.lock()) self->cancelConnecting();
    });
    // The work holds the client strongly, so the client outlives a cancellation that clears
    // wrapper_. The screen is held weakly and may go in the meantime.
    onBackground([weak, client, server, attempt] {
        // Each step asks the server; the screen hears of the outcome on the main queue. A cancelled attempt goes no
        // further: nothing is made on the server, nothing stored, the storage left as it is.
        // The root as typed may hold escapes; the device's folder is made of the phone's name as every storage makes it.
        const std::string root = net::percentDecoded(server.rootDir).value_or(server.rootDir);
        const std::string home = ownCloudJoined(root, deviceFolderName(Supervisor::sharedSupervisor().deviceName()));
        std::optional<OwnCloudRequestFailure> failure;
        const auto connected = [&]() -> bool {
            // A failure here leaves "failure" empty, so the alert falls back on the client's own
            // message.
            if (!client->connectTo(server.host, server.login, server.password)) return false;
            // The root comes before the device folder, because the second is created inside the
            // first.
            for (const auto& [folder, canCreate] : {std::pair{root, true}, std::pair{home, true}}) {
                if (attempt->canceled()) return false;
                auto listed = client->listDirectory(folder);
                if (listed.ok()) continue;
                failure = listed.error();
                if (attempt->canceled()) return false;
                // Only a 404 or a 409 is answered by creating the folder. After a 401 or a 500,
                // say, the attempt ends with that failure.
                if (!canCreate || (failure->status != kNotFound && failure->status != kConflict)) return false;
                // Splits the path at its last slash: for "/a/b" the slash is at 2, so "b" is
                // created in "/a"; for "/b" the parent is the empty string.
                const size_t slash = folder.rfind('/');
                if (auto made = client->createDirectory(folder.substr(slash + 1), folder.substr(0, slash)); !made.ok()) {
                    failure = made.error();
                    if (!attempt->canceled()) Supervisor::sharedSupervisor().setStorageToLocal();
                    return false;
                }
                // The new folder is listed once more, so that a server counts as usable only when
                // the folder can be read.
                if (auto again = client->listDirectory(folder); !again.ok()) {
                    failure = again.error();
                    return false;
                }
                // The 404 or 409 has been dealt with; kept, it would be reported as the reason if
                // a later step ended the attempt.
                failure.reset();
            }
            // The server becomes the one in use only now that its device folder is there.
            return attempt->finish([&] {
                Supervisor& supervisor = Supervisor::sharedSupervisor();
                // The folder is stored as the form gave it, not in the decoded form used for the
                // requests above. The password goes to the keychain, apart from the other
                // settings.
                supervisor.lowLevelStorePreferencesData(fnd::Value(server.host), kOwnCloudHostKey);
                supervisor.lowLevelStorePreferencesData(fnd::Value(server.login), kOwnCloudLoginKey);
                supervisor.lowLevelStorePreferencesData(fnd::Value(server.rootDir), kOwnCloudRootDirectoryKey);
                supervisor.lowLevelStorePreferencesData(fnd::Value(server.allowsPlainHttp), kOwnCloudAllowsPlainHttpKey);
                KeychainItem(kOwnCloudPasswordItem).write(fnd::Value(server.password));
            });
        }();
        fnd::MainQueue::async([weak, connected, failure, attempt] {
            auto self = weak.lock();
            // After a cancellation cancelConnecting() has already put the screen in order, so the
            // late outcome is dropped.
            if (!self || attempt->canceled()) return;
            // Set before finishConnecting(), whose alert reads it. A success clears what an
            // earlier attempt left.
            self->connectFailure_ = failure;
            self->finishConnecting(connected);
        });
    });
}

void OwnCloudLoginViewController::cancelConnecting() {
    // Takes the attempt out of the member first, so a second tap finds none. If cancel() says no,
    // the attempt has ended and its outcome is left to finishConnecting().
    const auto attempt = std::exchange(attempt_, nullptr);
    if (!attempt || !attempt->cancel()) return;
    FND_LOG(kConnectCanceledLog);
    // The request under way ends at once; the client goes when the attempt's work lets it go.
    if (wrapper_) wrapper_->handleOperationCanceled();
    // Clears the screen's own state without calling disconnect(), which would also sign the shared
    // backend out and switch to the local folder.
    wrapper_.reset();
    connectedServer_.reset();
    if (connectBtn_) connectBtn_->setTitle(std::string(kConnectTitle));
    showButtons(true);
    reloadTable();
    endAttempt();
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
}

// Called at both ends of an attempt, by the outcome and by the cancellation. The button is taken
// out of the member before it is removed, so a repeated call does nothing.
void OwnCloudLoginViewController::endAttempt() {
    attempt_.reset();
    if (auto button = std::exchange(stopConnectingBtn_, nullptr)) button->removeFromSuperview();
}

void OwnCloudLoginViewController::showButtons(bool shown) {
    // Under the overlay of a connection they would point nowhere: the overlay takes every tap until it goes.
    for (const auto& button : {connectBtn_, closeBtn_, newHostBtn_}) {
        if (button) button->setHidden(!shown);
    }
}

// Runs on the main queue, for attempts that were not cancelled. The buttons come back in either
// case.
void OwnCloudLoginViewController::finishConnecting(bool connected) {
    endAttempt();
    showButtons(true);
    if (!connected) {
        // The alert comes first: disconnect() clears the client and the server it takes its text
        // from.
        displayError();
        disconnect();
        return;
    }
    // Set only here, after both folders have been listed: being logged in alone does not make a
    // client ready for use.
    wrapper_->setFInitialized(true);
    if (connectBtn_) connectBtn_->setTitle(std::string(kDisconnectTitle));
    reloadTable();
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
}

void OwnCloudLoginViewController::dismiss() {
    // Read once on the calling thread and handed to the background work, so the overlay and the
    // switch of storage follow the same answer.
    const bool signedIn = isSignedIn();
    if (signedIn) {
        showButtons(false);
        Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(fnd::localizedString(kRefreshingKey), false, view());
    }
    std::weak_ptr<OwnCloudLoginViewController> weak =
        std::static_pointer_cast<OwnCloudLoginViewController>(shared_from_this());
    // The switch and the new start of the shared backend are kept off the main queue. Without a
    // sign-in the storage is left alone and the screen just closes.
    onBackground([weak, signedIn] {
        if (signedIn) {
            Supervisor::sharedSupervisor().setStorageToOwnCloud();
            // Comes after the switch of storage. The shared backend has a client of its own, which
            // has to connect again to take up the server this screen has just stored.
            if (auto backend = sharedOwnCloudHelper()) backend->resetAll();
            Supervisor::sharedSupervisor().dismissActivityIndicatorView();
        }
        // Queued last, so the screen closes only after the storage has been switched, and on the
        // main queue, as view work must be.
        fnd::MainQueue::async([weak] {
            if (auto self = weak.lock()) self->dismissViewController(true);
        });
    });
}

} // namespace tessaly
