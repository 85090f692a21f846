#pragma once
// SettingsViewController: where the user picks the storage backups go to, signs in to and out of the storage
// services, erases the local folder or the address-book records and sets how many sessions the current storage
// keeps. Pushed by the main screen; while a sign-in runs it is the caller the backends present their screens over.
// Its changes reach the program through the current storage type and "RELOAD_DATA_NEEDED". Main thread only.
#include "contracts/LocalStorageEraseConfirming.h"
#include "core/StorageType.h"

#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/TableView.h"
#include "gui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class ConnectionOrientedStorageHelperProtocol;

class SettingsViewController : public gui::ViewController,
                               public gui::TableViewDataSource,
                               public gui::TableViewDelegate,
                               public gui::AlertViewDelegate,
                               public LocalStorageEraseConfirming {
public:
    enum AlertTag { kLogoutAlertTag = 1, kEraseLocalAlertTag, kDeleteABAlertTag, kKeepCountAlertTag };
    static constexpr int kStorageSection = 1;
    static constexpr int kLocalRow = 7;
    static constexpr int kAddressBookRow = 8;
    static constexpr char kOptionsPageName[] = "Options";

    // A storage row of section 1.
    struct StorageRow {
        StorageType type;
        const char* displayName;   // shown as the row's text; for the local folder and the address book a key
        const char* signInName;    // the name in the sign-in and sign-out row texts
        const char* imageName;
        const char* logoutName;    // the name in the sign-out dialog; none for the two without accounts
    };
    static const std::vector<StorageRow>& storageRows();

    // The screens that section 0 and the schedule row push; the composition root hands them in.
    using ScreenFactory = std::function<std::shared_ptr<gui::ViewController>()>;
    static void setScheduleCalendarFactory(ScreenFactory factory);
    // The view that a backend lays its own sign-in page over: the settings screen that started the sign-in, while it
    // is alive; none otherwise. The composition root hands it to the backends that ask for a host view.
    static std::shared_ptr<gui::View> signInHostView();

    SettingsViewController() = default;
    // Lets go of every backend but the current storage's.
    ~SettingsViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // What the Dropbox backend is told to run after its sign-in.
    void dropboxEnabled();
    void dropboxDisabled();
    void confirmEraseLocalStorage() override;
    void confirmCloudLogout(const std::string& serviceName);
    void deleteABEntry();
    void saveChanges();
    bool isDropboxConnectMode() const { return fDropboxConnectMode_; }

    int numberOfSectionsInTableView(gui::TableView& table) override;
    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    std::optional<double> heightForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void accessoryButtonTappedForRowWithIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void clickedButtonAtIndex(gui::AlertView& alert, int index) override;

    std::shared_ptr<gui::TableView> dataTableView() const { return dataTableView_; }
    // The keep-count typed into the dialog; none when it is refused.
    static std::optional<int32_t> parseKeepCount(const std::string& entry);

private:
    void reload();
    // Whether the row is the current storage's and shows its detail (the folder's path, the account) under its title.
    static bool hasDetailLine(gui::IndexPath path);
    static void fillCell(gui::TableViewCell& cell, gui::IndexPath path);
    void showKeepCountDialog();
    void applyKeepCount(const std::string& entry);
    void tapServiceRow(const StorageRow& row);
    void tapDropboxRow();
    void tapSugarSyncRow();
    void tapLocalRow();
    void tapAddressBookRow();
    static std::shared_ptr<ConnectionOrientedStorageHelperProtocol> account(StorageType type);
    static std::shared_ptr<ConnectionOrientedStorageHelperProtocol> createAccount(StorageType type);
    static bool isSignedIn(StorageType type);
    static bool isCurrent(StorageType type);
    void registerAsCaller(ConnectionOrientedStorageHelperProtocol& backend);

    std::shared_ptr<gui::TableView> dataTableView_;
    bool fShouldDismiss_ = false;
    bool fDropboxConnectMode_ = false;
    std::vector<fnd::NotificationCenter::Token> observers_;
};

} // namespace tessaly
