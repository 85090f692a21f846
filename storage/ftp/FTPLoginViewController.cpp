/*
 * Runs the screen where a person lists, adds, edits and deletes FTP servers and signs in to one of
 * them. A list panel and a form panel lie over each other and share storedHostsData_ and
 * selectedRow_, the row that saving, deleting and connecting work on. Connecting logs in on a
 * background queue with a client of the screen's own, then lists the root folder, making it when
 * the listing fails, and stores the server once a listing passed. Results come back to the main
 * queue, where they are dropped if the attempt was cancelled or the screen is gone. Closing while
 * connected makes FTP the current storage and lets the shared backend sign in again.
 */
#include "storage/ftp/FTPLoginViewController.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Queue.h"
#include "gui/AlertView.h"
#include "gui/Animation.h"
#include "gui/Application.h"
#include "gui/Button.h"
#include "gui/Color.h"
#include "gui/Device.h"
#include "gui/GestureRecognizer.h"
#include "gui/Label.h"
#include "gui/Switch.h"
#include "gui/TableViewCell.h"
#include "gui/Window.h"
#include "storage/SignInForm.h"
#include "storage/ftp/FTPHelper.h"
#include "storage/ftp/FtpKeys.h"
#include "storage/ftp/FtpSavedHosts.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessaly {

namespace {

constexpr char kTitleKey[] = "FTP_HOSTS_LABEL";
constexpr char kSavedHostsKey[] = "SAVED_HOSTS_LABEL";
constexpr char kHostPlaceholderKey[] = "HOST_OR_IP_LABEL";
constexpr char kPortPlaceholderKey[] = "PORT_LABEL";
constexpr char kLoginPlaceholderKey[] = "LOGIN_LABEL";
constexpr char kPasswordPlaceholderKey[] = "PASSWORD_LABEL";
constexpr char kRootDirPlaceholderKey[] = "ROOT_DIR_LABEL";
constexpr char kPassiveLabelKey[] = "FTP_PASSIVE_LABEL";
constexpr char kTlsLabelKey[] = "FTP_TLS_LABEL";
constexpr char kConnectKey[] = "CONNECT_BUTTON";
constexpr char kCloseKey[] = "CLOSE_BUTTON";
constexpr char kSaveKey[] = "SAVE_BUTTON";
constexpr char kCancelKey[] = "CANCEL_BUTTON";
constexpr char kUpdateKey[] = "UPDATE_BUTTON";
constexpr char kDoneKey[] = "DONE_BUTTON";
constexpr char kConnectingKey[] = "CONNECTING_TO_HOST";
constexpr char kRefreshingKey[] = "REFRESHING_DATA";
constexpr char kWarningKey[] = "WARNING";
constexpr char kOkKey[] = "OK_BUTTON";
constexpr char kAddServerKey[] = "ADD_SERVER_BUTTON";
constexpr char kNoServersKey[] = "NO_SAVED_SERVERS_MESSAGE";
constexpr char kNoServerChosenKey[] = "NO_SERVER_CHOSEN_MESSAGE";
constexpr char kInvalidPortKey[] = "FTP_INVALID_PORT";
constexpr char kMissingHostKey[] = "FTP_INVALID_HOST";
constexpr char kMissingLoginKey[] = "FTP_INVALID_LOGIN";
constexpr char kMissingPasswordKey[] = "FTP_INVALID_PASSWORD";
// A port typed longer than this is shown cut in the alert, a host longer than this cut where the screen names it.
constexpr size_t kShownPortLength = 12;
constexpr size_t kShownHostLength = 48;
// After the first choice or connection the button says these, untranslated.
constexpr char kConnectTitle[] = "Connect";
constexpr char kDisconnectTitle[] = "Disconnect";
constexpr char kCellIdentifier[] = "Cell";
// The second at sign is literal: login "anna", host "nas" and port "21" give "anna@nas:21".
constexpr char kRowTitleFormat[] = "%@@%@:%@";
constexpr char kResultFormat[] = "result:%@ | errorMessage:%@";
constexpr char kCreatingRootFormat[] = "Creating ROOT <%@> in <%@>...";
constexpr char kFailed[] = "NO";
constexpr char kConnectCanceledLog[] = "Connection attempt cancelled on the server screen";
// A server that lets the root be made but never listed ends after this many rounds of the chain.
constexpr int kMaximumChainRounds = 4;

// The start of a text typed overlong, which names it well enough where the whole would fill the screen.
std::string shownStart(const std::string& typed, size_t length) {
    // The length counts bytes, and the dots come on top of it: with a limit of 12, a port of 13
    // digits shows its first 12 and "...", while one of exactly 12 stays whole.
    return typed.size() > length ? typed.substr(0, length) + "..." : typed;
}

const gui::Color& backgroundColor() {
    static const gui::Color color = gui::Color::rgb255(239, 239, 244);
    return color;
}

std::shared_ptr<gui::TextField> makeField(const char* placeholderKey, gui::Rect frame) {
    auto field = std::make_shared<gui::TextField>(frame);
    field->setPlaceholder(fnd::localizedString(placeholderKey));
    field->setBorderStyle(gui::TextBorderStyle::RoundedRect);
    // Host, login and root folder must reach the server just as typed, so the keyboard may neither
    // capitalise nor correct them.
    field->setAutocapitalizationType(gui::AutocapitalizationType::None);
    field->setAutocorrectionType(gui::AutocorrectionType::No);
    return field;
}

std::shared_ptr<gui::Label> makeLabel(const std::string& text, gui::Rect frame) {
    auto label = std::make_shared<gui::Label>(frame);
    label->setText(text);
    return label;
}

// Compares two host names without regard to case, so "NAS" and "nas" match; an absent host counts
// as an empty one. The sizes must be compared first: std::equal reads as many characters from the
// right text as the left one has.
bool sameHost(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const std::string left = a.value_or(""), right = b.value_or("");
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void dismissOverlay() { Supervisor::sharedSupervisor().dismissActivityIndicatorView(); }

} // namespace

// One press of Connect, shared by the screen and the blocks it queues, and alive until the last of
// them lets go. It holds the screen weakly, so that a slow server doesn't keep a closed screen in
// memory. The background work reads the server and the client from here rather than from the
// screen, whose members belong to the main thread.
struct FTPLoginViewController::Attempt : sign_in_form::ConnectAttempt {
    std::weak_ptr<FTPLoginViewController> screen;
    std::shared_ptr<FTPWrapper> client;
    // The server as it was chosen when the attempt started.
    FtpServerSettings server;
};

FTPLoginViewController::FTPLoginViewController() : storedHostsData_(FtpSavedHosts::load()) {
    setTitle(fnd::localizedString(kTitleKey));
}

FTPLoginViewController::~FTPLoginViewController() = default;

// Builds both panels by hand from the screen's size; texts that depend on state, targets and
// delegates follow in viewDidLoad(). The form is added to the root after the list, so it lies on
// top of it.
void FTPLoginViewController::loadView() {
    const gui::Rect bounds = gui::Screen::bounds();
    auto root = std::make_shared<gui::View>(bounds);
    const double width = bounds.width;
    const double margin = 10;
    const double fieldWidth = width - 2 * margin;

    addHostView_ = std::make_shared<gui::View>(gui::Rect{0, 0, width, 292});
    host_ = makeField(kHostPlaceholderKey, {margin, 10, fieldWidth, 30});
    port_ = makeField(kPortPlaceholderKey, {margin, 45, fieldWidth, 30});
    port_->setKeyboardType(gui::KeyboardType::NumberPad);
    login_ = makeField(kLoginPlaceholderKey, {margin, 80, fieldWidth, 30});
    password_ = makeField(kPasswordPlaceholderKey, {margin, 115, fieldWidth, 30});
    password_->setSecureTextEntry(true);
    rootDir_ = makeField(kRootDirPlaceholderKey, {margin, 150, fieldWidth, 30});
    // Each switch on a line of its own with its name beside it: side by side, a name ran into the next switch.
    const double switchLabelX = margin + 61;
    passiveConnection_ = std::make_shared<gui::Switch>(gui::Rect{margin, 186, 51, 31});
    useTLS_ = std::make_shared<gui::Switch>(gui::Rect{margin, 220, 51, 31});
    // Cancel and Save side by side: the form can always be left without saving.
    cancelHostBtn_ = gui::Button::create(gui::ButtonType::System, {margin, 256, width / 2 - 15, 30});
    // The two buttons share the width with 10 points at the sides and between them: at a width of
    // 320 each is 145 wide, Cancel from 10 to 155 and Save from 165 to 310.
    addHostBtn_ = gui::Button::create(gui::ButtonType::System, {width / 2 + 5, 256, width / 2 - 15, 30});
    for (const auto& field : {host_, port_, login_, password_, rootDir_}) addHostView_->addSubview(field);
    addHostView_->addSubview(
        makeLabel(fnd::localizedString(kPassiveLabelKey), {switchLabelX, 186, width - switchLabelX - margin, 31}));
    addHostView_->addSubview(passiveConnection_);
    addHostView_->addSubview(
        makeLabel(fnd::localizedString(kTlsLabelKey), {switchLabelX, 220, width - switchLabelX - margin, 31}));
    addHostView_->addSubview(useTLS_);
    addHostView_->addSubview(cancelHostBtn_);
    addHostView_->addSubview(addHostBtn_);

    savedHostView_ = std::make_shared<gui::View>(gui::Rect{0, 0, width, bounds.height});
    const double addWidth = 130;
    savedHostsLbl_ = makeLabel({}, {margin, 5, fieldWidth - addWidth, 25});
    addServerBtn_ = gui::Button::create(gui::ButtonType::System, {width - margin - addWidth, 3, addWidth, 29});
    addServerBtn_->setTitle(fnd::localizedString(kAddServerKey));
    addServerBtn_->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    // The table starts at 35 and ends 10 points above the buttons: at a height of 568 it is 443
    // high and ends at 478, and the buttons start at 488. Changing the 125 means changing the
    // buttons' 80 with it.
    savedHostsTbl_ = std::make_shared<gui::TableView>(gui::Rect{0, 35, width, bounds.height - 125});
    // A double tap on a saved server opens it in the form: the grey line under the list says so.
    auto editHint = makeLabel(fnd::localizedString("FTP_EDIT_HINT"), {0, 0, width, 30});
    editHint->setTextAlignment(gui::TextAlignment::Center);
    editHint->setTextColor(gui::Color::grayColor());
    savedHostsTbl_->setTableFooterView(editHint);
    noServersLbl_ = makeLabel(fnd::localizedString(kNoServersKey), {2 * margin, 60, width - 4 * margin, 66});
    noServersLbl_->setNumberOfLines(0);
    noServersLbl_->setTextAlignment(gui::TextAlignment::Center);
    noServersLbl_->setTextColor(gui::Color::grayColor());
    // The message lies over the table; without this it would take the double taps that open an
    // empty form through handleTap().
    noServersLbl_->setUserInteractionEnabled(false);
    connectBtn_ = gui::Button::create(gui::ButtonType::System, {margin, bounds.height - 80, width / 2 - 15, 40});
    closeBtn_ = gui::Button::create(gui::ButtonType::System, {width / 2 + 5, bounds.height - 80, width / 2 - 15, 40});
    savedHostView_->addSubview(savedHostsLbl_);
    savedHostView_->addSubview(savedHostsTbl_);
    savedHostView_->addSubview(addServerBtn_);
    savedHostView_->addSubview(noServersLbl_);
    savedHostView_->addSubview(connectBtn_);
    savedHostView_->addSubview(closeBtn_);
    // The form makes the list shorter: the buttons keep to its bottom, on the screen, and the table gives way.
    savedHostsTbl_->setAutoresizingMask(gui::FlexibleHeight);
    connectBtn_->setAutoresizingMask(gui::FlexibleTopMargin);
    closeBtn_->setAutoresizingMask(gui::FlexibleTopMargin);

    // The Done key above the number pad: the port field has no Return key of its own.
    doneButton_ = gui::Button::create(gui::ButtonType::Custom, {0, 163, 106, 53});
    doneButton_->setTitle(fnd::localizedString(kDoneKey));
    doneButton_->setAdjustsImageWhenHighlighted(false);
    port_->setInputAccessoryView(doneButton_);

    root->addSubview(savedHostView_);
    root->addSubview(addHostView_);
    setView(root);
}

// Moves both panels below the status bar and wires up the controls. The list also loses the bar's
// height so that its bottom stays on the screen: with a bar of 20 and a height of 568 it runs from
// 20 for 548 points. The form is shorter than the screen and keeps its height.
void FTPLoginViewController::viewDidLoad() {
    const double statusBar = gui::Application::shared().statusBarHeight();
    view()->setBackgroundColor(backgroundColor());
    // The form begins transparent and deaf to touches, so the list beneath it can be used until
    // showAddHostView() brings the form up.
    addHostView_->setAlpha(0);
    addHostView_->setBackgroundColor(backgroundColor());
    addHostView_->setUserInteractionEnabled(false);
    gui::Rect form = addHostView_->frame();
    form.y += statusBar;
    addHostView_->setFrame(form);
    gui::Rect list = savedHostView_->frame();
    list.y += statusBar;
    list.height -= statusBar;
    savedHostView_->setFrame(list);
    savedHostView_->setBackgroundColor(backgroundColor());
    savedHostsLbl_->setText(fnd::localizedString(kSavedHostsKey));

    savedHostsTbl_->setRowHeight(kRowHeight);
    // shared_from_this() needs a shared_ptr that already owns the controller, so this can't move
    // into the constructor. The inner cast goes from the base class to this class, and the outer
    // one from there to the interface.
    savedHostsTbl_->setDataSource(std::static_pointer_cast<gui::TableViewDataSource>(
        std::static_pointer_cast<FTPLoginViewController>(shared_from_this())));
    savedHostsTbl_->setDelegate(std::static_pointer_cast<gui::TableViewDelegate>(
        std::static_pointer_cast<FTPLoginViewController>(shared_from_this())));
    auto doubleTap = std::make_shared<gui::TapGestureRecognizer>();
    doubleTap->setNumberOfTapsRequired(2);
    doubleTap->addTarget(this, &FTPLoginViewController::handleTap);
    savedHostsTbl_->addGestureRecognizer(doubleTap);

    const auto self = std::static_pointer_cast<FTPLoginViewController>(shared_from_this());
    for (const auto& field : {host_, port_, login_, password_, rootDir_}) {
        field->setDelegate(std::static_pointer_cast<gui::TextFieldDelegate>(self));
    }
    connectBtn_->setTitle(fnd::localizedString(kConnectKey));
    connectBtn_->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    closeBtn_->setTitle(fnd::localizedString(kCloseKey));
    addHostBtn_->setTitle(fnd::localizedString(kSaveKey));
    connectBtn_->addTarget(this, &FTPLoginViewController::connect, gui::ControlEventTouchUpInside);
    closeBtn_->addTarget(this, &FTPLoginViewController::dismiss, gui::ControlEventTouchUpInside);
    addHostBtn_->addTarget(this, &FTPLoginViewController::saveHostData, gui::ControlEventTouchUpInside);
    cancelHostBtn_->setTitle(fnd::localizedString(kCancelKey));
    cancelHostBtn_->addTarget(this, &FTPLoginViewController::cancelForm, gui::ControlEventTouchUpInside);
    doneButton_->addTarget(this, &FTPLoginViewController::connect, gui::ControlEventTouchUpInside);
    addServerBtn_->addTarget(this, &FTPLoginViewController::addServer, gui::ControlEventTouchUpInside);
    showListState();
}

void FTPLoginViewController::addServer() { showAddHostView(std::nullopt); }

// Shows either the "no servers" message or the edit hint under the list, never both. It has to run
// after every change of storedHostsData_; the null checks allow a call before loadView() has made
// the views.
void FTPLoginViewController::showListState() {
    if (noServersLbl_) noServersLbl_->setHidden(!storedHostsData_.empty());
    if (savedHostsTbl_) savedHostsTbl_->tableFooterView()->setHidden(storedHostsData_.empty());
}

void FTPLoginViewController::viewDidAppear(bool) {
    if (storedHostsData_.empty()) return;
    // The member is set along with the table's own selection because connect() and
    // deleteHostData() read selectedRow_ and don't ask the table.
    selectedRow_ = 0;
    savedHostsTbl_->selectRowAtIndexPath(gui::IndexPath::forRow(0, 0), true, gui::ScrollPosition::Top);
}

void FTPLoginViewController::viewWillDisappear(bool) {
    // Tells the rest of the app how the screen was left. closedConnected_ is needed because
    // dismiss() ends the screen's own session before the screen goes: by now isConnected() may be
    // false although the shared backend has taken over.
    fnd::NotificationCenter::shared().post(closedConnected_ || isConnected() ? kFTPConnectedNotification
                                                                             : kFTPDisconnectedNotification);
}

// Speaks of the screen's own client. The shared backend may be signed in while this is false, for
// instance when the screen has just opened.
bool FTPLoginViewController::isConnected() const { return ftpWrapper_ && ftpWrapper_->isLoggedIn(); }

void FTPLoginViewController::setConnectTitle(bool connected) {
    connectBtn_->setTitle(std::string(connected ? kDisconnectTitle : kConnectTitle));
}

// ---- panels

void FTPLoginViewController::handleTap(gui::GestureRecognizer& recognizer) {
    // A recognizer reports several states for one gesture; acting on the end alone opens the form
    // once for a double tap.
    if (recognizer.state() != gui::GestureState::Ended) return;
    // The point is taken in the table's coordinates because rectForRowAtIndexPath() answers in
    // those, also when the list is scrolled.
    const gui::Point where = recognizer.locationInView(savedHostsTbl_.get());
    for (const gui::IndexPath& path : savedHostsTbl_->indexPathsForVisibleRows()) {
        if (savedHostsTbl_->rectForRowAtIndexPath(path).contains(where)) {
            selectedRow_ = path.row;
            showAddHostView(selectedRow_);
            return;
        }
    }
    // A double tap beside the rows, as on an empty list, opens the form for a new server.
    showAddHostView(std::nullopt);
}

void FTPLoginViewController::showAddHostView(std::optional<int64_t> row) {
    // Fills the form from a saved row, or empties it when there is no row or the row lies outside
    // the list (row 2 of two servers, say). The choice between update and add is carried by
    // selectedRow_ alone: handleTap() sets it before an edit, and the other branch sets kNoRow,
    // which makes saveHostData() add without removing anything.
    if (row && *row >= 0 && *row < static_cast<int64_t>(storedHostsData_.size())) {
        const FtpServerSettings& server = storedHostsData_[static_cast<size_t>(*row)];
        host_->setText(server.host.value_or(""));
        port_->setText(server.port.value_or(""));
        login_->setText(server.login.value_or(""));
        password_->setText(server.password.value_or(""));
        rootDir_->setText(server.rootDirectory.value_or(""));
        passiveConnection_->setOn(server.passive);
        useTLS_->setOn(server.useTLS);
        addHostBtn_->setTitle(fnd::localizedString(kUpdateKey));
    } else {
        addHostBtn_->setTitle(fnd::localizedString(kSaveKey));
        selectedRow_ = kNoRow;
        for (const auto& field : {host_, port_, login_, password_, rootDir_}) field->setText({});
        passiveConnection_->setOn(false);
        useTLS_->setOn(false);
    }
    sign_in_form::showForm(addHostView_, savedHostView_);
}

void FTPLoginViewController::showSavedHostsView() {
    sign_in_form::showList(addHostView_, savedHostView_, gui::Application::shared().statusBarHeight());
}

void FTPLoginViewController::cancelForm() {
    // What was typed is not copied into storedHostsData_, so leaving this way changes no saved
    // server. The fields are filled or emptied again when the form next opens.
    resignFields();
    showSavedHostsView();
    // A new server's form chose no row: the list chooses its first again, as when the screen opened.
    if (selectedRow_ == kNoRow && !storedHostsData_.empty()) {
        selectedRow_ = 0;
        savedHostsTbl_->selectRowAtIndexPath(gui::IndexPath::forRow(0, 0), true, gui::ScrollPosition::Top);
    }
}

// ---- the list

void FTPLoginViewController::adjustHomeDirectoryPath() {
    rootDir_->setText(FtpSavedHosts::adjustedRootDirectory(rootDir_->text()));
}

void FTPLoginViewController::resignFields() {
    for (const auto& field : {host_, port_, login_, password_, rootDir_}) field->resignFirstResponder();
}

void FTPLoginViewController::saveHostData() {
    // Filled in here as well as at the end of editing, because Save can be pressed while the port
    // field still has the keyboard and textFieldDidEndEditing() hasn't run. It must come before
    // the port check below, which would otherwise see an empty text.
    if (port_->text().empty()) port_->setText(kDefaultFTPPort);
    // A Save that does nothing leaves a person guessing: the first thing missing is named.
    for (const auto& [field, missingKey] : {std::pair{host_, kMissingHostKey}, std::pair{login_, kMissingLoginKey},
                                            std::pair{password_, kMissingPasswordKey}}) {
        if (!field->text().empty()) continue;
        gui::AlertView::create(fnd::localizedString(kWarningKey), fnd::localizedString(missingKey), {},
                               fnd::localizedString(kOkKey))
            ->show();
        return;
    }
    if (!FtpServerSettings::isValidPort(port_->text())) {
        // Saved as typed it would connect to port 21 without a word.
        gui::AlertView::create(fnd::localizedString(kWarningKey),
                               fnd::localizedFormat(kInvalidPortKey, shownStart(port_->text(), kShownPortLength)), {},
                               fnd::localizedString(kOkKey))
            ->show();
        return;
    }
    // Needed for the same reason as the port: the root field may still be in editing. From here on
    // the input has passed its checks; the returns above leave the list untouched.
    adjustHomeDirectoryPath();
    // An update removes the old entry and appends the new one: editing the second of A, B, C gives
    // A, C, B before the list is stored. With kNoRow nothing is removed and the server is simply
    // added.
    if (selectedRow_ != kNoRow && selectedRow_ >= 0 && selectedRow_ < static_cast<int64_t>(storedHostsData_.size())) {
        storedHostsData_.erase(storedHostsData_.begin() + selectedRow_);
    }
    FtpServerSettings server;
    server.host = host_->text();
    server.port = port_->text();
    server.login = login_->text();
    server.password = password_->text();
    server.rootDirectory = rootDir_->text();
    server.passive = passiveConnection_->isOn();
    server.useTLS = useTLS_->isOn();
    // A copy for the search below, since the next line moves the server's texts away.
    const FtpServerSettings saved = server;
    storedHostsData_.push_back(std::move(server));
    FtpSavedHosts::store(storedHostsData_);
    savedHostsTbl_->reloadData();
    showListState();
    // The server just saved is the one the next Connect is for.
    const auto at = std::find_if(storedHostsData_.begin(), storedHostsData_.end(), [&](const FtpServerSettings& s) {
        return s.host == saved.host && s.port == saved.port && s.login == saved.login &&
               s.rootDirectory == saved.rootDirectory;
    });
    if (at != storedHostsData_.end()) {
        selectedRow_ = at - storedHostsData_.begin();
        savedHostsTbl_->selectRowAtIndexPath(gui::IndexPath::forRow(static_cast<int>(selectedRow_), 0), false,
                                             gui::ScrollPosition::None);
    }
    resignFields();
    showSavedHostsView();
    // With a session open, connect() takes its disconnecting branch: saving ends that session and
    // the next press of Connect starts one with the saved server.
    if (isConnected()) connect();
}

void FTPLoginViewController::deleteHostData() {
    // Callers set selectedRow_ first, as commitEditingStyle() does. The range is checked here too,
    // since erase() on a position outside the vector is undefined.
    if (selectedRow_ == kNoRow || selectedRow_ < 0 || selectedRow_ >= static_cast<int64_t>(storedHostsData_.size())) {
        return;
    }
    // The row the user chose goes, even when another saved server has the same host.
    storedHostsData_.erase(storedHostsData_.begin() + selectedRow_);
    FtpSavedHosts::store(storedHostsData_);
    // The table takes its row count from storedHostsData_, so it reloads after the erase and
    // before a row is selected.
    savedHostsTbl_->reloadData();
    showListState();
    if (!storedHostsData_.empty()) {
        savedHostsTbl_->selectRowAtIndexPath(gui::IndexPath::forRow(0, 0), true, gui::ScrollPosition::Top);
    }
    selectedRow_ = kNoRow;
}

// ---- connecting

void FTPLoginViewController::connect() {
    // The one action behind the Connect button, the Done key and the fields' Return key. It works
    // from the saved server in selectedRow_, not from the text in the form, and it is a toggle:
    // with a session open it ends that session instead of starting another.
    if (storedHostsData_.empty() || selectedRow_ == kNoRow || selectedRow_ < 0 ||
        selectedRow_ >= static_cast<int64_t>(storedHostsData_.size())) {
        // A button that does nothing leaves a person guessing.
        gui::AlertView::create(fnd::localizedString(kWarningKey), fnd::localizedString(kNoServerChosenKey), {},
                               fnd::localizedString(kOkKey))
            ->show();
        return;
    }
    if (isConnected()) {
        disconnect();
        return;
    }
    // Each attempt gets a client of its own. Later blocks compare ftpWrapper_ with the attempt's
    // client to tell whether the screen still belongs to this attempt, so both members are set
    // before any work is queued.
    auto attempt = std::make_shared<Attempt>();
    attempt->screen = std::static_pointer_cast<FTPLoginViewController>(shared_from_this());
    attempt->client = FTPWrapper::createIdle();
    // Copied, so that editing or deleting the row while the attempt runs doesn't change the server
    // being connected to or the one stored at the end.
    attempt->server = storedHostsData_[static_cast<size_t>(selectedRow_)];
    ftpWrapper_ = attempt->client;
    attempt_ = attempt;
    Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(
        fnd::localizedFormat(kConnectingKey, shownStart(attempt->server.host.value_or(""), kShownHostLength)), false,
        view());
    // A server that takes the connection and then says nothing would hold the screen until the reply limit.
    std::weak_ptr<FTPLoginViewController> weak = attempt->screen;
    // The block holds the screen weakly, so the button doesn't keep it alive. The button itself is
    // kept for endAttempt(), which takes it off the overlay.
    stopConnectingBtn_ = sign_in_form::addCancelToOverlay([weak] {
        if (auto screen = weak.lock()) screen->cancelConnecting();
    });
    fnd::globalQueue(fnd::QueuePriority::Background).async([attempt] {
        std::optional<StorageFailure> failure;
        // The callback writes into a local by reference. This relies on connectTo() blocking this
        // thread and answering on it before it returns, and it is why the call may not run on the
        // main thread.
        attempt->client->connectTo(attempt->server, nullptr, [&](const StorageFailure& failed) { failure = failed; });
        if (attempt->canceled()) return;
        if (failure) {
            fnd::MainQueue::async([attempt, failure] {
                // Asked again on the main thread, because Cancel can be pressed after the block
                // was queued and before it runs. cancelConnecting() has then already put the
                // screen in order.
                if (attempt->canceled()) return;
                dismissOverlay();
                auto screen = attempt->screen.lock();
                if (!screen) return;
                screen->endAttempt(attempt);
                screen->displayError(*failure);
                // Only while the screen still uses this attempt's client: a newer attempt must not
                // lose its own.
                if (screen->ftpWrapper_ == attempt->client) screen->disconnect();
            });
            return;
        }
        // The title changes as soon as the login passed, before the root folder has been looked
        // at. The overlay stays up until the chain ends.
        fnd::MainQueue::async([attempt] {
            auto screen = attempt->screen.lock();
            if (screen && screen->ftpWrapper_ == attempt->client) screen->setConnectTitle(true);
        });
        runConnectionChain(attempt);
    });
}

void FTPLoginViewController::cancelConnecting() {
    // Taking the attempt out of the member makes a second press find nothing. When cancel()
    // answers false the screen is left alone, and the attempt's own closing block clears the
    // overlay and the button.
    const auto attempt = std::exchange(attempt_, nullptr);
    if (!attempt || !attempt->cancel()) return;
    FND_LOG(kConnectCanceledLog);
    // The request under way ends at once; the session closes when the attempt's work lets it go.
    attempt->client->handleOperationCanceled();
    if (ftpWrapper_ == attempt->client) ftpWrapper_.reset();
    setConnectTitle(false);
    savedHostsTbl_->reloadData();
    endAttempt(attempt);
    dismissOverlay();
}

void FTPLoginViewController::endAttempt(const std::shared_ptr<Attempt>& attempt) {
    // Ignores an attempt that a newer one has replaced, so that a late answer doesn't remove the
    // newer one's Cancel button. An empty attempt_ passes: cancelConnecting() has already emptied
    // it and still needs the button gone.
    if (attempt_ && attempt_ != attempt) return;
    attempt_.reset();
    if (auto button = std::exchange(stopConnectingBtn_, nullptr)) button->removeFromSuperview();
}

// Makes sure the root folder can be listed, and stores the server once it can. It runs on the
// background queue after the login and touches the screen only through blocks on the main queue.
// When the folder is missing, round 0 fails to list it and creates it, and round 1 lists it and
// finishes.
void FTPLoginViewController::runConnectionChain(const std::shared_ptr<Attempt>& attempt) {
    FTPWrapper& client = *attempt->client;
    const std::string root = FtpServerSettings::normalizedRoot(attempt->server.rootDirectory);
    StorageFailure failure;
    // Holds the latest failure for the person to read. If creating fails, that replaces the
    // listing's failure; if creating passes but all four listings fail, the last listing's failure
    // is the one shown.
    const auto keepFailure = [&failure](const StorageFailure& failed) {
        failure = failed;
        FND_LOG(fnd::format(kResultFormat, kFailed, failed.logText));
    };
    // A cancelled attempt goes no further: nothing is made on the server, nothing stored.
    for (int round = 0; round < kMaximumChainRounds && !attempt->canceled(); ++round) {
        // Fresh in each round, and shared by both requests: it is still false after a failed
        // listing, so only a successful creation can then set it.
        bool done = false;
        const auto markDone = [&done](const FTPResult&) { done = true; };
        client.listDirectory(root, markDone, keepFailure);
        if (attempt->canceled()) return;
        if (!done) {
            // For the root "/backups/phone" the log names "phone" in "/backups".
            FND_LOG(fnd::format(kCreatingRootFormat, fnd::lastPathComponent(root), fnd::deletingLastPathComponent(root)));
            client.createFolderWithParents(root, markDone, keepFailure);
            if (!done) return failConnectionChain(attempt, failure);
            // A created folder isn't taken as proof: the next round has to list it before the
            // server is stored.
            continue;
        }
        // Storing goes through finish(), and when that answers false the chain stops without
        // touching the screen. The current storage isn't switched here; dismiss() does that when
        // the screen closes.
        if (!attempt->finish([&] { attempt->server.store(); })) return;
        fnd::MainQueue::async([attempt] {
            dismissOverlay();
            auto screen = attempt->screen.lock();
            if (!screen) return;
            screen->endAttempt(attempt);
            // Draws the rows again so that the connected host gets its checkmark.
            screen->savedHostsTbl_->reloadData();
        });
        return;
    }
    if (attempt->canceled()) return;
    failConnectionChain(attempt, failure);
}

void FTPLoginViewController::failConnectionChain(const std::shared_ptr<Attempt>& attempt,
                                                 const StorageFailure& failure) {
    fnd::MainQueue::async([attempt, failure] {
        // Cancelled meanwhile: the failure is the cancel's, and the storage stays as it was.
        if (attempt->canceled()) return;
        // Comes before the look at the screen, so the app falls back to local storage and loses
        // the overlay even when the screen has gone meanwhile.
        Supervisor::sharedSupervisor().setStorageToLocal();
        dismissOverlay();
        auto screen = attempt->screen.lock();
        if (!screen) return;
        screen->endAttempt(attempt);
        screen->savedHostsTbl_->reloadData();
        screen->displayError(failure);
    });
}

void FTPLoginViewController::displayError(const StorageFailure& failure) const {
    // The server's raw answer is in the log; the person reads what happened and what to do.
    const std::string text = failure.text;
    // A failure without a text for the person shows no alert.
    if (text.empty()) return;
    // Queued even when the caller is on the main thread, so the alert appears after the caller's
    // block has finished; after a failed login that includes the disconnect() following this call.
    fnd::MainQueue::async([text] {
        gui::AlertView::create(fnd::localizedString(kWarningKey), text, {}, fnd::localizedString(kOkKey))->show();
    });
}

void FTPLoginViewController::disconnect() {
    setConnectTitle(false);
    // The client goes before the table reloads, because the checkmarks are drawn from
    // isConnected(). The shared backend, if there is one, is signed out as well.
    ftpWrapper_.reset();
    if (auto helper = sharedFTPHelper()) helper->disconnect();
    savedHostsTbl_->reloadData();
}

void FTPLoginViewController::dismiss() {
    const bool connected = isConnected();
    if (connected) {
        Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(fnd::localizedString(kRefreshingKey), false, view());
    }
    std::weak_ptr<FTPLoginViewController> weak = std::static_pointer_cast<FTPLoginViewController>(shared_from_this());
    if (!connected) {
        fnd::MainQueue::async([weak] {
            if (auto screen = weak.lock()) screen->dismissViewController(true);
        });
        return;
    }
    // The order matters: createFTPHelper() lets its client connect only when FTP is already the
    // current storage.
    Supervisor::sharedSupervisor().setStorageToFTP();
    auto helper = sharedFTPHelper();
    if (!helper) helper = FTPHelper::createFTPHelper();
    closedConnected_ = true;
    // The screen's own session ends (QUIT) before the shared backend logs in: a server may take a session that
    // quits later for another one and stop serving that one (the packaged pyftpdlib does, in active mode).
    const auto client = ftpWrapper_;
    // The shared backend reconnects with the server just stored before the screen goes: the screens under it ask
    // whether it is signed in as soon as they hear of the connection, and the main screen loads from it.
    fnd::globalQueue(fnd::QueuePriority::Default).async([weak, helper, client] {
        if (client) client->disconnect();
        // Logging in and scanning block the thread they run on, hence the background queue. The
        // screen goes only after this returned, and the overlay is removed even if the screen no
        // longer exists.
        helper->resetAll();
        fnd::MainQueue::async([weak] {
            dismissOverlay();
            if (auto screen = weak.lock()) screen->dismissViewController(true);
        });
    });
}

// ---- table

int FTPLoginViewController::numberOfRowsInSection(gui::TableView&, int) {
    return static_cast<int>(storedHostsData_.size());
}

bool FTPLoginViewController::rowShowsCheckmark(size_t row) const {
    // Only the host is compared, so two saved logins on the same host both carry the mark.
    // isConnected() comes first because it also guards against an empty ftpWrapper_; the caller
    // has to pass a row inside the list.
    return isConnected() && sameHost(ftpWrapper_->settings().host, storedHostsData_[row].host);
}

std::shared_ptr<gui::TableViewCell> FTPLoginViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                  gui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Subtitle, kCellIdentifier);
    const size_t row = static_cast<size_t>(path.row);
    // The cast turns a negative row into a huge one, so this single check covers both ends of the
    // range.
    if (row >= storedHostsData_.size()) return cell;
    const FtpServerSettings& server = storedHostsData_[row];
    // Never the password. A host of thousands of characters, shrunk whole to fit the row, would be too small to read.
    cell->textLabel()->setText(fnd::format(kRowTitleFormat, server.login.value_or(""),
                                           shownStart(server.host.value_or(""), kShownHostLength),
                                           server.port.value_or("")));
    cell->textLabel()->setAdjustsFontSizeToFitWidth(true);
    cell->detailTextLabel()->setText(server.rootDirectory.value_or(""));
    cell->detailTextLabel()->setAdjustsFontSizeToFitWidth(true);
    // A reused cell still carries the previous row's look, so the mark is set to None explicitly
    // when the row has none.
    cell->setAccessoryType(rowShowsCheckmark(row) ? gui::TableViewCellAccessoryType::Checkmark
                                                  : gui::TableViewCellAccessoryType::None);
    return cell;
}

bool FTPLoginViewController::canEditRowAtIndexPath(gui::TableView&, gui::IndexPath path) {
    selectedRow_ = path.row;
    return true;
}

void FTPLoginViewController::commitEditingStyle(gui::TableView&, gui::CellEditingStyle style, gui::IndexPath path) {
    if (style != gui::CellEditingStyle::Delete) return;
    // The row being swiped away need not be the chosen one, so it becomes the choice before
    // deleteHostData() removes it.
    selectedRow_ = path.row;
    deleteHostData();
}

std::optional<double> FTPLoginViewController::heightForRowAtIndexPath(gui::TableView&, gui::IndexPath) {
    return kRowHeight;
}

void FTPLoginViewController::didSelectRowAtIndexPath(gui::TableView&, gui::IndexPath path) {
    selectedRow_ = path.row;
    // rowShowsCheckmark() indexes the list without a check of its own. The button then offers
    // Disconnect for a row on the connected host and Connect for the others.
    if (path.row >= 0 && static_cast<size_t>(path.row) < storedHostsData_.size()) {
        setConnectTitle(rowShowsCheckmark(static_cast<size_t>(path.row)));
    }
}

// ---- text fields

void FTPLoginViewController::textFieldDidBeginEditing(gui::TextField& field) {
    // Starting to type while the shared backend is signed in ends its session and the screen's
    // own.
    if (auto helper = sharedFTPHelper(); helper && helper->isLoggedIn()) disconnect();
    // The field stays in sight above the keyboard: the screen moves from where the last field left it.
    const double lift = sign_in_form::keyboardLift(field, *view(), keyboardShift_);
    // Moves the screen by the difference only: if the last field lifted it by 100 and this one
    // needs 140, it rises 40 more and keyboardShift_ becomes 140.
    sign_in_form::liftView(view(), lift - std::exchange(keyboardShift_, lift));
}

void FTPLoginViewController::textFieldDidEndEditing(gui::TextField& field) {
    // Another field of the form that has the keyboard already keeps the screen where its own lift put it.
    const auto window = view()->window();
    const auto editing = window ? window->firstResponder() : nullptr;
    // When no field of this screen has the keyboard any more, the whole lift is taken back, 140 in
    // the example above, and the member returns to 0. Otherwise the exchange isn't reached and the
    // next field's lift stays recorded.
    if (!editing || !editing->isDescendantOf(*view())) sign_in_form::liftView(view(), -std::exchange(keyboardShift_, 0.0));
    // One delegate serves all five fields, so the field is told apart by its address.
    if (&field == rootDir_.get()) adjustHomeDirectoryPath();
    if (&field == port_.get() && port_->text().empty()) port_->setText(kDefaultFTPPort);
}

bool FTPLoginViewController::textFieldShouldReturn(gui::TextField& field) {
    // Giving up the keyboard first ends the editing, with its tidying of port and root folder and
    // the lowering of the screen, before connect() puts up an overlay or an alert.
    field.resignFirstResponder();
    connect();
    return true;
}

} // namespace tessaly
