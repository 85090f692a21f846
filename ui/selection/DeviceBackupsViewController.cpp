// AvailableDeviceBackupController: the layout, the device list and the dates of the chosen device.
#include "ui/selection/DeviceBackupsViewController.h"

#include "ui/selection/DeviceBackupsTexts.h"
#include "ui/selection/HistoryScreenLayout.h"
#include "ui/selection/HistoryScreenPanels.h"
#include "ui/selection/HistoryStorageCall.h"
#include "ui/selection/SelectionTexts.h"

#include "contracts/BackupHistoryReceiver.h"
#include "contracts/StorageHelperProtocol.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "model/CydiaFileManager.h"
#include "storage/addressbook/ABAddressBookHelper.h"
#include "storage/addressbook/AddressBookNames.h"
#include "storage/StorageLayout.h"

#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/TextPieces.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"
#include "gui/GestureRecognizer.h"
#include "gui/Target.h"
#include "gui/TableViewCell.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessaly {

namespace layout = history_layout;
using namespace device_backups;

namespace {

// The wheel is 100 high and its rows are 45, so a little over two rows fit in it at once.
constexpr double kPickerHeight = 100;
constexpr double kPickerRowHeight = 45;
constexpr int kPickerLabelTag = 1;
constexpr char kInvalidParameterFormat[] = "Invalid parameter type: %@ %@";
// What openssl's Base64 output of a salted encryption begins with ("Salted__").

std::string localized(const char* key) { return fnd::localizedString(key); }

} // namespace

// One formatter serves both kinds of storage, so dates read from an address-book note and dates
// read from file names look the same in the table.
AvailableDeviceBackupController::AvailableDeviceBackupController()
    : dateFormatter_(fnd::DateFormatter::withFormat(fnd::displayDateFormat)) {}

// Removes whatever observers are still registered. After viewWillDisappear the list is empty and
// the loop does nothing; it matters when the controller goes away without that call. The bar is
// detached because it was created on this controller's view.
AvailableDeviceBackupController::~AvailableDeviceBackupController() {
    for (auto token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
    if (noticeBar_) noticeBar_->detach();
}

// The key under which this device's own backups are listed: with address-book storage a record's
// first name formatted from the device UID, otherwise the plain device name. It is a storage key,
// not a text for the screen; shownName makes that.
std::string AvailableDeviceBackupController::currentDeviceEntry() const {
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (isAddressBook()) return fnd::format(kABDeviceRecordFirstNameFormat, supervisor.deviceUID());
    return supervisor.deviceName();
}

// Turns a storage entry into the text a person reads. File storage lists device names, so the
// entry is its own text. Address-book entries are record names, so the nickname is tried first,
// then this device's name if the entry is its own, and at last the raw entry. recordNames_ is
// filled in the background, so the fallbacks also cover the time before the nicknames arrive.
std::string AvailableDeviceBackupController::shownName(const std::string& entry) const {
    if (!isAddressBook()) return entry;
    if (const auto found = recordNames_.find(entry); found != recordNames_.end() && !found->second.empty()) {
        return found->second;
    }
    if (isCurrentDeviceEntry(entry)) return Supervisor::sharedSupervisor().deviceName();
    return entry;
}

bool AvailableDeviceBackupController::isCurrentDeviceEntry(const std::string& entry) const {
    // Compares the end of the entry with the UID, since a record name is formatted text with the
    // UID in it, not the bare UID. File entries must match the device name exactly, letter case
    // included.
    if (isAddressBook()) return entry.ends_with(Supervisor::sharedSupervisor().deviceUID());
    return entry == Supervisor::sharedSupervisor().deviceName();
}

// The kind of storage and the engine are read once here, and the rest of the screen works from
// these copies. The serial queue must exist before viewDidAppear, which puts the first storage
// work on it.
void AvailableDeviceBackupController::viewDidLoad() {
    fNeedReload_ = false;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    addressBook_ = supervisor.isStorageAddressbook();
    currentStorageEngine_ = supervisor.currentStorageEngine();
    storageQueue_ = fnd::SerialQueue::create(kStorageQueueLabel, fnd::QueuePriority::Default);
    // A first value until a list arrives; handleAvailableDeviceBackupsSucceeded then replaces it
    // with the entry that the wheel lands on.
    selectedDeviceBackup_ = supervisor.deviceName();
    setupUI();
    // The observer holds the controller weakly. A strong pointer in the closure would keep the
    // screen alive for as long as the observer stays registered.
    std::weak_ptr<AvailableDeviceBackupController> weak = gui::sharedFrom(this);
    observers_.push_back(fnd::NotificationCenter::shared().addObserverOnMainQueue(
        gui::Application::contentSizeCategoryDidChangeNotification, [weak](const fnd::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            self->deviceBackupPickerView_->reloadAllComponents();
            self->backupDateTableView_->reloadData();
            self->applyTextStyles();
        }));
}

void AvailableDeviceBackupController::viewWillAppear(bool animated) {
    (void)animated;
    // The table is not reloaded here, so for a moment it may still ask for rows of the old list;
    // cellForRowAtIndexPath answers those with an empty text.
    backupDates_.clear();
    fCurrentDeviceHasBackupSessions_ = !CydiaFileManager::sharedCydiaFileManager()->backupSessions().empty();
    // The flag keeps a second appearance from registering the observer twice. Address-book storage
    // needs none: the end of its own queued work tells that the list is ready.
    if (isAddressBook() || observingDeviceData_) return;
    observingDeviceData_ = true;
    std::weak_ptr<AvailableDeviceBackupController> weak = gui::sharedFrom(this);
    // The backends that tell the end of the list by this notification: it answers the list asked for, once.
    observers_.push_back(fnd::NotificationCenter::shared().addObserverOnMainQueue(
        kAllDeviceDataAvailableNotification, [weak](const fnd::Notification&) {
            // This may arrive when no list was asked for, or after the call itself has answered;
            // deviceListAnswered drops it in both cases.
            if (auto self = weak.lock()) self->deviceListAnswered(true);
        }));
}

// Takes one of three ways to a list. Address-book storage rereads its records on the storage
// queue; an engine with an empty list is asked to load it, with an indicator showing; an engine
// that already holds a list has it shown at once. With no engine at all the last way is taken too,
// and ends in the alert for an empty list.
void AvailableDeviceBackupController::viewDidAppear(bool animated) {
    (void)animated;
    if (isAddressBook()) {
        // The backend rereads its records first; off the main queue, like every other storage call.
        auto helper = ABAddressBookHelper::sharedABAddressBookHelper();
        // Must be set before the work is queued, because deviceListAnswered ignores an answer
        // while the flag is down.
        awaitingDeviceList_ = true;
        onStorageQueue([helper] {
            if (helper) helper->loadAvailableDeviceBackups();
        }, [](AvailableDeviceBackupController& self) { self.deviceListAnswered(true); });
        return;
    }
    if (currentStorageEngine_ && currentStorageEngine_->availableDeviceBackups().empty()) {
        // Shown before the request, so that whichever handler answers finds it there to dismiss.
        Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(localized(kSearchingKey), false, view());
        requestDeviceList();
        return;
    }
    handleAvailableDeviceBackupsSucceeded();
}

// Undoes what the visible screen has set up: the engine's selector, the notice bar and the
// observers. Only then does it announce changed data, so this controller's own observers are gone
// when the notification is posted.
void AvailableDeviceBackupController::viewWillDisappear(bool animated) {
    (void)animated;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (!isAddressBook() && currentStorageEngine_) currentStorageEngine_->setSuccessSelector({}, {}, {});
    if (noticeBar_) {
        noticeBar_->detach();
        noticeBar_.reset();
    }
    for (auto token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
    observers_.clear();
    // The flag is lowered first, so one change leads to one announcement. The cache is flushed
    // before the post, since a listener that reloads at once would otherwise read the old cached
    // state.
    if (fNeedReload_) {
        fNeedReload_ = false;
        if (!isAddressBook()) supervisor.cloudStorageFlushCache();
        fnd::NotificationCenter::shared().post(kReloadDataNeededNotification);
    }
}

// Runs one engine operation on the storage queue and hands its outcome to onMain, together with
// the controller. The caller passes no pointer of its own: self comes from the weak pointer and is
// valid for the length of the call. If the controller has gone meanwhile, the outcome is dropped.
void AvailableDeviceBackupController::callFileStorage(
    std::function<void(StorageHelperProtocol& engine)> operation,
    std::function<void(AvailableDeviceBackupController& self, StorageOutcome outcome, const StorageResult& result)>
        onMain) {
    std::weak_ptr<AvailableDeviceBackupController> weak = gui::sharedFrom(this);
    ++pendingStorageWork_;
    // Every operation here answers (a list, a device's files, a deletion, a renaming, a copy): one that returned
    // without a word has failed, and nothing that follows on it (a deletion above all) may take it for success.
    callStorage(*storageQueue_, currentStorageEngine_, weak, std::move(operation),
                [weak, onMain = std::move(onMain)](StorageOutcome outcome, const StorageResult& result) {
                    auto self = weak.lock();
                    if (!self) return;
                    // Counted down before onMain runs, so a handler that looks at the counter does
                    // not find its own finished call in it, and a handler that starts new work
                    // raises it afresh.
                    --self->pendingStorageWork_;
                    onMain(*self, outcome, result);
                },
                true);
}

// The counterpart of callFileStorage for work that reports no outcome. The work runs even if the
// controller is gone by then, so it must capture what it needs and not touch the controller.
// Results travel in an object that both closures share: work fills it on the storage queue, and
// onMain reads it afterwards on the main queue, so the two do not overlap and no lock is needed.
void AvailableDeviceBackupController::onStorageQueue(std::function<void()> work,
                                                     std::function<void(AvailableDeviceBackupController& self)> onMain) {
    std::weak_ptr<AvailableDeviceBackupController> weak = gui::sharedFrom(this);
    ++pendingStorageWork_;
    storageQueue_->async([weak, work = std::move(work), onMain = std::move(onMain)] {
        work();
        fnd::MainQueue::async([weak, onMain] {
            auto self = weak.lock();
            if (!self) return;
            --self->pendingStorageWork_;
            onMain(*self);
        });
    });
}

// Raises the flag before the call, because the notification may answer before the call returns.
// Each outcome other than Succeeded counts as a failure.
void AvailableDeviceBackupController::requestDeviceList() {
    awaitingDeviceList_ = true;
    callFileStorage([](StorageHelperProtocol& engine) { engine.loadAvailableDeviceBackups(); },
                    [](AvailableDeviceBackupController& self, StorageOutcome outcome, const StorageResult&) {
                        self.deviceListAnswered(outcome == StorageOutcome::Succeeded);
                    });
}

void AvailableDeviceBackupController::deviceListAnswered(bool succeeded) {
    // The selector, the notification and the call's return may all come: the first one answers.
    if (!awaitingDeviceList_) return;
    // Lowered before the handler runs, so later answers find it down. If the notification reports
    // the list and the call then returns as failed, the list stays and the failure is ignored.
    awaitingDeviceList_ = false;
    if (succeeded) handleAvailableDeviceBackupsSucceeded();
    else handleAvailableDeviceBackupsFailed();
}

// Asks the engine for a new list even if it already holds one, unlike viewDidAppear, which then
// shows what is there. The indicator is dismissed first and no new one is put up.
void AvailableDeviceBackupController::loadAvailableDeviceBackups() {
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
    requestDeviceList();
}

// Takes away the indicator and leaves the entries and the wheel as they were.
void AvailableDeviceBackupController::handleAvailableDeviceBackupsFailed() {
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
}

// Takes over the new list, fills the wheel, chooses a row and starts loading that row's dates. For
// address-book storage the entries come at once and the nicknames later, so the wheel is drawn
// twice: first with the fallback names of shownName, then with the nicknames.
void AvailableDeviceBackupController::handleAvailableDeviceBackupsSucceeded() {
    if (isAddressBook()) {
        auto helper = ABAddressBookHelper::sharedABAddressBookHelper();
        entries_ = helper ? helper->availableDeviceBackups() : std::vector<std::string>();
        auto names = std::make_shared<std::map<std::string, std::string>>();
        // The closure gets its own copy of the entries, because the main queue may replace
        // entries_ while the names are being read. An entry without a nickname is left out of the
        // map, and shownName falls back for it.
        onStorageQueue([helper, listed = entries_, names] {
            if (!helper) return;
            for (const std::string& entry : listed) {
                if (auto name = helper->getNickNameForABRecordWithFirstName(entry)) (*names)[entry] = *name;
            }
        }, [names](AvailableDeviceBackupController& self) {
            self.recordNames_ = *names;
            self.deviceBackupPickerView_->reloadAllComponents();
            // The heading is rewritten only while the picker is closed. While it is open the
            // person may be choosing another device, and hidePickView will write the heading from
            // that choice.
            if (self.selectedDeviceBackup_ && self.fadingView_->alpha() == 0) {
                self.deviceIdLabel_->setText(self.shownName(*self.selectedDeviceBackup_));
            }
        });
    } else {
        entries_ = currentStorageEngine_ ? currentStorageEngine_->availableDeviceBackups() : std::vector<std::string>();
    }
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
    if (entries_.empty()) {
        // With no entry shown, an answer still on its way for an earlier device no longer matches
        // and cannot fill the emptied table.
        shownEntry_.reset();
        createPickerData();
        std::weak_ptr<AvailableDeviceBackupController> weak = gui::sharedFrom(this);
        // Put off to a later turn of the main queue, so the alert comes up after this handler and
        // its caller have finished.
        fnd::MainQueue::async([weak] {
            if (auto self = weak.lock()) {
                self->showAlert(kNoDeviceAlertTag, localized(kNoDeviceTitleKey), localized(kNoDeviceMessageKey));
            }
        });
        return;
    }
    // The wheel must be reloaded before a row is selected, or the row would be looked up among the
    // old entries. The list is not empty here, so rowToShow's result is a valid index.
    createPickerData();
    const size_t row = rowToShow();
    deviceBackupPickerView_->selectRow(static_cast<int>(row), 0, true);
    // The heading names the entry whose dates the table shows: on a phone with no backups of its own the wheel
    // lands on another phone's entry, which must not read as this phone's.
    selectedDeviceBackup_ = entries_[row];
    deviceIdLabel_->setText(shownName(entries_[row]));
    loadDetailBackupForDeviceId(entries_[row]);
}

// Notes the entry on which the next list should land. The wish holds for one list, as rowToShow
// takes it out; passing nullopt withdraws it.
void AvailableDeviceBackupController::landNextListOn(std::optional<std::string> renamed) {
    renamedEntry_ = std::move(renamed);
}

// Chooses the row in this order: the renamed entry, this device's entry, the first row. With
// entries Desk, Hall and Kitchen on the device Hall, a rename to Kitchen gives row 2; the next
// list, with the wish used up, gives row 1. The fallback 0 is no valid index for an empty list, so
// the caller checks for that first.
size_t AvailableDeviceBackupController::rowToShow() {
    const std::optional<std::string> renamed = std::exchange(renamedEntry_, std::nullopt);
    // The storage may list the new name in its own letter case.
    if (const auto listed = renamed ? entryNamed(*renamed) : std::nullopt) {
        return static_cast<size_t>(std::find(entries_.begin(), entries_.end(), *listed) - entries_.begin());
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (isCurrentDeviceEntry(entries_[i])) return i;
    }
    return 0;
}

// Empties the dates along with redrawing the wheel, since they belong to a row of the old list.
// Renaming is switched off while there is no entry to rename.
void AvailableDeviceBackupController::createPickerData() {
    backupDates_.clear();
    backupDateTableView_->reloadData();
    deviceBackupPickerView_->reloadAllComponents();
    renameButton_->setEnabled(!entries_.empty());
}

// Answers from the list last taken over, without asking the storage, so it is false until a list
// has arrived.
bool AvailableDeviceBackupController::isCurrentDeviceBackupExistsAlready() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [this](const std::string& entry) { return isCurrentDeviceEntry(entry); });
}

std::optional<std::string> AvailableDeviceBackupController::entryOfSelectedRow() const {
    const int row = deviceBackupPickerView_->selectedRowInComponent(0);
    // The wheel's row is checked against the entries, as an empty wheel may report no row and the
    // list may have become shorter. Callers get nullopt instead of an index out of range.
    if (row < 0 || static_cast<size_t>(row) >= entries_.size()) return std::nullopt;
    return entries_[static_cast<size_t>(row)];
}

// ---- Dates ----

void AvailableDeviceBackupController::loadDetailBackupForDeviceId(const std::string& entry) {
    // Returns before shownEntry_ is touched, so an empty name leaves the entry now shown in force.
    if (entry.empty()) return;
    // Marks the entry whose dates are wanted now. Answers carry the entry they were asked for and
    // are dropped if it differs: if the wheel passes Desk and stops at Hall, the late dates of
    // Desk do not end up under Hall.
    shownEntry_ = entry;
    if (isAddressBook()) {
        auto helper = ABAddressBookHelper::sharedABAddressBookHelper();
        auto dates = std::make_shared<std::vector<fnd::Date>>();
        onStorageQueue([helper, entry, dates] {
            if (helper) *dates = CydiaFileManager::backupDatesOfNote(helper->getNoteForABRecordWithFirstName(entry));
        }, [entry, dates](AvailableDeviceBackupController& self) {
            if (self.shownEntry_ != entry) return;
            self.backupDates_.clear();
            // Walked from the back, so the last date in the note heads the table. The texts are
            // made here on the main queue, which keeps the formatter, a member of the controller,
            // off the storage queue.
            for (auto date = dates->rbegin(); date != dates->rend(); ++date) {
                self.backupDates_.push_back(self.dateFormatter_.stringFromDate(*date));
            }
            self.backupDateTableView_->reloadData();
        });
        return;
    }
    // The bar of an earlier load is hidden before its pointer is replaced; afterwards nothing here
    // could reach it. The new bar also goes away by itself after its delay, even if the answer
    // takes longer.
    hideNoticeBar(false);
    noticeBar_ = gui::NoticeBar::create(view(), localized(kLoadingDetailsKey), true, gui::NoticeBarPosition::Top);
    noticeBar_->showAndDismissAfter(gui::NoticeBar::defaultDismissDelay);
    callFileStorage([entry](StorageHelperProtocol& engine) { engine.loadBackupDetailsForDevice(entry); },
                    [entry](AvailableDeviceBackupController& self, StorageOutcome outcome, const StorageResult& result) {
                        // The user has moved on to another device meanwhile.
                        if (self.shownEntry_ != entry) return;
                        if (outcome == StorageOutcome::Succeeded) self.handleDetailLoaded(result);
                        else self.handleDetailLoadFailed();
                    });
}

// Runs for the entry still shown, as the caller has already dropped outdated answers. A result
// without file names is of the wrong kind for this request, so it is logged and no dates are taken
// from it.
void AvailableDeviceBackupController::handleDetailLoaded(const StorageResult& result) {
    hideNoticeBar(true);
    if (!result.fileNames) {
        FND_LOG(fnd::format(kInvalidParameterFormat, std::string("StorageResult"),
                            result.path ? *result.path : std::string("(none)")));
        return;
    }
    std::vector<std::string> dates;
    for (const std::string& name : *result.fileNames) {
        // Names that yield no session date are skipped, so the count in the table's header is that
        // of dated files, not of all files listed.
        if (const auto date = sessionDateFromHistoryFileName(name)) dates.push_back(dateFormatter_.stringFromDate(*date));
    }
    // There is no sorting here: the storage's order is turned round. Files listed as 1 May, 2 May,
    // 3 May appear with 3 May on top.
    std::reverse(dates.begin(), dates.end());
    backupDates_ = std::move(dates);
    backupDateTableView_->reloadData();
}

void AvailableDeviceBackupController::handleDetailLoadFailed() { hideNoticeBar(true); }

// Keeps the order of the note, whereas loadDetailBackupForDeviceId shows the same dates from last
// to first.
std::vector<std::string> AvailableDeviceBackupController::retrieveBackupDateFromABRecordNote(
    const std::optional<std::string>& note) const {
    std::vector<std::string> dates;
    for (const fnd::Date& date : CydiaFileManager::backupDatesOfNote(note)) dates.push_back(dateFormatter_.stringFromDate(date));
    return dates;
}

void AvailableDeviceBackupController::hideNoticeBar(bool animated) {
    // The pointer is kept after hiding; the next load replaces it, and viewWillDisappear detaches
    // and clears it.
    if (noticeBar_) noticeBar_->hide(animated);
}

// ---- Layout ----

std::shared_ptr<gui::Button> AvailableDeviceBackupController::makeButton(const std::string& key, const char* identity,
                                                                         double x, double y) {
    // The key itself is handed on, not a localised text, unlike the labels below, which are given
    // the translated string.
    return layout::makeTintedButton(key, x, y, std::string(identity));
}

// Builds the screen from top to bottom, each frame being worked out from the one above. The picker
// panel and the dates panel start at the same height, and the dates panel is added later, so it
// lies on top while the picker is closed.
void AvailableDeviceBackupController::setupUI() {
    const double width = layout::screenWidth();
    const double height = layout::screenHeight();
    auto root = view();
    root->setBackgroundColor(layout::defaultBackgroundColor());
    setTitle(localized(kScreenTitleKey));

    const double titleHeight = layout::lineHeight(localized(kDeviceIdTitleKey), gui::TextStyle::Headline);
    deviceIdTitle_ = std::make_shared<gui::Label>(gui::Rect{0, layout::statusBarHeight() + 10, width, titleHeight});
    deviceIdTitle_->setText(localized(kDeviceIdTitleKey));
    deviceIdTitle_->setTextAlignment(gui::TextAlignment::Center);
    root->addSubview(deviceIdTitle_);

    const std::string deviceName = Supervisor::sharedSupervisor().deviceName();
    // Room for two lines of the device name; a longer name is shrunk to fit.
    const double labelHeight = 2 * layout::lineHeight(deviceName, gui::TextStyle::Subheadline);
    deviceIdLabel_ =
        std::make_shared<gui::Label>(gui::Rect{5, deviceIdTitle_->frame().maxY() + 10, width - 10, labelHeight});
    deviceIdLabel_->setText(deviceName);
    deviceIdLabel_->setTextAlignment(gui::TextAlignment::Center);
    deviceIdLabel_->setAdjustsFontSizeToFitWidth(true);
    deviceIdLabel_->setTextColor(layout::defaultRestoreTintColor());
    // The label works as a button: a tap on it opens or closes the picker, just as the Select
    // button does.
    deviceIdLabel_->setUserInteractionEnabled(true);
    deviceIdLabel_->setAccessibilityIdentifier(std::string(kDeviceLabelId));
    auto tap = std::make_shared<gui::TapGestureRecognizer>();
    tap->addTarget(this, &AvailableDeviceBackupController::showOrHidePickerView);
    deviceIdLabel_->addGestureRecognizer(tap);
    root->addSubview(deviceIdLabel_);

    // Rounded down to a whole number. pickerPanel works out the same value again from the label's
    // frame, so the two expressions must stay alike or the panels would shift when animated.
    const double panelTop = std::floor(deviceIdLabel_->frame().maxY());
    fadingView_ = std::make_shared<gui::View>(gui::Rect{0, panelTop, width, height / 3});
    // Invisible at first. showOrHidePickerView reads alpha 0 as closed, so the first tap opens the
    // picker.
    fadingView_->setAlpha(0);
    fadingView_->setBackgroundColor(layout::defaultBackgroundColor());
    deviceBackupPickerView_ = std::make_shared<gui::PickerView>(gui::Rect{0, 0, width - 10, kPickerHeight});
    // The controller hands itself out as a shared pointer, so it must already be owned by one;
    // this is why the views are built from viewDidLoad and not in the constructor.
    deviceBackupPickerView_->setDataSource(std::static_pointer_cast<gui::PickerViewDataSource>(gui::sharedFrom(this)));
    deviceBackupPickerView_->setDelegate(std::static_pointer_cast<gui::PickerViewDelegate>(gui::sharedFrom(this)));
    fadingView_->addSubview(deviceBackupPickerView_);
    const double buttonY = fadingView_->frame().height - layout::kButtonHeight - 5;
    renameButton_ = makeButton(kRenameButtonKey, kRenameButtonId, 0, buttonY);
    renameButton_->titleLabel()->setTextAlignment(gui::TextAlignment::Left);
    renameButton_->addTarget(this, &AvailableDeviceBackupController::confirmRenameSelectedDeviceBackup,
                             gui::ControlEventTouchUpInside);
    deleteButton_ = makeButton(kDeleteButtonKey, kDeleteButtonId, width - layout::kButtonWidth, buttonY);
    deleteButton_->titleLabel()->setTextAlignment(gui::TextAlignment::Right);
    deleteButton_->addTarget(this, &AvailableDeviceBackupController::confirmDeleteSelectedDeviceBackup,
                             gui::ControlEventTouchUpInside);
    selectButton_ = makeButton(kSelectButtonKey, kSelectButtonId, (width - layout::kButtonWidth) / 2, buttonY);
    selectButton_->addTarget(this, &AvailableDeviceBackupController::showOrHidePickerView, gui::ControlEventTouchUpInside);
    for (const auto& button : {renameButton_, deleteButton_, selectButton_}) fadingView_->addSubview(button);
    root->addSubview(fadingView_);

    // Reaches down to the screen height plus the status bar height. With a height of 600, a status
    // bar of 20 and a top of 110, the panel is 510 high and ends at 620.
    slidingView_ = std::make_shared<gui::View>(
        gui::Rect{0, panelTop, width, height + layout::statusBarHeight() - panelTop});
    slidingView_->setBackgroundColor(layout::defaultBackgroundColor());
    const double panelHeight = slidingView_->frame().height;
    // Leaves a strip of 40 for the Close button. The masks keep that arrangement when the panel's
    // height changes: the table takes up the difference and the button stays at the bottom edge.
    backupDateTableView_ = std::make_shared<gui::TableView>(gui::Rect{0, 0, width, panelHeight - 40});
    backupDateTableView_->setAutoresizingMask(gui::FlexibleHeight);
    backupDateTableView_->setAllowsSelection(false);
    backupDateTableView_->setBackgroundColor(layout::defaultBackgroundColor());
    backupDateTableView_->setRowHeight(layout::rowHeight());
    backupDateTableView_->setDataSource(std::static_pointer_cast<gui::TableViewDataSource>(gui::sharedFrom(this)));
    backupDateTableView_->setDelegate(std::static_pointer_cast<gui::TableViewDelegate>(gui::sharedFrom(this)));
    closeButton_ = makeButton(kCloseButtonKey, kCloseButtonId, (width - layout::kButtonWidth) / 2,
                              panelHeight - layout::kButtonHeight - 5);
    closeButton_->setAutoresizingMask(gui::FlexibleTopMargin);
    closeButton_->addTarget(this, &AvailableDeviceBackupController::dismiss, gui::ControlEventTouchUpInside);
    slidingView_->addSubview(backupDateTableView_);
    slidingView_->addSubview(closeButton_);
    root->addSubview(slidingView_);

    header_ = std::make_shared<gui::Label>(gui::Rect{0, 0, width, layout::rowHeight()});
    header_->setTextColor(gui::Color::whiteColor());
    header_->setBackgroundColor(gui::Color::darkGrayColor());
    header_->setTextAlignment(gui::TextAlignment::Center);
    // The dates are there to read: what the person does instead is said under the mark.
    footer_ = layout::makeNotSelectableFooter(localized(kDatesNotSelectableKey));
    // Must come last, because it uses the title, the heading, the Close button, the header and the
    // footer without checking that they exist.
    applyTextStyles();
}

// Sets the fonts that follow the text size chosen in the system, both on first layout and after
// that size changes. Wheel rows and table cells are not covered here; they fetch their font
// whenever they are asked for.
void AvailableDeviceBackupController::applyTextStyles() {
    deviceIdTitle_->setFont(gui::Font::preferredFont(gui::TextStyle::Headline));
    deviceIdLabel_->setFont(gui::Font::preferredFont(gui::TextStyle::Subheadline));
    closeButton_->titleLabel()->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
    header_->setFont(gui::Font::preferredFont(gui::TextStyle::Headline));
    footer_->setFont(gui::Font::preferredFont(gui::TextStyle::Subheadline));
    // Comes after the footer's font is set, since the fitting depends on it, and
    // heightForFooterInSection reports the resulting frame.
    layout::fitNotSelectableFooter(*footer_);
}

void AvailableDeviceBackupController::showOrHidePickerView() {
    if (fadingView_->alpha() == 0) showPickerView();
    else hidePickView();
}

history_layout::PickerPanel AvailableDeviceBackupController::pickerPanel() const {
    return {fadingView_, slidingView_, backupDateTableView_, deviceIdLabel_, std::floor(deviceIdLabel_->frame().maxY())};
}

void AvailableDeviceBackupController::showPickerView() { layout::animatePickerPanel(true, pickerPanel()); }

// Closing the picker is what makes the choice count. The row is read before the animation starts,
// while the heading changes once it has ended. With no valid row the choice is empty and so is the
// heading.
void AvailableDeviceBackupController::hidePickView() {
    selectedDeviceBackup_ = entryOfSelectedRow();
    std::weak_ptr<AvailableDeviceBackupController> weak = gui::sharedFrom(this);
    layout::animatePickerPanel(false, pickerPanel(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->deviceIdLabel_->setText(self->selectedDeviceBackup_ ? self->shownName(*self->selectedDeviceBackup_)
                                                                  : std::string());
        self->backupDateTableView_->reloadData();
    });
}

// ---- Picker and table ----

int AvailableDeviceBackupController::numberOfRowsInComponent(gui::PickerView& picker, int component) {
    (void)picker, (void)component;
    return static_cast<int>(entries_.size());
}

std::optional<double> AvailableDeviceBackupController::rowHeightForComponent(gui::PickerView& picker, int component) {
    (void)picker, (void)component;
    return kPickerRowHeight;
}

std::shared_ptr<gui::View> AvailableDeviceBackupController::createPickerView() {
    const double width = deviceBackupPickerView_->frame().width;
    auto label = std::make_shared<gui::Label>(gui::Rect{layout::hPadding(), 0, width, kPickerRowHeight});
    label->setTag(kPickerLabelTag);
    label->setTextAlignment(gui::TextAlignment::Center);
    label->setAdjustsFontSizeToFitWidth(true);
    return label;
}

std::shared_ptr<gui::View> AvailableDeviceBackupController::viewForRow(gui::PickerView& picker, int row, int component,
                                                                      std::shared_ptr<gui::View> reusingView) {
    (void)picker, (void)component;
    if (row < 0 || static_cast<size_t>(row) >= entries_.size()) return nullptr;
    // The cast gives null both for no view and for a view of another type, and a new label is made
    // in either case.
    auto label = std::dynamic_pointer_cast<gui::Label>(reusingView);
    if (!label) label = std::static_pointer_cast<gui::Label>(createPickerView());
    const std::string& entry = entries_[static_cast<size_t>(row)];
    // Font, text and colour are set each time, because a reused label still carries those of its
    // former row. Without the black branch, the tint of this device's row would turn up on others.
    label->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
    label->setText(shownName(entry));
    label->setTextColor(isCurrentDeviceEntry(entry) ? layout::defaultRestoreTintColor() : gui::Color::blackColor());
    return label;
}

// Loads the dates of the row where the wheel stops. The heading and selectedDeviceBackup_ stay as
// they are until hidePickView, so the person can look through devices before settling on one.
void AvailableDeviceBackupController::didSelectRow(gui::PickerView& picker, int row, int component) {
    (void)picker, (void)component;
    if (row < 0 || static_cast<size_t>(row) >= entries_.size()) return;
    loadDetailBackupForDeviceId(entries_[static_cast<size_t>(row)]);
}

int AvailableDeviceBackupController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return static_cast<int>(backupDates_.size());
}

std::shared_ptr<gui::TableViewCell> AvailableDeviceBackupController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                          gui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kDateCellIdentifier);
    if (!cell) cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Subtitle, kDateCellIdentifier);
    for (const auto& label : {cell->textLabel(), cell->detailTextLabel()}) {
        label->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
        label->setAdjustsFontSizeToFitWidth(true);
    }
    const auto row = static_cast<size_t>(path.row);
    // A row beyond the list gets an empty text, which also wipes what a reused cell showed before.
    cell->textLabel()->setText(row < backupDates_.size() ? backupDates_[row] : std::string());
    return cell;
}

std::optional<double> AvailableDeviceBackupController::heightForRowAtIndexPath(gui::TableView& table,
                                                                              gui::IndexPath path) {
    (void)table, (void)path;
    return layout::rowHeight();
}

std::optional<double> AvailableDeviceBackupController::heightForHeaderInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    // Taken from the label's own frame, so the table reserves exactly the height that
    // viewForHeaderInSection's label has.
    return header_->frame().height;
}

std::optional<double> AvailableDeviceBackupController::heightForFooterInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return footer_->frame().height;
}

std::shared_ptr<gui::View> AvailableDeviceBackupController::viewForHeaderInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    // "No backup dates", "1 Backup date", "2 Backup dates".
    const std::string label = localized(backupDates_.size() == 1 ? kBackupDateKey : kBackupDatesKey);
    // The text is made anew whenever the table asks for the header, so the count follows
    // backupDates_ after a reloadData. The cast matches the %lu in the format, as size_t is not
    // unsigned long on every platform.
    header_->setText(backupDates_.empty()
                         ? localized(kNoBackupDatesKey)
                         : fnd::format("%lu %@", static_cast<unsigned long>(backupDates_.size()), label));
    return header_;
}

std::shared_ptr<gui::View> AvailableDeviceBackupController::viewForFooterInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return footer_;
}

} // namespace tessaly
