/*
 * Draws the settings table and turns taps on its rows into sub-screens, a new current storage,
 * sign-ins and sign-outs, or a new keep count. The table caches nothing: Supervisor holds the
 * current storage and the keep count, each backend knows its own sign-in, and fillCell asks them
 * again, so handlers change that state and then reload. A tap goes through didSelectRowAtIndexPath
 * to the row's handler; questions asked in an alert are answered in clickedButtonAtIndex. Sign-in
 * results come back as notifications or, for Dropbox, also as callbacks, and viewWillDisappear
 * saves the choices.
 */
#include "ui/main/SettingsViewController.h"

#include "ui/main/InAppSettingsViewController.h"
#include "ui/main/MainScreenRoutes.h"
#include "ui/selection/HistoryScreenLayout.h"
#include "ui/selection/SelectionTexts.h"

#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "storage/addressbook/ABAddressBookHelper.h"
#include "storage/box/BoxHelper.h"
#include "storage/box/BoxWrapper.h"
#include "storage/dropbox/DropboxHelper.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/googledrive/GDriveHelper.h"
#include "storage/googledrive/GDriveWrapper.h"
#include "storage/owncloud/OwnCloudHelper.h"
#include "storage/owncloud/OwnCloudWrapper.h"
#include "storage/onedrive/SkyDriveHelper.h"
#include "storage/onedrive/SkyDriveWrapper.h"
#include "storage/sugarsync/SugarSyncHelper.h"
#include "storage/sugarsync/SugarSyncWrapper.h"
#include "storage/ftp/FTPHelper.h"
#include "storage/ftp/FtpKeys.h"

#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/Queue.h"
#include "gui/Application.h"
#include "gui/Image.h"
#include "gui/NavigationController.h"
#include "gui/Target.h"
#include "gui/TextField.h"
#include "gui/TextMetrics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>

namespace tessaly {

namespace layout = history_layout;

namespace {

constexpr char kAppIconImage[] = "AppIcon29x29";
// This text and kAppRowDetail are shown as they stand; fillCell does not look them up as
// localization keys.
constexpr char kAppRowText[] = "Tessaly";
constexpr char kKeepEverySessionKey[] = "KEEP_EVERY_SESSION_LABEL";
constexpr char kAppRowDetail[] = "(Moved from Settings app)";
// A row's stable identity for the display and its tests: section and row.
constexpr char kRowIdFormat[] = "settings.%ld.%ld";
// Below this a one-line detail is too small to read; a longer one is cut with an ellipsis instead.
constexpr double kSmallestDetailScale = 0.75;
// Above and below the title and the detail lines of a row that shows the current storage's detail.
constexpr double kDetailLineMargin = 6;

std::string localized(const char* key) { return fnd::localizedString(key); }

// Guards two shared values: the calendar screen factory and the weak record of the screen that
// started a sign-in. The mutex is not recursive, so nothing that might take it again may run while
// it is held.
std::mutex& factoryLock() {
    static std::mutex lock;
    return lock;
}
// Hands out a reference, so hold factoryLock() for as long as the result is read or replaced. The
// factory is empty until setScheduleCalendarFactory is called, and the schedule row then opens
// nothing.
SettingsViewController::ScreenFactory& scheduleCalendarFactory() {
    static SettingsViewController::ScreenFactory factory;
    return factory;
}

// The notifications on which the table shows the backends' new state.
const char* const kReloadingNotifications[] = {
    kSkyDriveLoginSuccessNotification, kSkyDriveLoginFailedNotification, kSugarSyncConnectedNotification,
    kSugarSyncNotConnectedNotification, kSugarSyncLoginFailNotification, kBoxLoginSuccessNotification,
    kBoxLoginFailNotification, kBoxLogoutNotification, kFTPConnectedNotification, kFTPDisconnectedNotification,
    kGDriveConnectedNotification, kGDriveDisconnectedNotification, kOwnCloudConnectedNotification,
    kOwnCloudDisconnectedNotification, gui::Application::contentSizeCategoryDidChangeNotification};

} // namespace

// The position in this list is the row number in the storage section: Box is row 0, local storage
// row 7, the address book row 8. Drawing, taps, heights and the highlight all index it, so
// reordering it moves rows everywhere at once. The two entries that end in null need no sign-in:
// their displayName is a localization key, and neither signInName nor logoutName is read for them.
const std::vector<SettingsViewController::StorageRow>& SettingsViewController::storageRows() {
    static const std::vector<StorageRow> rows = {
        {kStorageBox, kBoxShownName, kBoxShownName, "Box", kBoxShownName},
        {kStorageDropbox, kDropboxShownName, kDropboxShownName, "Dropbox", kDropboxShownName},
        {kStorageFTP, "FTP", "FTP", "FTP", "FTP"},
        {kStorageGDrive, kGDriveShownName, "GDrive", "GDrive", "GDrive"},
        {kStorageOwnCloud, kOwnCloudShownName, kOwnCloudShownName, "OwnCloud", "OwnCloud"},
        {kStorageSkyDrive, kSkyDriveShownName, kSkyDriveShownName, "OneDrive", kSkyDriveShownName},
        {kStorageSugarSync, kSugarSyncShownName, kSugarSyncShownName, "SugarSync", kSugarSyncShownName},
        {kStorageLocal, "LOCAL_STORAGE", "LOCAL_STORAGE", "LocalStorage", nullptr},
        {kStorageAddressbook, "ADDRESSBOOK", "ADDRESSBOOK", "Contacts", nullptr},
    };
    return rows;
}

// Replaces the factory for all settings screens, since it is shared and not a member. It is used
// at the next tap on the schedule row.
void SettingsViewController::setScheduleCalendarFactory(ScreenFactory factory) {
    std::lock_guard guard(factoryLock());
    scheduleCalendarFactory() = std::move(factory);
}

SettingsViewController::~SettingsViewController() {
    // The observers' blocks hold this screen weakly, so the registrations do not keep it from
    // being destroyed; they are withdrawn here by the tokens viewDidLoad stored.
    for (auto token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
    // A storage the person left stays left: a backend kept alive would go on refreshing its sign-in, and its
    // timers and foreground observers would report a login as if it had been asked for.
    Supervisor::sharedSupervisor().releaseStorageEnginesOtherThanCurrent();
}

// Looks up only and never creates. The result is null both when the storage has no engine yet and
// when its engine is not a connection-oriented one.
std::shared_ptr<ConnectionOrientedStorageHelperProtocol> SettingsViewController::account(StorageType type) {
    return std::dynamic_pointer_cast<ConnectionOrientedStorageHelperProtocol>(
        Supervisor::sharedSupervisor().storageEngine(type));
}

// An existing engine is returned first, so a tap keeps working with the sign-in state already
// there. Local storage and the address book have their own helpers and give null here, which
// callers must check.
std::shared_ptr<ConnectionOrientedStorageHelperProtocol> SettingsViewController::createAccount(StorageType type) {
    if (auto existing = account(type)) return existing;
    switch (type) {
    case kStorageBox: return BoxHelper::createBoxHelper();
    case kStorageDropbox: return DropboxHelper::createDropboxHelper();
    case kStorageFTP: return FTPHelper::createFTPHelper();
    case kStorageGDrive: return GDriveHelper::createGDriveHelper();
    case kStorageOwnCloud: return OwnCloudHelper::createOwnCloudHelper();
    case kStorageSkyDrive: return SkyDriveHelper::createSkyDriveHelper();
    case kStorageSugarSync: return SugarSyncHelper::createSugarSyncHelper();
    default: return nullptr;
    }
}

bool SettingsViewController::isSignedIn(StorageType type) {
    // A backend not created yet counts as signed out.
    auto backend = account(type);
    return backend && backend->isLoggedIn();
}

bool SettingsViewController::isCurrent(StorageType type) { return Supervisor::sharedSupervisor().currentStorageType() == type; }

void SettingsViewController::viewDidLoad() {
    setTitle(localized("SETTINGS_LBL"));
    Supervisor::sharedSupervisor().trackPageview(kOptionsPageName);
    // The table has to exist before the observers below are added, because their blocks use
    // dataTableView_ without a null check.
    dataTableView_ = std::make_shared<gui::TableView>(
        gui::Rect{0, 0, layout::screenWidth(), layout::screenHeight()}, gui::TableViewStyle::Grouped);
    dataTableView_->setBackgroundColor(layout::defaultBackgroundColor());
    dataTableView_->setAutoresizingMask(gui::FlexibleWidth | gui::FlexibleHeight);
    dataTableView_->setDataSource(std::static_pointer_cast<gui::TableViewDataSource>(gui::sharedFrom(this)));
    dataTableView_->setDelegate(std::static_pointer_cast<gui::TableViewDelegate>(gui::sharedFrom(this)));
    view()->addSubview(dataTableView_);
    fDropboxConnectMode_ = false;
    // Weak, because this screen stores the observers' tokens until its destructor runs; a strong
    // reference in the blocks could keep that destructor from being reached.
    std::weak_ptr<SettingsViewController> weak = gui::sharedFrom(this);
    for (const char* name : kReloadingNotifications) {
        observers_.push_back(fnd::NotificationCenter::shared().addObserverOnMainQueue(
            name, [weak](const fnd::Notification&) {
                if (auto self = weak.lock()) self->dataTableView_->reloadData();
            }));
    }
}

void SettingsViewController::viewWillAppear(bool animated) {
    (void)animated;
    // The list starts below the navigation bar.
    if (dataTableView_) insetByLayoutGuides(*dataTableView_);
    // Back to the default each time the screen shows. Taps clear it before they open something, so
    // that viewWillDisappear leaves what they opened in place.
    fShouldDismiss_ = true;
    // Set only by tapDropboxRow when it starts a sign-in. When the screen shows again, the
    // helper's own login state decides which outcome it is told, and clearing the flag makes that
    // report happen once per sign-in.
    if (fDropboxConnectMode_) {
        if (auto dropbox = sharedDropboxHelper()) {
            if (dropbox->isLoggedIn()) dropbox->loginControllerDidLogin();
            else dropbox->loginControllerDidCancel();
        }
        fDropboxConnectMode_ = false;
    }
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Brings the stored choice in line with the real sign-in: if Dropbox is current but no longer
    // signed in, dropboxDisabled moves the storage to local.
    if (supervisor.isStorageDropbox()) {
        if (isSignedIn(kStorageDropbox)) dropboxEnabled();
        else dropboxDisabled();
    } else if (supervisor.isStorageAddressbook()) {
        // Dropbox is not the current storage in this branch, so this call changes no storage and
        // only redraws the table.
        dropboxDisabled();
    }
}

void SettingsViewController::viewDidAppear(bool animated) {
    (void)animated;
    // A brief highlight of the current storage's row.
    const auto& rows = storageRows();
    for (size_t row = 0; row < rows.size(); ++row) {
        const StorageType type = rows[row].type;
        if (!isCurrent(type)) continue;
        // A service that is current but signed out gets no highlight. The search ends here because
        // the current storage's row has been found.
        if (type != kStorageLocal && type != kStorageAddressbook && !isSignedIn(type)) break;
        const auto path = gui::IndexPath::forRow(static_cast<int>(row), kStorageSection);
        // Selecting and at once deselecting with animation gives the brief flash; no row stays
        // selected. The scroll position is left alone.
        dataTableView_->selectRowAtIndexPath(path, true, gui::ScrollPosition::None);
        dataTableView_->deselectRowAtIndexPath(path, true);
        break;
    }
}

void SettingsViewController::viewWillDisappear(bool animated) {
    (void)animated;
    saveChanges();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (!supervisor.isStorageAddressbook()) {
        // Detaches the callbacks from the current engine only. A Dropbox sign-in started while
        // another storage is current keeps the ones tapDropboxRow gave it, so its result can still
        // arrive while this screen is covered.
        if (auto engine = supervisor.currentStorageEngine()) engine->setSuccessSelector({}, {}, {});
    }
    rescanPhotoLibrary();
    // A modal screen this screen presented goes with it; a sub-screen or a sign-in leaves it in place.
    if (fShouldDismiss_ && presentedViewController()) dismissViewController(true);
}

// The usual end of a tap handler: redraws from the new state and takes down the activity
// indicator, if one is up.
void SettingsViewController::reload() {
    dataTableView_->reloadData();
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
}

// Reached from a tap, from viewWillAppear and from the sign-in's success callback, which first
// moves to the main queue. Makes Dropbox the current storage without checking the login, so
// callers do that first or act on a reported success.
void SettingsViewController::dropboxEnabled() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.dismissActivityIndicatorView();
    supervisor.setStorageToDropbox();
    dataTableView_->reloadData();
}

// Falls back to local storage only if Dropbox was current. With Box current, a cancelled Dropbox
// sign-in leaves Box in place and merely redraws the rows.
void SettingsViewController::dropboxDisabled() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isStorageDropbox()) supervisor.setStorageToLocal();
    dataTableView_->reloadData();
}

void SettingsViewController::saveChanges() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // The keep count is persisted on each call; the storage type, and the notification that data
    // must be reloaded, follow only when the current storage differs from the default. Closing the
    // screen without such a difference therefore posts nothing.
    supervisor.persistMaximumBackupsToKeep();
    if (!supervisor.isStorageSameAsDefault()) {
        supervisor.persistStorageType();
        fnd::NotificationCenter::shared().post(kReloadDataNeededNotification);
    }
}

int SettingsViewController::numberOfSectionsInTableView(gui::TableView& table) {
    (void)table;
    return 3;
}

int SettingsViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table;
    switch (section) {
    case 0: return 1;
    case kStorageSection: return static_cast<int>(storageRows().size());
    case 2: return 2;
    default: return 0;
    }
}

// Tells whether a row shows a path or an account that may need several lines. fillCell,
// cellForRowAtIndexPath and heightForRowAtIndexPath all decide by it, so line count, cell style
// and height agree. Current local storage gives true, the address book false even when current,
// and a service true only when it is both current and signed in.
bool SettingsViewController::hasDetailLine(gui::IndexPath path) {
    if (path.section != kStorageSection || path.row < 0 || static_cast<size_t>(path.row) >= storageRows().size()) {
        return false;
    }
    const StorageType type = storageRows()[static_cast<size_t>(path.row)].type;
    return isCurrent(type) && (type == kStorageLocal || (type != kStorageAddressbook && isSignedIn(type)));
}

void SettingsViewController::fillCell(gui::TableViewCell& cell, gui::IndexPath path) {
    cell.textLabel()->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
    cell.textLabel()->setAdjustsFontSizeToFitWidth(true);
    cell.detailTextLabel()->setFont(gui::Font::preferredFont(gui::TextStyle::Footnote));
    // The current storage's detail (the local folder's path, the signed-in account's whole address) is long: it is
    // read at its own size, on the lines it needs (see heightForRowAtIndexPath). Any other detail is one line.
    const bool detailLine = hasDetailLine(path);
    // Zero lines means no limit. Wrapping and shrinking exclude each other here: a detail that may
    // wrap keeps its font size, and a one-line detail is scaled down instead.
    cell.detailTextLabel()->setNumberOfLines(detailLine ? 0 : 1);
    cell.detailTextLabel()->setAdjustsFontSizeToFitWidth(!detailLine);
    cell.detailTextLabel()->setMinimumScaleFactor(kSmallestDetailScale);
    // Cells are reused, so detail, image and accessory are cleared before the branches below,
    // which set only what their row needs. Without this a row could keep the checkmark or address
    // of the row that used the cell before.
    cell.detailTextLabel()->setText("");
    cell.imageView()->setImage({});
    cell.setAccessoryType(gui::TableViewCellAccessoryType::None);

    // Built from section and row, so the app row is settings.0.0 and the schedule row
    // settings.2.1.
    cell.setAccessibilityIdentifier(fnd::format(kRowIdFormat, static_cast<long>(path.section), static_cast<long>(path.row)));
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (path.section == 0) {
        cell.textLabel()->setText(kAppRowText);
        cell.detailTextLabel()->setText(kAppRowDetail);
        cell.imageView()->setImage(gui::Image::named(kAppIconImage));
        cell.setAccessoryType(gui::TableViewCellAccessoryType::DisclosureIndicator);
    } else if (path.section == 2) {
        if (path.row == 0) {
            cell.textLabel()->setText(localized("NUMBER_KEEP_BACKUP_LABEL"));
            // 0 is no limit: a bare 0 reads as "keep none".
            const auto keep = supervisor.maximumBackupsToKeep();
            cell.detailTextLabel()->setText(keep == 0 ? localized(kKeepEverySessionKey) : std::to_string(keep));
        } else {
            cell.textLabel()->setText(localized("BACKUP_SCHEDULE_LABEL"));
            cell.setAccessoryType(gui::TableViewCellAccessoryType::DisclosureIndicator);
        }
    } else {
        // Throws std::out_of_range for a row beyond the list, unlike hasDetailLine, which answers
        // false.
        const StorageRow& row = storageRows().at(static_cast<size_t>(path.row));
        const bool current = isCurrent(row.type);
        cell.imageView()->setImage(gui::Image::named(row.imageName));
        // These two have no account: the name is translated, and only local storage, when current,
        // adds its folder as the detail.
        if (row.type == kStorageLocal || row.type == kStorageAddressbook) {
            cell.textLabel()->setText(localized(row.displayName));
            if (row.type == kStorageLocal && current) cell.detailTextLabel()->setText(LocalStorageHelper::storageFolder());
            if (current) cell.setAccessoryType(gui::TableViewCellAccessoryType::Checkmark);
        } else {
            auto backend = account(row.type);
            const bool signedIn = backend && backend->isLoggedIn();
            // Three states give three texts. Signed in and current offers the logout and shows the
            // account; signed in but not current shows the plain name, as a tap will switch to it;
            // signed out offers the login, whether current or not.
            if (signedIn && current) {
                cell.textLabel()->setText(fnd::localizedFormat("CLOUD_LOGOUT", std::string(row.signInName)));
                cell.detailTextLabel()->setText(backend->accountName());
            } else if (signedIn) {
                cell.textLabel()->setText(row.displayName);
            } else {
                cell.textLabel()->setText(fnd::localizedFormat("CLOUD_LOGIN", std::string(row.signInName)));
            }
            using Accessory = gui::TableViewCellAccessoryType;
            // Google Drive and FTP carry the checkmark only when signed in and current; the other
            // services carry it whenever they are current. FTP shows its detail button in all
            // other states, so the saved servers can also be reached before a sign-in.
            if (row.type == kStorageGDrive) {
                cell.setAccessoryType(signedIn && current ? Accessory::Checkmark : Accessory::None);
            } else if (row.type == kStorageFTP) {
                // The detail button opens the saved servers.
                cell.setAccessoryType(signedIn && current ? Accessory::Checkmark : Accessory::DetailDisclosureButton);
            } else if (current) {
                cell.setAccessoryType(Accessory::Checkmark);
            }
        }
    }
}

std::shared_ptr<gui::TableViewCell> SettingsViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                 gui::IndexPath path) {
    // True only for storage rows without a long detail. A storage row changes kind when its state
    // does: Box is a Value1 cell while signed out and a Subtitle cell once it is current and
    // signed in.
    const bool storage = path.section == kStorageSection && !hasDetailLine(path);
    // One identifier per style, because a recycled cell keeps the style it was created with.
    // Sharing an identifier would put a long address into a side-by-side cell.
    const std::string identifier = storage ? "StorageCell" : "SubtitleCell";
    auto cell = table.dequeueReusableCellWithIdentifier(identifier);
    if (!cell) {
        cell = std::make_shared<gui::TableViewCell>(
            storage ? gui::TableViewCellStyle::Value1 : gui::TableViewCellStyle::Subtitle, identifier);
    }
    fillCell(*cell, path);
    return cell;
}

std::optional<double> SettingsViewController::heightForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    if (!hasDetailLine(path)) return std::nullopt;
    // The row as it is drawn: its title line, then as many lines as the detail needs beside the image.
    auto cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Subtitle, "SubtitleCell");
    // Filled by the same method as the visible cell, so the measured text, fonts, image and
    // accessory are those that will be drawn.
    fillCell(*cell, path);
    // Given the table's width and laid out now, because the detail label's width, on which the
    // wrapping depends, is known only after layout.
    cell->setFrame({0, 0, table.bounds().width, gui::TableViewCell::defaultHeight});
    cell->layoutSubviews();
    const auto& metrics = gui::TextMetrics::shared();
    const auto detail = cell->detailTextLabel();
    const double lines = metrics
                             .measure(gui::AttributedString(detail->text()), detail->font(),
                                      detail->frame().width * gui::TextMetrics::kDisplayedWidthShare, 0)
                             .height;
    // Title line, detail lines and a margin above and below. A title line of 20.5 and a detail of
    // 31 give 20.5 + 31 + 12 = 63.5, rounded up to 64 so that no fraction of a line is cut; the
    // default height remains the minimum.
    const double needed = metrics.lineHeight(cell->textLabel()->font()) + lines + 2 * kDetailLineMargin;
    return std::max(gui::TableViewCell::defaultHeight, std::ceil(needed));
}

namespace {
// The screen that started the last sign-in.
std::weak_ptr<SettingsViewController>& signInScreen() {
    // Weak, so the record does not keep a closed settings screen alive. Read and write it under
    // factoryLock().
    static std::weak_ptr<SettingsViewController> screen;
    return screen;
}
} // namespace

// Gives the view over which a sign-in can be presented, or null if no screen was recorded or the
// recorded one is gone. The screen is locked into a shared_ptr under the mutex, and its view is
// fetched after the mutex is released.
std::shared_ptr<gui::View> SettingsViewController::signInHostView() {
    std::shared_ptr<SettingsViewController> screen;
    {
        std::lock_guard guard(factoryLock());
        screen = signInScreen().lock();
    }
    return screen ? screen->view() : nullptr;
}

// Records this screen as the host for signInHostView and gives the backend a weak caller with
// empty callbacks, since the outcome is learned from notifications. Call it before connect() or
// showServers(). Dropbox does not come through here: it installs callbacks of its own.
void SettingsViewController::registerAsCaller(ConnectionOrientedStorageHelperProtocol& backend) {
    {
        std::lock_guard guard(factoryLock());
        signInScreen() = gui::sharedFrom(this);
    }
    // shared_from_this() throws std::bad_weak_ptr unless a shared_ptr already owns the screen, so
    // this cannot be used from a constructor.
    backend.setSuccessSelector({}, {}, std::weak_ptr<void>(shared_from_this()));
}

void SettingsViewController::didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    // Cleared before anything opens: pushing a screen or presenting a sign-in can make this one
    // disappear, and viewWillDisappear would otherwise dismiss what the tap presented.
    fShouldDismiss_ = false;
    // Any new tap ends the wait for a Dropbox result; tapDropboxRow sets the flag again if it
    // starts a sign-in.
    fDropboxConnectMode_ = false;
    table.deselectRowAtIndexPath(path, true);
    if (path.section == 0) {
        if (auto navigation = navigationController()) {
            navigation->pushViewController(std::make_shared<InAppSettingsViewController>(), true);
        }
        reload();
        return;
    }
    if (path.section == 2) {
        if (path.row == 0) {
            showKeepCountDialog();
        } else {
            // Copied under the lock and called after it is released. A factory that itself called
            // setScheduleCalendarFactory would deadlock if the lock were still held.
            ScreenFactory factory;
            {
                std::lock_guard guard(factoryLock());
                factory = scheduleCalendarFactory();
            }
            // Without a navigation controller, a factory or a screen from it, the tap only redraws
            // the table.
            if (auto navigation = navigationController(); navigation && factory) {
                if (auto screen = factory()) navigation->pushViewController(screen, true);
            }
        }
        reload();
        return;
    }
    const StorageRow& row = storageRows().at(static_cast<size_t>(path.row));
    // These four rows have rules of their own; Box, FTP, Google Drive, ownCloud and OneDrive share
    // tapServiceRow.
    switch (row.type) {
    case kStorageDropbox: tapDropboxRow(); break;
    case kStorageSugarSync: tapSugarSyncRow(); break;
    case kStorageLocal: tapLocalRow(); break;
    case kStorageAddressbook: tapAddressBookRow(); break;
    default: tapServiceRow(row); break;
    }
}

void SettingsViewController::accessoryButtonTappedForRowWithIndexPath(gui::TableView& table, gui::IndexPath path) {
    (void)table;
    // Only the FTP row has an action behind its detail button. The bounds are checked before the
    // list is indexed, so any other path is ignored.
    if (path.section != kStorageSection || path.row < 0 ||
        static_cast<size_t>(path.row) >= storageRows().size() ||
        storageRows()[static_cast<size_t>(path.row)].type != kStorageFTP) {
        return;
    }
    fShouldDismiss_ = false;
    // showServers belongs to FTPHelper and not to the common protocol, hence the cast. A null
    // backend stays null through it, so the one check below covers both cases.
    auto ftp = std::dynamic_pointer_cast<FTPHelper>(createAccount(kStorageFTP));
    if (!ftp) return;
    registerAsCaller(*ftp);
    ftp->showServers(gui::sharedFrom(this));
}

// Decides by two facts, signed in and current. Both: ask about logging out. Exactly one: make this
// the storage. Neither: start a sign-in, which leaves the current storage unchanged here.
void SettingsViewController::tapServiceRow(const StorageRow& row) {
    auto backend = createAccount(row.type);
    if (!backend) return;
    const bool signedIn = backend->isLoggedIn();
    const bool current = isCurrent(row.type);
    if (signedIn && current) {
        confirmCloudLogout(row.logoutName);
        return;
    }
    // Both being true has already returned, so exactly one holds here. A signed-in Box that is not
    // current, for example, becomes the storage without a new login.
    if (current || signedIn) {
        Supervisor& supervisor = Supervisor::sharedSupervisor();
        switch (row.type) {
        case kStorageBox: supervisor.setStorageToBox(); break;
        case kStorageFTP: supervisor.setStorageToFTP(); break;
        case kStorageGDrive: supervisor.setStorageToGDrive(); break;
        case kStorageOwnCloud: supervisor.setStorageToOwnCloud(); break;
        case kStorageSkyDrive: supervisor.setStorageToSkyDrive(); break;
        default: break;
        }
        reload();
        return;
    }
    // The backend presents its sign-in over this screen and reports by its notifications.
    registerAsCaller(*backend);
    backend->connect();
}

void SettingsViewController::tapDropboxRow() {
    auto backend = createAccount(kStorageDropbox);
    if (!backend) return;
    const bool signedIn = backend->isLoggedIn();
    const bool current = isCurrent(kStorageDropbox);
    if (signedIn && current) {
        confirmCloudLogout(kDropboxShownName);
        return;
    }
    // Current but signed out: nothing is started, the row is only redrawn.
    if (current) {
        reload();
        return;
    }
    if (signedIn) {
        dropboxEnabled();
        return;
    }
    // Set before connect(), so that viewWillAppear, when this screen returns from the sign-in,
    // tells the helper how it ended.
    fDropboxConnectMode_ = true;
    std::weak_ptr<SettingsViewController> weak = gui::sharedFrom(this);
    // Installed before connect() so that an early result is not missed. Each callback moves to the
    // main queue before it touches the table, and both hold the screen weakly, so a result that
    // arrives after the screen has closed does nothing.
    backend->setSuccessSelector(
        [weak](const StorageResult&) {
            fnd::MainQueue::async([weak] {
                if (auto self = weak.lock()) self->dropboxEnabled();
            });
        },
        [weak](const StorageResult&) {
            fnd::MainQueue::async([weak] {
                if (auto self = weak.lock()) self->dropboxDisabled();
            });
        },
        std::weak_ptr<void>(shared_from_this()));
    backend->connect();
    reload();
}

void SettingsViewController::tapSugarSyncRow() {
    auto backend = createAccount(kStorageSugarSync);
    if (!backend) return;
    const bool signedIn = backend->isLoggedIn();
    const bool current = isCurrent(kStorageSugarSync);
    if (signedIn && current) {
        confirmCloudLogout(kSugarSyncShownName);
        return;
    }
    // Connects only if SugarSync is neither current nor signed in. The storage is switched right
    // after, without waiting for the result, whereas Dropbox is switched only once its sign-in has
    // succeeded.
    if (!current && !signedIn) backend->connect();
    Supervisor::sharedSupervisor().setStorageToSugarSync();
    reload();
}

void SettingsViewController::tapLocalRow() {
    if (!sharedLocalStorageHelper()) LocalStorageHelper::createLocalStorageHelper();
    // The first tap selects local storage; a tap while it is already current offers to erase it.
    if (isCurrent(kStorageLocal)) {
        confirmEraseLocalStorage();
        return;
    }
    Supervisor::sharedSupervisor().setStorageToLocal();
    reload();
}

void SettingsViewController::tapAddressBookRow() {
    auto addressBook = ABAddressBookHelper::sharedABAddressBookHelper();
    // An existing helper is reset and a missing one created before isValid() is asked, so the
    // answer is not taken from the helper's earlier state.
    if (addressBook) addressBook->reset();
    else addressBook = ABAddressBookHelper::createABAddressBookHelper();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (addressBook && addressBook->isValid()) {
        // As with local storage, a tap on the row that is already current offers deletion, here of
        // the entries in the address book.
        if (isCurrent(kStorageAddressbook)) {
            deleteABEntry();
            return;
        }
        supervisor.setStorageToAddressbook();
    } else {
        // Without contacts access the address book never becomes the storage.
        supervisor.resetStorageToDefault();
        // The default may itself be the address book, in which case the reset above has not left
        // it; local storage is the last resort.
        if (supervisor.isStorageAddressbook()) supervisor.setStorageToLocal();
    }
    reload();
}

// Only asks; the logout runs in clickedButtonAtIndex. That method tells the alerts apart by tag
// and acts on index 1 alone, so here and in the other alerts the confirming button must stay the
// first one after the cancel button.
void SettingsViewController::confirmCloudLogout(const std::string& serviceName) {
    auto alert = gui::AlertView::create(fnd::localizedFormat("CLOUD_LOGOUT_TITLE", serviceName),
                                        fnd::localizedFormat("CLOUD_LOGOUT_MESSAGE", serviceName),
                                        std::static_pointer_cast<gui::AlertViewDelegate>(gui::sharedFrom(this)),
                                        localized("NO_BUTTON"), {localized("YES_BUTTON")});
    alert->setTag(kLogoutAlertTag);
    alert->show();
}

void SettingsViewController::confirmEraseLocalStorage() {
    auto alert = gui::AlertView::create(localized("LOCAL_STORAGE_ERASE_TITLE"), localized("LOCAL_STORAGE_ERASE_MESSAGE"),
                                        std::static_pointer_cast<gui::AlertViewDelegate>(gui::sharedFrom(this)),
                                        localized("NO_BUTTON"), {localized("YES_BUTTON")});
    alert->setTag(kEraseLocalAlertTag);
    alert->show();
}

// Despite the name nothing is deleted here: the entries go only when clickedButtonAtIndex receives
// the confirmation.
void SettingsViewController::deleteABEntry() {
    auto alert = gui::AlertView::create(localized("DELETE_CONFIRMATION_TITLE"), localized("DELETE_ADDRESSBOOK_ENTRY_MESSAGE"),
                                        std::static_pointer_cast<gui::AlertViewDelegate>(gui::sharedFrom(this)),
                                        localized("NO_BUTTON"), {localized("YES_BUTTON")});
    alert->setTag(kDeleteABAlertTag);
    alert->show();
}

void SettingsViewController::showKeepCountDialog() {
    // What the number means, 0 above all, is said where it is typed.
    auto alert = gui::AlertView::create(localized("NUMBER_KEEP_BACKUP_LABEL"), localized("ERROR_MESSAGE_MAX_BACKUP"),
                                        std::static_pointer_cast<gui::AlertViewDelegate>(gui::sharedFrom(this)),
                                        localized("CANCEL_BUTTON"), {localized("OK_BUTTON")});
    // The text field this style adds is the one clickedButtonAtIndex reads as textFieldAtIndex(0).
    alert->setAlertViewStyle(gui::AlertViewStyle::PlainTextInput);
    alert->setTag(kKeepCountAlertTag);
    alert->show();
}

// Accepts decimal digits with blanks around them: " 12 " gives 12 and "007" gives 7, while "-3",
// "1.5", "1 2" and "2147483648" give none.
std::optional<int32_t> SettingsViewController::parseKeepCount(const std::string& entry) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t begin = 0;
    size_t end = entry.size();
    while (begin < end && blank(entry[begin])) ++begin;
    while (end > begin && blank(entry[end - 1])) --end;
    // An empty entry is refused and not read as 0, because 0 means that every session is kept.
    if (begin == end) return std::nullopt;
    // Wider than the result, and checked after each digit: before a step the value is at most
    // 2147483647, so the step yields at most 21474836479, which fits. However long the entry, the
    // sum cannot overflow.
    int64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        // The cast matters: std::isdigit is undefined for negative values, which bytes of
        // non-ASCII text can be where char is signed.
        if (!std::isdigit(static_cast<unsigned char>(entry[i]))) return std::nullopt;
        value = value * 10 + (entry[i] - '0');
        // Beyond what the stored count can hold.
        if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

void SettingsViewController::applyKeepCount(const std::string& entry) {
    const auto count = parseKeepCount(entry);
    if (!count) {
        // Queued, so the message is created after the entry dialog's clickedButtonAtIndex call has
        // returned. It has no delegate, so its button does not come back to this screen, and the
        // previous count stays in force.
        fnd::MainQueue::async([] {
            gui::AlertView::create(localized("INVALID_ENTRY"), localized("ERROR_MESSAGE_MAX_BACKUP"), {}, std::nullopt,
                                   {localized("OK_BUTTON")})
                ->show();
        });
        return;
    }
    Supervisor::sharedSupervisor().setMaximumBackupToKeep(*count);
    dataTableView_->reloadData();
}

void SettingsViewController::clickedButtonAtIndex(gui::AlertView& alert, int index) {
    // Any answer but the confirming button changes nothing; the table is merely redrawn.
    if (index != 1) {
        dataTableView_->reloadData();
        return;
    }
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    switch (alert.tag()) {
    case kLogoutAlertTag:
        // The alert is offered only for the current storage, so the current engine is the one to
        // disconnect. The cast gives null for an engine without a connection, and the switch to
        // local storage happens either way.
        if (auto backend = std::dynamic_pointer_cast<ConnectionOrientedStorageHelperProtocol>(
                supervisor.currentStorageEngine())) {
            backend->disconnect();
        }
        supervisor.setStorageToLocal();
        dataTableView_->reloadData();
        break;
    case kEraseLocalAlertTag: {
        auto local = sharedLocalStorageHelper();
        if (!local) local = LocalStorageHelper::createLocalStorageHelper();
        std::weak_ptr<SettingsViewController> weak = gui::sharedFrom(this);
        // Erasing is a storage operation: never on the main thread.
        fnd::globalQueue(fnd::QueuePriority::Default).async([local, weak] {
            // The block owns the helper through a shared_ptr, so the erasure finishes even if this
            // screen closes meanwhile.
            local->eraseAllData();
            fnd::MainQueue::async([weak] {
                // Posted whether or not the screen still exists, since others may be showing the
                // erased data; only the redraw needs the screen.
                fnd::NotificationCenter::shared().post(kReloadDataNeededNotification);
                if (auto self = weak.lock()) self->dataTableView_->reloadData();
            });
        });
        break;
    }
    case kDeleteABAlertTag:
        if (auto addressBook = ABAddressBookHelper::sharedABAddressBookHelper()) addressBook->deleteAllTessalyABEntries();
        dataTableView_->reloadData();
        break;
    case kKeepCountAlertTag: {
        auto field = alert.textFieldAtIndex(0);
        // A missing field counts as an empty entry, which parseKeepCount refuses, so the user sees
        // the invalid-entry message and the count is kept.
        applyKeepCount(field ? field->text() : std::string());
        break;
    }
    default: break;
    }
}

} // namespace tessaly
