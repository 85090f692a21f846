/*
 * Shows the stored backup sessions on a wheel that slides out from under the title, and the chosen
 * session's package names in a table below. The manager's sessions are copied into
 * listBackupSessions_. Choosing a row sets selectedBackupSession_ and tableViewData_, from which
 * the labels, the table header and the rows are drawn. Loading, deletion and upload do their slow
 * storage work on a background queue and hold the controller weakly until the answer comes. The
 * choice becomes the manager's current session in dismiss, not while the wheel turns.
 */
#include "ui/selection/BackupSessionsViewController.h"

#include "ui/selection/HistoryScreenLayout.h"
#include "ui/selection/HistoryScreenPanels.h"
#include "ui/selection/HistoryStorageCall.h"
#include "ui/selection/SelectionTexts.h"

#include "contracts/StorageHelperProtocol.h"
#include "contracts/BackupHistoryReceiver.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"

#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"
#include "gui/GestureRecognizer.h"
#include "gui/Image.h"
#include "gui/ImageView.h"
#include "gui/Target.h"

#include <algorithm>

namespace tessaly {

namespace layout = history_layout;

namespace {

constexpr double kPickerHeight = 100;
// A row view fills its row and no more: a taller one would lie over its neighbours, and the text a person reads
// would not be the session on the selection line.
constexpr double kPickerRowHeight = 30;
// The lock is centred in the row: (30 - 22) / 2 leaves 4 above it and 4 below.
constexpr double kLockSize = 22;
constexpr double kLockGap = 6;
// viewForRow finds the parts of a reused row by these tags, so they must match what
// createPickerView sets.
constexpr int kPickerLabelTag = 1;
constexpr int kPickerLockTag = 2;

std::string localized(const char* key) { return fnd::localizedString(key); }

} // namespace

// One formatter serves the picker rows, the summary and the alerts, so a session's date reads the
// same in all of them.
BackupSessionsViewController::BackupSessionsViewController()
    : dateFormatter_(fnd::DateFormatter::withFormat(fnd::displayDateFormat)) {}

// Takes away what viewWillDisappear has not: that method empties observers_ as well, so no token
// is removed twice.
BackupSessionsViewController::~BackupSessionsViewController() {
    for (auto token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
}

// The views are built first, because the paths below end in handleBackupHistoryLoaded, which
// writes to the picker, the table and the labels. A cloud storage whose file count differs from
// the list is read in the background under an overlay. In the other cases the sessions already
// known are shown at once.
void BackupSessionsViewController::viewDidLoad() {
    std::weak_ptr<BackupSessionsViewController> weak = gui::sharedFrom(this);
    // The callback holds the controller weakly, so being registered does not keep the screen
    // alive. A change of text size redraws the wheel and the table as well as the fonts.
    observers_.push_back(fnd::NotificationCenter::shared().addObserverOnMainQueue(
        gui::Application::contentSizeCategoryDidChangeNotification, [weak](const fnd::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            self->backupSessionDatePicker_->reloadAllComponents();
            self->packagesTableView_->reloadData();
            self->applyTextStyles();
            self->updateLabels();
        }));

    setupUI();
    refreshListBackupSessions();
    tableViewData_.clear();
    fNeedReload_ = false;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // May be null, so the uses below check it first. The engine found here is the one that later
    // deletes a session and hides its own progress.
    currentStorageEngine_ = supervisor.currentStorageEngine();
    selectedBackupSession_ = CydiaFileManager::sharedCydiaFileManager()->currentBackupSession();

    // An unknown file list counts as 0. With 5 files stored and 3 sessions listed the rest is
    // read; with 5 and 5 it is not. An unknown list beside 3 sessions also leads to a read, since
    // 0 is not 3.
    const auto files = currentStorageEngine_ ? currentStorageEngine_->existingFiles() : std::nullopt;
    const size_t stored = files ? files->size() : 0;
    if (supervisor.isCloudStorage() && currentStorageEngine_ && stored != listBackupSessions_.size()) {
        supervisor.showActivityIndicatorViewWithMessage(localized("DOWNLOAD_BACKUP_HISTORY"), true, view());
        // Registered before the read starts, so a notification posted early in the read is not
        // missed.
        observers_.push_back(fnd::NotificationCenter::shared().addObserverOnMainQueue(
            kBackupHistoryLoadedNotification, [weak](const fnd::Notification&) {
                if (auto self = weak.lock()) self->historyReadEnded();
            }));
        currentStorageEngine_->showProgressOnView(view());
        // The background block shares ownership of the engine, which therefore outlives the read
        // even if the screen is closed meanwhile.
        auto engine = currentStorageEngine_;
        fnd::globalQueue(fnd::QueuePriority::Background).async([engine, weak] {
            engine->retrieveRestOfBackupHistory();
            // A storage that knew nothing to read posts nothing: the overlay must not stay for good.
            fnd::MainQueue::async([weak] {
                if (auto self = weak.lock()) self->historyReadEnded();
            });
        });
    } else {
        // Nothing to fetch: the address book is in use, or the list already has as many sessions
        // as the storage has files.
        handleBackupHistoryLoaded();
    }
}

// Reached from the loaded notification and again when the read call returns, in whichever order
// they come. The first arrival does the work and the flag turns the second away, so a choice made
// in between is not reset. Both arrive on the main queue, so a plain bool is enough.
void BackupSessionsViewController::historyReadEnded() {
    if (historyHandled_) return;
    historyHandled_ = true;
    if (currentStorageEngine_) currentStorageEngine_->hideProgress();
    handleBackupHistoryLoaded();
}

// With no session chosen the table is emptied. updateLabels returns at once in that case, so on a
// first showing the title keeps the text setupUI gave it.
void BackupSessionsViewController::viewWillAppear(bool animated) {
    (void)animated;
    if (!selectedBackupSession_) {
        tableViewData_.clear();
        packagesTableView_->reloadData();
        updateLabels();
    }
}

// Puts the wheel, the labels and the table back on selectedBackupSession_ once the screen is
// visible.
void BackupSessionsViewController::viewDidAppear(bool animated) {
    (void)animated;
    selectActiveBackupSession();
}

// Once the observers are gone, neither a change of text size nor a loaded history reaches this
// screen.
void BackupSessionsViewController::viewWillDisappear(bool animated) {
    (void)animated;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isCloudStorage() && currentStorageEngine_) currentStorageEngine_->setSuccessSelector({}, {}, {});
    for (auto token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
    observers_.clear();
    // Set after a successful deletion. The cache is flushed before the post, so a listener that
    // reloads at once does not meet the old cache. Clearing the flag first keeps a second
    // disappearance from repeating both.
    if (fNeedReload_) {
        fNeedReload_ = false;
        supervisor.cloudStorageFlushCache();
        fnd::NotificationCenter::shared().post(kReloadDataNeededNotification);
    }
}

std::shared_ptr<gui::Button> BackupSessionsViewController::makeButton(const std::string& key, double x, double y) {
    return layout::makeTintedButton(key, x, y);
}

// Builds the screen from the top down, since the lower frames are measured from the ones above.
// The picker panel is added to the root before the sliding panel, so the latter lies over it.
// backupSummary_ and footer_ are not added to the root: the table asks for them as its header and
// footer.
void BackupSessionsViewController::setupUI() {
    const double width = layout::screenWidth();
    const double height = layout::screenHeight();
    auto root = view();
    root->setBackgroundColor(layout::defaultBackgroundColor());
    setTitle(localized("BACKUP_HISTORY_LABEL"));

    const double titleHeight = layout::lineHeight(localized("NEVER_BACKUP_LABEL"), gui::TextStyle::Body);
    backupTitle_ = std::make_shared<gui::Label>(gui::Rect{0, layout::statusBarHeight() + 10, width, titleHeight});
    backupTitle_->setText(localized("NEVER_BACKUP_LABEL"));
    backupTitle_->setTextAlignment(gui::TextAlignment::Center);
    backupTitle_->setTextColor(layout::defaultRestoreTintColor());
    backupTitle_->setAdjustsFontSizeToFitWidth(true);
    // The title works as the button that opens and closes the wheel, so the label has to accept
    // touches for its tap recognizer.
    backupTitle_->setUserInteractionEnabled(true);
    backupTitle_->setAccessibilityIdentifier(std::string(kTitleId));
    auto tap = std::make_shared<gui::TapGestureRecognizer>();
    tap->addTarget(this, &BackupSessionsViewController::showOrHidePickerView);
    backupTitle_->addGestureRecognizer(tap);
    root->addSubview(backupTitle_);

    // Room for two caption lines is set aside at once, because the sliding panel's top is worked
    // out from this label's lower edge.
    const double descriptionHeight = 2 * layout::lineHeight("...", gui::TextStyle::Caption1);
    backupDescription_ = std::make_shared<gui::Label>(gui::Rect{0, backupTitle_->frame().maxY(), width, descriptionHeight});
    backupDescription_->setText("...");
    backupDescription_->setTextAlignment(gui::TextAlignment::Center);
    backupDescription_->setTextColor(gui::Color::lightGrayColor());
    backupDescription_->setNumberOfLines(2);
    root->addSubview(backupDescription_);

    const std::string summaryText = fnd::format("%@\n...", localized("LAST_BACKUP_LABEL"));
    backupSummary_ = std::make_shared<gui::Label>(
        gui::Rect{0, 0, width, 2 * layout::lineHeight(summaryText, gui::TextStyle::Caption1)});
    backupSummary_->setText(summaryText);
    backupSummary_->setTextColor(gui::Color::whiteColor());
    backupSummary_->setBackgroundColor(gui::Color::darkGrayColor());
    backupSummary_->setTextAlignment(gui::TextAlignment::Center);
    backupSummary_->setNumberOfLines(2);

    // Starts fully transparent. showOrHidePickerView reads this alpha as the closed state, so the
    // first tap on the title opens the panel.
    fadingView_ = std::make_shared<gui::View>(gui::Rect{0, backupTitle_->frame().maxY() + 5, width, height / 3});
    fadingView_->setAlpha(0);
    fadingView_->setBackgroundColor(layout::defaultBackgroundColor());
    backupSessionDatePicker_ = std::make_shared<gui::PickerView>(gui::Rect{0, 0, width, kPickerHeight});
    backupSessionDatePicker_->setDataSource(std::static_pointer_cast<gui::PickerViewDataSource>(gui::sharedFrom(this)));
    backupSessionDatePicker_->setDelegate(std::static_pointer_cast<gui::PickerViewDelegate>(gui::sharedFrom(this)));
    fadingView_->addSubview(backupSessionDatePicker_);
    // Measured in the panel's own coordinates, as the buttons are its subviews: they sit 5 above
    // its lower edge, not the screen's.
    const double buttonY = fadingView_->frame().height - layout::kButtonHeight - 5;
    deleteButton_ = makeButton("DELETE_BUTTON", 5, buttonY);
    deleteButton_->addTarget(this, &BackupSessionsViewController::askToDeleteBackupSession, gui::ControlEventTouchUpInside);
    cancelButton_ = makeButton("CANCEL_BUTTON", (width - layout::kButtonWidth) / 2, buttonY);
    cancelButton_->addTarget(this, &BackupSessionsViewController::showOrHidePickerView, gui::ControlEventTouchUpInside);
    // On a screen 320 wide the button starts at 235. A tap just closes the panel, because
    // didSelectRow took the choice when the wheel stopped.
    selectButton_ = makeButton("SELECT_BUTTON", width - 85, buttonY);
    selectButton_->addTarget(this, &BackupSessionsViewController::showOrHidePickerView, gui::ControlEventTouchUpInside);
    deleteButton_->setAccessibilityIdentifier(std::string(kDeleteButtonId));
    cancelButton_->setAccessibilityIdentifier(std::string(kCancelButtonId));
    selectButton_->setAccessibilityIdentifier(std::string(kSelectButtonId));
    for (const auto& button : {deleteButton_, cancelButton_, selectButton_}) fadingView_->addSubview(button);
    root->addSubview(fadingView_);

    // The same top that pickerPanel() hands to the animation; the two have to stay equal for the
    // panel to return to where it began. The panel's lower edge comes to height plus the status
    // bar's: with 460, 20 and a top of 90 it is 390 tall and ends at 480.
    const double slidingTop = backupDescription_->frame().maxY() + 5;
    slidingView_ = std::make_shared<gui::View>(
        gui::Rect{0, slidingTop, width, height + layout::statusBarHeight() - slidingTop});
    slidingView_->setBackgroundColor(layout::defaultBackgroundColor());
    const double panelHeight = slidingView_->frame().height;
    closeButton_ = makeButton("CLOSE_BUTTON", (width - layout::kButtonWidth) / 2, panelHeight - layout::kButtonHeight - 5);
    // When the panel changes height, the buttons keep their distance from its lower edge and the
    // table, with its flexible height, takes up the difference.
    closeButton_->setAutoresizingMask(gui::FlexibleTopMargin);
    closeButton_->addTarget(this, &BackupSessionsViewController::dismiss, gui::ControlEventTouchUpInside);
    closeButton_->setAccessibilityIdentifier(std::string(kCloseButtonId));
    // The session on show is stored again on the current storage; the address book keeps no history files.
    uploadButton_ = makeButton("UPLOAD_BUTTON", 5, closeButton_->frame().y);
    uploadButton_->setAutoresizingMask(gui::FlexibleTopMargin);
    uploadButton_->addTarget(this, &BackupSessionsViewController::proceedWithUpload, gui::ControlEventTouchUpInside);
    uploadButton_->setAccessibilityIdentifier(std::string(kUploadButtonId));
    uploadButton_->setHidden(!Supervisor::sharedSupervisor().isCloudStorage());
    // Ends 5 above the buttons, so the last row is not covered by them.
    packagesTableView_ = std::make_shared<gui::TableView>(gui::Rect{0, 0, width, closeButton_->frame().y - 5});
    packagesTableView_->setAutoresizingMask(gui::FlexibleHeight);
    packagesTableView_->setBackgroundColor(layout::defaultBackgroundColor());
    packagesTableView_->setAllowsSelection(false);
    packagesTableView_->setRowHeight(layout::rowHeight());
    packagesTableView_->setDataSource(std::static_pointer_cast<gui::TableViewDataSource>(gui::sharedFrom(this)));
    packagesTableView_->setDelegate(std::static_pointer_cast<gui::TableViewDelegate>(gui::sharedFrom(this)));
    slidingView_->addSubview(packagesTableView_);
    slidingView_->addSubview(closeButton_);
    slidingView_->addSubview(uploadButton_);
    root->addSubview(slidingView_);

    footer_ = layout::makeNotSelectableFooter();
    // Comes last because it sets fonts on the title, both captions, the close button and the
    // footer, which must all exist by then.
    applyTextStyles();
}

// Shared by setupUI and the text size observer, so a label given its font here follows the
// person's setting without being built again.
void BackupSessionsViewController::applyTextStyles() {
    backupTitle_->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
    closeButton_->titleLabel()->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
    backupDescription_->setFont(gui::Font::preferredFont(gui::TextStyle::Caption1));
    backupSummary_->setFont(gui::Font::preferredFont(gui::TextStyle::Caption1));
    footer_->setFont(gui::Font::preferredFont(gui::TextStyle::Headline));
}

// Makes an empty row: the label at its full width and the lock at the right edge. The text, the
// colour, the final width and whether the lock shows are set by viewForRow, which also handles
// reused rows.
std::shared_ptr<gui::View> BackupSessionsViewController::createPickerView() {
    const double width = layout::screenWidth();
    auto row = std::make_shared<gui::View>(gui::Rect{0, 0, width, kPickerRowHeight});
    auto label = std::make_shared<gui::Label>(gui::Rect{layout::hPadding(), 0, labelWidth(false), kPickerRowHeight});
    label->setTag(kPickerLabelTag);
    label->setFont(gui::Font::named("Helvetica", 15));
    label->setAdjustsFontSizeToFitWidth(true);
    row->addSubview(label);
    auto lock = std::make_shared<gui::ImageView>(gui::Rect{width - layout::hPadding() - kLockSize,
                                                           (kPickerRowHeight - kLockSize) / 2, kLockSize, kLockSize});
    lock->setImage(gui::Image::named(kLockImage));
    lock->setTag(kPickerLockTag);
    lock->setClipsToBounds(true);
    row->addSubview(lock);
    return row;
}

// Leaves room for the lock when it is shown. With a width of 320 and a padding of 10, a plain row
// gets 300. An encrypted one gets 300 - 28 = 272, so the label ends at 282, 6 before the lock at
// 288.
double BackupSessionsViewController::labelWidth(bool encrypted) {
    return layout::screenWidth() - 2 * layout::hPadding() - (encrypted ? kLockSize + kLockGap : 0);
}

// Copies the manager's sessions in reverse, so its last one is row 0. handleDeletedBackupSession
// counts on this order when it takes row - 1 as the newer neighbour. The picker draws from the
// copy and has to be reloaded after a refresh.
void BackupSessionsViewController::refreshListBackupSessions() {
    auto items = CydiaFileManager::sharedCydiaFileManager()->backupSessions().items();
    listBackupSessions_.assign(items.rbegin(), items.rend());
}

// Asks the manager for its current session, which can differ from the one on the wheel until
// dismiss. With no current session the answer is false.
bool BackupSessionsViewController::isCurrentSession(const BackupSession& session) const {
    const auto current = CydiaFileManager::sharedCydiaFileManager()->currentBackupSession();
    return current && current->isEqual(session);
}

// Gives "date | title", or the date alone when the title is missing or empty, so no separator is
// left hanging.
std::string BackupSessionsViewController::pickerRowText(const BackupSession& session) const {
    const std::string date = dateFormatter_.stringFromDate(session.sessionDate());
    const auto title = session.title();
    if (title && !title->empty()) return fnd::format("%@ | %@", date, *title);
    return date;
}

// Looks the chosen session up by equality, not by pointer, and takes the first row that matches.
// It calls didSelectRow itself so that the table data and labels are filled along with the wheel's
// move. When nothing matches, the table is reloaded with the data it already has.
void BackupSessionsViewController::selectActiveBackupSession() {
    if (selectedBackupSession_) {
        for (size_t row = 0; row < listBackupSessions_.size(); ++row) {
            if (listBackupSessions_[row]->isEqual(*selectedBackupSession_)) {
                backupSessionDatePicker_->selectRow(static_cast<int>(row), 0, true);
                didSelectRow(*backupSessionDatePicker_, static_cast<int>(row), 0);
                return;
            }
        }
    }
    packagesTableView_->reloadData();
}

// Without a chosen session the labels keep their text. The package count is taken from
// tableViewData_, not from the session, so that list must be replaced before this is called.
void BackupSessionsViewController::updateLabels() {
    if (!selectedBackupSession_) return;
    const auto& session = *selectedBackupSession_;
    const auto title = session.title();
    // The title and description come from a history file: one line each, cut to fit.
    backupTitle_->setText(title && !title->empty() ? backupTitle_->oneLineFitting(*title) : localized("UNTITLED_BACKUP"));
    const auto description = session.quickDescription();
    backupDescription_->setText(description && !description->empty()
                                    ? backupDescription_->oneLineFitting(*description)
                                    : fnd::format("(%@)", localized("NO_DESCRIPTION_LABEL")));

    // Groups with nothing in them are left out. 12 packages, 3 kinds of stock data and 5
    // applications give "12 …, 3 … & 5 …"; with neither of the last two, just "12 …" remains.
    std::string rest = fnd::format("%lu %@", static_cast<unsigned long>(tableViewData_.size()), localized("PACKAGES"));
    const int stockApps = selectedBackupSession_->countAppleStockApps();
    if (stockApps != 0) rest += fnd::format(", %lu %@", static_cast<unsigned long>(stockApps), localized("APPLE_APPS_DATA"));
    const auto applications = session.applications();
    if (!applications.empty()) {
        rest += fnd::format(" & %lu %@", static_cast<unsigned long>(applications.size()), localized("APPS"));
    }
    // The bold first line ends in a newline and the counts follow in a smaller font, which fills
    // the two lines the label was measured for.
    gui::AttributedString summary(
        fnd::format("%@ %@\n", localized("LAST_BACKUP_LABEL"), dateFormatter_.stringFromDate(session.sessionDate())),
        gui::Font::boldPreferredFont(gui::TextStyle::Caption1));
    summary.append(rest, gui::Font::preferredFont(gui::TextStyle::Caption2));
    backupSummary_->setAttributedText(summary);
}

// The panel's alpha is the only record of whether it is open: exactly 0 means closed, and another
// value leads to closing it.
void BackupSessionsViewController::showOrHidePickerView() {
    if (fadingView_->alpha() == 0) showPickerView();
    else hidePickView();
}

// The top is worked out from the description label on each call, with the same sum as in setupUI.
layout::PickerPanel BackupSessionsViewController::pickerPanel() const {
    return {fadingView_, slidingView_, packagesTableView_, backupTitle_, backupDescription_->frame().maxY() + 5};
}

void BackupSessionsViewController::showPickerView() { layout::animatePickerPanel(true, pickerPanel()); }

void BackupSessionsViewController::hidePickView() { layout::animatePickerPanel(false, pickerPanel()); }

// Nothing is asked without a session or while a deletion still runs. The tag lets
// clickedButtonAtIndex recognise this alert's answer.
void BackupSessionsViewController::askToDeleteBackupSession() {
    if (!selectedBackupSession_ || deletionRunning_) return;
    auto alert = gui::AlertView::create(localized("DELETE_CONFIRMATION_TITLE"), localized("DELETE_BACKUP_SESSION_MESSAGE"),
                                        std::static_pointer_cast<gui::AlertViewDelegate>(gui::sharedFrom(this)),
                                        localized("NO_BUTTON"), {localized("YES_BUTTON")});
    alert->setTag(kDeleteAlertTag);
    alert->show();
}

// Index 1 is the Yes button; No is passed as the cancel button and comes before it.
void BackupSessionsViewController::clickedButtonAtIndex(gui::AlertView& alert, int index) {
    if (alert.tag() == kDeleteAlertTag && index == 1) deleteBackupSession();
}

// The conditions are checked again because things may have changed while the question was open. On
// a cloud storage the stored file goes first, and the manager's record follows once the storage
// reports success. Without one, the record is dealt with straight away on this thread.
void BackupSessionsViewController::deleteBackupSession() {
    if (!selectedBackupSession_ || deletionRunning_) return;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (!supervisor.isCloudStorage() || !currentStorageEngine_) {
        // The address book keeps no files: the data manager rewrites the record.
        handleDeletedBackupSession();
        return;
    }
    // Stays set until the storage answers, which keeps a second deletion and an upload from
    // starting meanwhile.
    deletionRunning_ = true;
    supervisor.showActivityIndicatorViewWithMessage(
        fnd::localizedFormat("DELETING_FROM", supervisor.storageEngineName()), false, view());
    // Copied by value, so the call on the background queue does not read the controller's
    // selection.
    const fnd::Date date = selectedBackupSession_->sessionDate();
    std::weak_ptr<BackupSessionsViewController> weak = gui::sharedFrom(this);
    callStorage(fnd::globalQueue(fnd::QueuePriority::Background), currentStorageEngine_, weak,
                [date](StorageHelperProtocol& engine) { engine.deleteBackupSession(date); },
                [weak](StorageOutcome outcome, const StorageResult&) {
                    auto self = weak.lock();
                    if (!self) return;
                    self->deletionRunning_ = false;
                    // A failed deletion leaves the session where it is, on the storage and in the list.
                    if (outcome == StorageOutcome::Succeeded) self->handleDeletedBackupSession();
                    else self->handleBackupHistoryLoaded();
                },
                // A deletion that got no answer has not happened.
                true);
}

// Runs one upload at a time and none beside a deletion. The session, the storage name and the date
// are copied before leaving the main queue, so the closing message names what was sent even if the
// wheel has moved on.
void BackupSessionsViewController::proceedWithUpload() {
    if (!selectedBackupSession_ || uploadRunning_ || deletionRunning_) return;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (!supervisor.isCloudStorage()) return;
    const std::string storage = supervisor.storageEngineName();
    const std::string date = dateFormatter_.stringFromDate(selectedBackupSession_->sessionDate());
    // Captures nothing and gives the alert no delegate, so it can still report the outcome after
    // the screen is gone.
    const auto tell = [](const std::string& title, const std::string& message) {
        gui::AlertView::create(title, message, {}, std::nullopt, {localized("OK_BUTTON")})->show();
    };
    // A run waits for "BACKUP_SUCCEEDED" or "BACKUP_FAILED" of its own store: this upload's would end it.
    if (supervisor.isStorageHeldByRun()) {
        tell(localized("UPLOAD_UNAVAILABLE_TITLE"), localized("UPLOAD_UNAVAILABLE_MESSAGE"));
        return;
    }
    uploadRunning_ = true;
    supervisor.showActivityIndicatorViewWithMessage(fnd::localizedFormat("UPLOADING_TO_DROPBOX", storage), false,
                                                    view());
    std::weak_ptr<BackupSessionsViewController> weak = gui::sharedFrom(this);
    auto session = selectedBackupSession_;
    fnd::globalQueue(fnd::QueuePriority::Background).async([weak, session, storage, date, tell] {
        // Its own answer tells the outcome: the notifications it posts are a run's, heard by whoever listens.
        const bool stored = CydiaFileManager::sharedCydiaFileManager()->uploadToCloud(session).ok();
        // Back on the main queue for the interface. The overlay is taken down and the result told
        // whether or not the controller still exists; just the flag needs it.
        fnd::MainQueue::async([weak, stored, storage, date, tell] {
            auto self = weak.lock();
            Supervisor::sharedSupervisor().dismissActivityIndicatorView();
            if (self) self->uploadRunning_ = false;
            if (stored) tell(localized("UPLOAD_DONE_TITLE"), fnd::localizedFormat("UPLOAD_DONE_MESSAGE", date, storage));
            else tell(localized("UPLOAD_FAILED_TITLE"), fnd::localizedFormat("UPLOAD_FAILED_MESSAGE", date, storage));
        });
    });
}

// Ends the loading of the history and also a failed deletion. The choice goes back to the
// manager's current session. The picker is reloaded before a row is selected, so the row number
// refers to the new list. updateLabels is called once more for a session that is not in the list,
// which selectActiveBackupSession would leave undescribed.
void BackupSessionsViewController::handleBackupHistoryLoaded() {
    refreshListBackupSessions();
    selectedBackupSession_ = CydiaFileManager::sharedCydiaFileManager()->currentBackupSession();
    backupSessionDatePicker_->reloadAllComponents();
    selectActiveBackupSession();
    updateLabels();
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
}

// Removes the session from the manager's record, then moves the choice to a neighbour. If the
// record cannot be written, the list is restored from the manager and an alert says so. If no
// session remains, the screen closes.
void BackupSessionsViewController::handleDeletedBackupSession() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    backupSummary_->setText(fnd::format("- %@", localized("PACKAGES")));
    if (!CydiaFileManager::sharedCydiaFileManager()->deleteStoredBackupSession(selectedBackupSession_)) {
        // The address book's record could not be written without it: the session stays, as it is on the storage.
        const std::string date = dateFormatter_.stringFromDate(selectedBackupSession_->sessionDate());
        // This replaces selectedBackupSession_, which is why the date for the alert is read
        // beforehand.
        handleBackupHistoryLoaded();
        auto alert = gui::AlertView::create(localized("DELETE_FAILED_TITLE"),
                                            fnd::localizedFormat("DELETE_NOT_SAVED_MESSAGE", date), {},
                                            std::nullopt, {localized("OK_BUTTON")});
        alert->show();
        return;
    }
    refreshListBackupSessions();
    // Set before the empty case below, so that closing the screen from there still makes
    // viewWillDisappear flush the cache and announce the change.
    fNeedReload_ = true;
    if (listBackupSessions_.empty()) {
        // Cleared before dismiss, which would otherwise make the deleted session the current one
        // again.
        selectedBackupSession_.reset();
        supervisor.dismissActivityIndicatorView();
        dismiss();
        return;
    }
    // The picker has not been reloaded yet, so this is a row of the old list. If row 3 of five
    // went, index 2 is its newer neighbour, whose place has not shifted. If row 0 went, index 0 is
    // now the next older session. The upper bound keeps the index inside the shortened list.
    const int row = backupSessionDatePicker_->selectedRowInComponent(0);
    if (row < 0) {
        selectedBackupSession_.reset();
        tableViewData_.clear();
    } else {
        // The next newer session, or the new newest when the newest went.
        const size_t index = std::min(static_cast<size_t>(row == 0 ? 0 : row - 1), listBackupSessions_.size() - 1);
        selectedBackupSession_ = listBackupSessions_[index];
        tableViewData_ = selectedBackupSession_->getPackagesNameList();
    }
    // Reloaded before the selection, so the wheel has the shortened list when it is told which row
    // to turn to.
    backupSessionDatePicker_->reloadAllComponents();
    selectActiveBackupSession();
    updateLabels();
    supervisor.dismissActivityIndicatorView();
}

// Hands the choice to the manager, unless nothing is chosen or the same session is already
// current. Turning the wheel alone therefore changes nothing outside this screen.
void BackupSessionsViewController::dismiss() {
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    const auto current = manager->currentBackupSession();
    if (selectedBackupSession_ && (!current || !current->isEqual(*selectedBackupSession_))) {
        manager->changeCurrentBackupSessionTo(selectedBackupSession_);
    }
    dismissViewController(true);
}

int BackupSessionsViewController::numberOfRowsInComponent(gui::PickerView& picker, int component) {
    (void)picker, (void)component;
    return static_cast<int>(listBackupSessions_.size());
}

std::optional<double> BackupSessionsViewController::rowHeightForComponent(gui::PickerView& picker, int component) {
    (void)picker, (void)component;
    // Equal to the height createPickerView gives its rows; the two must change together.
    return kPickerRowHeight;
}

// A reused view still carries another row's looks, so the label's width, text and colour and the
// lock's visibility are set on each call. A row outside the list gets no view.
std::shared_ptr<gui::View> BackupSessionsViewController::viewForRow(gui::PickerView& picker, int row, int component,
                                                                   std::shared_ptr<gui::View> reusingView) {
    (void)picker, (void)component;
    if (row < 0 || static_cast<size_t>(row) >= listBackupSessions_.size()) return nullptr;
    auto rowView = reusingView ? reusingView : createPickerView();
    const auto& session = *listBackupSessions_[static_cast<size_t>(row)];
    auto label = std::dynamic_pointer_cast<gui::Label>(rowView->viewWithTag(kPickerLabelTag));
    auto lock = rowView->viewWithTag(kPickerLockTag);
    const bool encrypted = session.isEncrypted();
    gui::Rect frame = label->frame();
    frame.width = labelWidth(encrypted);
    label->setFrame(frame);
    label->setText(pickerRowText(session));
    // The tint marks the manager's current session, not the row the wheel rests on, so a person
    // can find the way back to it while browsing.
    label->setTextColor(isCurrentSession(session) ? layout::defaultTintColor() : gui::Color::blackColor());
    lock->setHidden(!encrypted);
    return rowView;
}

// Called by the picker and by selectActiveBackupSession. The package names are replaced before
// updateLabels, which counts them for the summary. A row outside the list leaves the choice as it
// was.
void BackupSessionsViewController::didSelectRow(gui::PickerView& picker, int row, int component) {
    (void)picker, (void)component;
    if (row < 0 || static_cast<size_t>(row) >= listBackupSessions_.size()) return;
    selectedBackupSession_ = listBackupSessions_[static_cast<size_t>(row)];
    tableViewData_ = selectedBackupSession_->getPackagesNameList();
    updateLabels();
    packagesTableView_->reloadData();
}

// Follows tableViewData_ directly, so a change to that list needs a reloadData for the table to
// agree with it.
int BackupSessionsViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return static_cast<int>(tableViewData_.size());
}

std::shared_ptr<gui::TableViewCell> BackupSessionsViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                       gui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kPackageCellIdentifier);
    if (!cell) cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Default, kPackageCellIdentifier);
    // Set on reused cells too, so a reload after a change of text size brings the new font to
    // them.
    cell->textLabel()->setFont(gui::Font::preferredFont(gui::TextStyle::Headline));
    cell->textLabel()->setAdjustsFontSizeToFitWidth(true);
    const auto row = static_cast<size_t>(path.row);
    // A row past the end of the names gets an empty text, which also wipes what a reused cell
    // showed before.
    cell->textLabel()->setText(row < tableViewData_.size() ? tableViewData_[row] : std::string());
    return cell;
}

std::optional<double> BackupSessionsViewController::heightForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    (void)table, (void)path;
    return layout::rowHeight();
}

std::optional<double> BackupSessionsViewController::heightForHeaderInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    // The header is the summary label itself, so its height is the two caption lines measured in
    // setupUI.
    return backupSummary_->frame().height;
}

std::optional<double> BackupSessionsViewController::heightForFooterInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return footer_->frame().height;
}

std::shared_ptr<gui::View> BackupSessionsViewController::viewForHeaderInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    // The same label is returned on each call, so updateLabels can change the header's text in
    // place.
    return backupSummary_;
}

std::shared_ptr<gui::View> BackupSessionsViewController::viewForFooterInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return footer_;
}

} // namespace tessaly
