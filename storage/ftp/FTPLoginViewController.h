#pragma once
// FTPLoginViewController: the screen on which the user keeps a list of FTP servers, adds, edits and deletes them,
// and tests one by connecting with a client of the screen's own. When the server's root folder exists (or has been
// made) the chosen server becomes the stored FTP setting; closing the screen then makes FTP the current storage and
// has the shared backend reconnect with it. This device's folder is made by the first store into it, not here: an
// empty one would stand in the way of renaming another device's backups to this device's name.
//
// Threads: every server call runs on a background queue, and the screen's own state (its client, the list, the
// chosen row, titles, the table) changes only on the main queue. An attempt works on a copy of the server chosen
// when it started, so editing the list meanwhile cannot change what it stores.
#include "storage/ftp/FTPWrapper.h"
#include "storage/ftp/FtpServerSettings.h"

#include "gui/TableView.h"
#include "gui/TextField.h"
#include "gui/ViewController.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace gui {
class Button;
class GestureRecognizer;
class Label;
class Switch;
class View;
} // namespace gui

namespace tessaly {

class FTPLoginViewController : public gui::ViewController,
                               public gui::TableViewDataSource,
                               public gui::TableViewDelegate,
                               public gui::TextFieldDelegate {
public:
    static constexpr int64_t kNoRow = std::numeric_limits<int64_t>::max();
    static constexpr double kRowHeight = 40;

    // Reads the saved servers ("FTPHosts").
    FTPLoginViewController();
    ~FTPLoginViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The form: empty for a new server, or filled from the saved server at `row` for editing.
    void showAddHostView(std::optional<int64_t> row);
    void showSavedHostsView();
    void saveHostData();
    // Leaves the form without saving, back to the list.
    void cancelForm();
    void deleteHostData();
    // Connects to the chosen server, or disconnects the screen's client when it is connected.
    void connect();
    // The Cancel button of the connecting overlay: the attempt ends, its session is aborted, and the screen, the
    // stored server and the storage stay as they were before it.
    void cancelConnecting();
    void dismiss();
    void disconnect();

    const std::vector<FtpServerSettings>& storedHostsData() const { return storedHostsData_; }
    int64_t selectedRow() const { return selectedRow_; }
    // The screen's client has an open session.
    bool isConnected() const;

    std::shared_ptr<gui::TextField> hostField() const { return host_; }
    std::shared_ptr<gui::TextField> portField() const { return port_; }
    std::shared_ptr<gui::TextField> loginField() const { return login_; }
    std::shared_ptr<gui::TextField> passwordField() const { return password_; }
    std::shared_ptr<gui::TextField> rootDirField() const { return rootDir_; }
    std::shared_ptr<gui::Switch> passiveSwitch() const { return passiveConnection_; }
    std::shared_ptr<gui::Switch> tlsSwitch() const { return useTLS_; }
    std::shared_ptr<gui::Button> connectButton() const { return connectBtn_; }
    std::shared_ptr<gui::Button> closeButton() const { return closeBtn_; }
    std::shared_ptr<gui::Button> saveButton() const { return addHostBtn_; }
    std::shared_ptr<gui::Button> cancelButton() const { return cancelHostBtn_; }
    std::shared_ptr<gui::Button> addServerButton() const { return addServerBtn_; }
    // The connecting overlay's Cancel button while an attempt runs.
    std::shared_ptr<gui::Button> stopConnectingButton() const { return stopConnectingBtn_; }
    std::shared_ptr<gui::TableView> savedHostsTable() const { return savedHostsTbl_; }
    std::shared_ptr<gui::View> addHostView() const { return addHostView_; }
    std::shared_ptr<gui::View> savedHostView() const { return savedHostView_; }

    // Table.
    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    bool canEditRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void commitEditingStyle(gui::TableView& table, gui::CellEditingStyle style, gui::IndexPath path) override;
    std::optional<double> heightForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;

    // Text fields.
    void textFieldDidBeginEditing(gui::TextField& field) override;
    void textFieldDidEndEditing(gui::TextField& field) override;
    bool textFieldShouldReturn(gui::TextField& field) override;

private:
    struct Attempt;

    void handleTap(gui::GestureRecognizer& recognizer);
    void addServer();
    // The hint of an empty list shows only while no server is saved.
    void showListState();
    void handleRowTap(gui::GestureRecognizer& recognizer);
    void adjustHomeDirectoryPath();
    void resignFields();
    // The connection chain of an attempt, on a background queue: lists the root, making it when it is missing, then
    // stores the server.
    static void runConnectionChain(const std::shared_ptr<Attempt>& attempt);
    // The end of a chain that could neither list nor make a folder: the local folder for this run, the error.
    static void failConnectionChain(const std::shared_ptr<Attempt>& attempt, const StorageFailure& failure);
    // Main queue, as an attempt ends for whatever reason: it is no longer the screen's, nor its Cancel button.
    void endAttempt(const std::shared_ptr<Attempt>& attempt);
    void displayError(const StorageFailure& failure) const;
    void setConnectTitle(bool connected);
    bool rowShowsCheckmark(size_t row) const;

    std::shared_ptr<gui::TextField> host_, port_, login_, password_, rootDir_;
    std::shared_ptr<gui::TableView> savedHostsTbl_;
    std::shared_ptr<gui::Switch> passiveConnection_;
    std::shared_ptr<gui::Switch> useTLS_;
    std::shared_ptr<gui::Button> connectBtn_, closeBtn_, addHostBtn_, cancelHostBtn_;
    std::shared_ptr<gui::View> addHostView_, savedHostView_;
    std::shared_ptr<gui::Label> savedHostsLbl_;
    std::shared_ptr<gui::Button> addServerBtn_;
    std::shared_ptr<gui::Label> noServersLbl_;
    std::shared_ptr<gui::Button> doneButton_;
    std::vector<FtpServerSettings> storedHostsData_;
    std::shared_ptr<FTPWrapper> ftpWrapper_;
    // The attempt under way, and the Cancel button on its overlay.
    std::shared_ptr<Attempt> attempt_;
    std::shared_ptr<gui::Button> stopConnectingBtn_;
    // Closed while connected: the screen's own session is ended as it goes, the connection is the backend's.
    bool closedConnected_ = false;
    int64_t selectedRow_ = 0;
    // How far the view moved up for the field being edited.
    double keyboardShift_ = 0;
};

} // namespace tessaly
