#pragma once
// BackupSessionsViewController: this device's backup sessions on the current storage. It completes the data
// manager's session list from the storage on opening, shows what the chosen session holds, deletes a session and,
// on closing, makes the chosen session the one a restore uses. Presented modally by the main screen; a new screen
// for every opening. Everything here runs on the main queue; storage calls go to a background queue.
#include "ui/selection/HistoryScreenPanels.h"

#include "gui/AlertView.h"
#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/PickerView.h"
#include "gui/TableView.h"
#include "gui/ViewController.h"

#include "fnd/text/DateFormatter.h"
#include "fnd/threads/NotificationCenter.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaly {

class BackupSession;
class StorageHelperProtocol;

class BackupSessionsViewController : public gui::ViewController,
                                     public gui::PickerViewDataSource,
                                     public gui::PickerViewDelegate,
                                     public gui::TableViewDataSource,
                                     public gui::TableViewDelegate,
                                     public gui::AlertViewDelegate {
public:
    static constexpr int kDeleteAlertTag = 1;
    static constexpr char kPackageCellIdentifier[] = "Cell";
    static constexpr char kLockImage[] = "Lock";
    // Stable identities of the controls, for the display and its tests (a tap on the title shows the picker).
    static constexpr char kTitleId[] = "history.title";
    static constexpr char kDeleteButtonId[] = "history.delete";
    static constexpr char kCancelButtonId[] = "history.cancel";
    static constexpr char kSelectButtonId[] = "history.select";
    static constexpr char kCloseButtonId[] = "history.close";
    static constexpr char kUploadButtonId[] = "history.upload";

    BackupSessionsViewController();
    ~BackupSessionsViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() const override { return false; }

    void updateLabels();
    void refreshListBackupSessions();
    void selectActiveBackupSession();
    void showOrHidePickerView();
    void askToDeleteBackupSession();
    void handleBackupHistoryLoaded();
    void handleDeletedBackupSession();
    // Stores the history file of the session on show on the current storage again (not its data), off the main
    // thread, and says how that ended. Refused while a backup or restore runs: the upload ends with the same
    // notifications that a backup's storing waits for.
    void proceedWithUpload();
    void dismiss();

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
    const std::vector<std::shared_ptr<BackupSession>>& listBackupSessions() const { return listBackupSessions_; }
    std::shared_ptr<BackupSession> selectedBackupSession() const { return selectedBackupSession_; }
    const std::vector<std::string>& tableViewData() const { return tableViewData_; }
    bool needsReload() const { return fNeedReload_; }
    std::shared_ptr<gui::Label> backupTitle() const { return backupTitle_; }
    std::shared_ptr<gui::Label> backupDescription() const { return backupDescription_; }
    std::shared_ptr<gui::Label> backupSummary() const { return backupSummary_; }
    std::shared_ptr<gui::PickerView> backupSessionDatePicker() const { return backupSessionDatePicker_; }
    std::shared_ptr<gui::View> fadingView() const { return fadingView_; }
    std::shared_ptr<gui::TableView> packagesTableView() const { return packagesTableView_; }
    std::shared_ptr<gui::Button> closeButton() const { return closeButton_; }
    std::shared_ptr<gui::Button> deleteButton() const { return deleteButton_; }
    std::shared_ptr<gui::Button> selectButton() const { return selectButton_; }
    std::shared_ptr<gui::Button> uploadButton() const { return uploadButton_; }
    bool isUploading() const { return uploadRunning_; }

private:
    void setupUI();
    std::shared_ptr<gui::View> createPickerView();
    // The width of a row's text: the row less its margins, and less the lock of an encrypted session.
    static double labelWidth(bool encrypted);
    void showPickerView();
    void hidePickView();
    history_layout::PickerPanel pickerPanel() const;
    void applyTextStyles();
    void deleteBackupSession();
    // The storage answered the history read (its notification, or the call's return): runs the handler once.
    void historyReadEnded();
    std::string pickerRowText(const BackupSession& session) const;
    bool isCurrentSession(const BackupSession& session) const;
    std::shared_ptr<gui::Button> makeButton(const std::string& key, double x, double y);

    bool fNeedReload_ = false;
    bool historyHandled_ = false;
    bool deletionRunning_ = false;
    bool uploadRunning_ = false;
    fnd::DateFormatter dateFormatter_;
    std::vector<std::string> tableViewData_;
    std::shared_ptr<BackupSession> selectedBackupSession_;
    std::shared_ptr<StorageHelperProtocol> currentStorageEngine_;
    std::vector<std::shared_ptr<BackupSession>> listBackupSessions_;

    std::shared_ptr<gui::Label> backupTitle_;
    std::shared_ptr<gui::Label> backupDescription_;
    std::shared_ptr<gui::Label> backupSummary_;
    std::shared_ptr<gui::Label> footer_;
    std::shared_ptr<gui::PickerView> backupSessionDatePicker_;
    std::shared_ptr<gui::View> fadingView_;
    std::shared_ptr<gui::View> slidingView_;
    std::shared_ptr<gui::TableView> packagesTableView_;
    std::shared_ptr<gui::Button> closeButton_;
    std::shared_ptr<gui::Button> deleteButton_;
    std::shared_ptr<gui::Button> cancelButton_;
    std::shared_ptr<gui::Button> selectButton_;
    std::shared_ptr<gui::Button> uploadButton_;
    std::vector<fnd::NotificationCenter::Token> observers_;
};

} // namespace tessaly
