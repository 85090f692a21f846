#pragma once
// AvailableDeviceBackupController: every device that has backups on the current storage (the device folders of a
// file storage, the backup records of the address book), the backup dates of the chosen one, renaming and deleting a
// device's backups, and, on closing, taking over another device's backups under this device's name. Presented
// modally by the main screen; a new screen for every opening.
//
// Screen work runs on the main queue. A file storage's operations block, so they go to the screen's own serial
// queue, one at a time; each answer comes back to the main queue once, tagged with the entry it was asked for, and
// an answer about an entry no longer on show is dropped. The address book is asked on the main queue.
#include "ui/selection/HistoryScreenPanels.h"

#include "gui/AlertView.h"
#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/NoticeBar.h"
#include "gui/PickerView.h"
#include "gui/TableView.h"
#include "gui/ViewController.h"

#include "fnd/text/DateFormatter.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Queue.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class StorageHelperProtocol;
struct StorageResult;
enum class StorageOutcome;

class AvailableDeviceBackupController : public gui::ViewController,
                                        public gui::PickerViewDataSource,
                                        public gui::PickerViewDelegate,
                                        public gui::TableViewDataSource,
                                        public gui::TableViewDelegate,
                                        public gui::AlertViewDelegate {
public:
    enum AlertTag {
        kNoDeviceAlertTag = 1,
        kDeleteAlertTag,
        kRenameAlertTag,
        // The rename's confirmation: what it does to the list of the phone whose backups they were.
        kRenameConfirmAlertTag,
        // A take-over this storage cannot make, with the way that works offered.
        kUnavailableAlertTag,
        // A take-over that did not happen; its OK closes the screen.
        kTakeOverFailedAlertTag,
    };
    static constexpr char kDateCellIdentifier[] = "Cell";
    // Stable identities of the controls, for the display and its tests.
    static constexpr char kRenameButtonId[] = "devices.rename";
    static constexpr char kDeleteButtonId[] = "devices.delete";
    static constexpr char kSelectButtonId[] = "devices.select";
    static constexpr char kCloseButtonId[] = "devices.close";
    static constexpr char kDeviceLabelId[] = "devices.device";

    AvailableDeviceBackupController();
    ~AvailableDeviceBackupController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() const override { return false; }

    void showOrHidePickerView();
    void loadDetailBackupForDeviceId(const std::string& entry);
    void handleDetailLoaded(const StorageResult& result);
    void handleDetailLoadFailed();
    void handleAvailableDeviceBackupsSucceeded();
    void handleAvailableDeviceBackupsFailed();
    bool isCurrentDeviceBackupExistsAlready() const;
    void confirmDeleteSelectedDeviceBackup();
    void confirmRenameSelectedDeviceBackup();
    void dismiss();

    // The entry of this device: its name on a file storage, its record's first name on the address book.
    std::string currentDeviceEntry() const;
    // The entry as a person knows it: the device's name (an address-book record's own name, not its identifier).
    std::string shownName(const std::string& entry) const;
    bool isCurrentDeviceEntry(const std::string& entry) const;
    // A new name for a device's backups: trimmed, one plain path component; none when it is not one.
    static std::optional<std::string> validDeviceName(const std::string& text);
    // The formatted dates of an address-book note, in its order.
    std::vector<std::string> retrieveBackupDateFromABRecordNote(const std::optional<std::string>& note) const;

    // Picker.
    int numberOfRowsInComponent(gui::PickerView& picker, int component) override;
    std::shared_ptr<gui::View> viewForRow(gui::PickerView& picker, int row, int component,
                                          std::shared_ptr<gui::View> reusingView) override;
    void didSelectRow(gui::PickerView& picker, int row, int component) override;
    std::optional<double> rowHeightForComponent(gui::PickerView& picker, int component) override;
    // Table.
    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    std::optional<double> heightForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    std::optional<double> heightForHeaderInSection(gui::TableView& table, int section) override;
    std::optional<double> heightForFooterInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::View> viewForHeaderInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::View> viewForFooterInSection(gui::TableView& table, int section) override;
    // Alerts.
    void clickedButtonAtIndex(gui::AlertView& alert, int index) override;

    // What the screen shows, for tests and the display.
    const std::vector<std::string>& deviceEntries() const { return entries_; }
    const std::vector<std::string>& backupDates() const { return backupDates_; }
    const std::optional<std::string>& selectedDeviceBackup() const { return selectedDeviceBackup_; }
    bool needsReload() const { return fNeedReload_; }
    // Storage work sent and not answered on the main queue yet.
    bool hasPendingStorageWork() const { return pendingStorageWork_ > 0; }
    bool currentDeviceHasBackupSessions() const { return fCurrentDeviceHasBackupSessions_; }
    std::shared_ptr<gui::Label> deviceIdLabel() const { return deviceIdLabel_; }
    std::shared_ptr<gui::PickerView> deviceBackupPickerView() const { return deviceBackupPickerView_; }
    std::shared_ptr<gui::TableView> backupDateTableView() const { return backupDateTableView_; }
    std::shared_ptr<gui::View> fadingView() const { return fadingView_; }
    std::shared_ptr<gui::Button> renameButton() const { return renameButton_; }
    std::shared_ptr<gui::Button> deleteButton() const { return deleteButton_; }
    std::shared_ptr<gui::Button> selectButton() const { return selectButton_; }
    std::shared_ptr<gui::Button> closeButton() const { return closeButton_; }
    std::shared_ptr<gui::NoticeBar> noticeBar() const { return noticeBar_; }

private:
    void setupUI();
    void applyTextStyles();
    std::shared_ptr<gui::View> createPickerView();
    void createPickerData();
    void showPickerView();
    void hidePickView();
    history_layout::PickerPanel pickerPanel() const;
    // The storage's list is asked for; its answer (selector, notification or the call's return) is taken once.
    void requestDeviceList();
    void deviceListAnswered(bool succeeded);
    // After a deletion or a renaming: the list again, as on opening.
    void loadAvailableDeviceBackups();
    // The next list lands on `renamed` when it lists it.
    void landNextListOn(std::optional<std::string> renamed);
    // The row of the entry a new list shows: the renamed one, else this device's, else the first.
    size_t rowToShow();
    void deleteSelectedDeviceBackup();
    // Checks the new name, then asks for the confirmation; the rename itself follows the confirmation.
    void renameSelectedDeviceBackup(const std::string& text);
    void performRename(const std::string& newName);
    // Whether closing waits (a copy runs, or an alert asks how to go on).
    bool useSelectedDeviceBackup();
    void displayDuplicateNotAllowed();
    void finishDismissal();
    void showAlert(int tag, const std::string& title, const std::string& message);
    void hideNoticeBar(bool animated);
    std::optional<std::string> entryOfSelectedRow() const;
    // Whether an entry has that name in any letter case.
    bool hasEntryNamed(const std::string& name) const;
    // The listed entry of that name in any letter case.
    std::optional<std::string> entryNamed(const std::string& name) const;
    // The rename itself on a file storage, once the new name is free.
    void moveSelectedDeviceBackup(const std::string& oldName, const std::string& newName);
    bool isAddressBook() const { return addressBook_; }
    // A storage operation on the screen's queue; `onMain` runs on the main queue while the screen lives.
    // Address-book work on the screen's queue, then `onMain` on the main queue while the screen lives.
    void onStorageQueue(std::function<void()> work, std::function<void(AvailableDeviceBackupController& self)> onMain);
    void callFileStorage(std::function<void(StorageHelperProtocol& engine)> operation,
                         std::function<void(AvailableDeviceBackupController& self, StorageOutcome outcome,
                                            const StorageResult& result)> onMain);
    std::shared_ptr<gui::Button> makeButton(const std::string& key, const char* identity, double x, double y);

    bool fNeedReload_ = false;
    bool fCurrentDeviceHasBackupSessions_ = false;
    bool addressBook_ = false;
    // A device list was asked for and has not been answered yet.
    bool awaitingDeviceList_ = false;
    bool observingDeviceData_ = false;
    // An operation (deletion, renaming, copy) runs: the buttons that start another do nothing meanwhile.
    bool operationRunning_ = false;
    bool dismissing_ = false;
    int pendingStorageWork_ = 0;
    std::shared_ptr<StorageHelperProtocol> currentStorageEngine_;
    std::shared_ptr<fnd::SerialQueue> storageQueue_;
    std::optional<std::string> selectedDeviceBackup_;
    // After a renaming the new list shows the renamed entry.
    std::optional<std::string> renamedEntry_;
    // The entry whose dates are asked for or on show; answers about another entry are dropped.
    std::optional<std::string> shownEntry_;
    std::vector<std::string> entries_;
    // Address-book entries are records named by the device's identifier; the device's own name is the record's.
    std::map<std::string, std::string> recordNames_;
    // The new name a rename waits to be confirmed for.
    std::optional<std::string> pendingRename_;
    std::vector<std::string> backupDates_;
    fnd::DateFormatter dateFormatter_;

    std::shared_ptr<gui::Label> deviceIdTitle_;
    std::shared_ptr<gui::Label> deviceIdLabel_;
    std::shared_ptr<gui::View> fadingView_;
    std::shared_ptr<gui::View> slidingView_;
    std::shared_ptr<gui::PickerView> deviceBackupPickerView_;
    std::shared_ptr<gui::TableView> backupDateTableView_;
    std::shared_ptr<gui::Label> header_;
    std::shared_ptr<gui::Label> footer_;
    std::shared_ptr<gui::Button> renameButton_;
    std::shared_ptr<gui::Button> deleteButton_;
    std::shared_ptr<gui::Button> selectButton_;
    std::shared_ptr<gui::Button> closeButton_;
    std::shared_ptr<gui::NoticeBar> noticeBar_;
    std::vector<fnd::NotificationCenter::Token> observers_;
};

} // namespace tessaly
