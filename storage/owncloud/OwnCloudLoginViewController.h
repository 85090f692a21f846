#pragma once
// OwnCloudLoginViewController: the modal screen on which the user keeps a list of ownCloud servers (address, user
// name, password, root directory), adds, edits and deletes them, and connects to one. Connecting lists the root
// directory and this device's folder below it, creates either when the server answers that it is missing, and
// then stores the server as the one the backend uses. Plain http is used only after the user chose it on a
// warning (loopback addresses excepted). Passwords live in the keychain and are typed into a secure field.
#include "gui/ViewController.h"
#include "storage/owncloud/OwnCloudWrapper.h"

#include "fnd/values/Value.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gui {
class Button;
class Label;
class TableView;
class TextField;
class View;
} // namespace gui

namespace tessaly {

class OwnCloudWrapper;
class OwnCloudHostsDataSource;
class OwnCloudFormFields;

// One saved server.
struct OwnCloudServer {
    std::string host;
    std::string login;
    std::string password;
    std::string rootDir;
    bool allowsPlainHttp = false;

    fnd::Value toValue() const;
    static std::optional<OwnCloudServer> fromValue(const fnd::Value& value);
};

namespace sign_in_form {
class ConnectAttempt;
} // namespace sign_in_form

class OwnCloudLoginViewController : public gui::ViewController {
public:
    static constexpr int64_t kNoRow = std::numeric_limits<int64_t>::max();

    static std::shared_ptr<OwnCloudLoginViewController> create();
    // The saved servers, sorted by address with case ignored.
    static std::vector<OwnCloudServer> storedHosts();
    static void storeHosts(const std::vector<OwnCloudServer>& hosts);
    // Whether a server address would send the password in the clear.
    static bool isPlainHttpElsewhere(const std::string& host);

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The controls, for the display and the tests.
    std::shared_ptr<gui::TextField> hostField() const { return host_; }
    std::shared_ptr<gui::TextField> loginField() const { return login_; }
    std::shared_ptr<gui::TextField> passwordField() const { return password_; }
    std::shared_ptr<gui::TextField> rootDirField() const { return rootDir_; }
    std::shared_ptr<gui::TableView> savedHostsTable() const { return savedHostsTbl_; }
    std::shared_ptr<gui::Button> connectButton() const { return connectBtn_; }
    std::shared_ptr<gui::Button> closeButton() const { return closeBtn_; }
    std::shared_ptr<gui::Button> addHostButton() const { return addHostBtn_; }
    std::shared_ptr<gui::Button> newHostButton() const { return newHostBtn_; }
    std::shared_ptr<gui::Button> cancelFormButton() const { return cancelHostBtn_; }
    std::shared_ptr<gui::View> addHostView() const { return addHostView_; }
    const std::vector<OwnCloudServer>& hosts() const { return storedHostsData_; }
    int64_t selectedRow() const { return selectedRow_; }
    bool isSignedIn() const;
    // The address the screen's client is connected to.
    std::optional<std::string> connectedHost() const;
    // Whether the screen's client is connected to that saved server (its address, user name and folder).
    bool isConnectedTo(const OwnCloudServer& server) const;

    // The screen's actions (buttons, rows and fields lead here).
    void showAddHostView(std::optional<int64_t> row);
    void showSavedHostsView();
    void saveHostData();
    // Leaves the form without saving: the list comes back as it was.
    void cancelForm();
    void deleteHostData();
    void selectRow(int64_t row);
    void connect();
    // The Cancel button of the connecting overlay: the attempt ends, its request is stopped, and the screen, the
    // stored server and the storage stay as they were before it.
    void cancelConnecting();
    void dismiss();
    // The connecting overlay's Cancel button while an attempt runs.
    std::shared_ptr<gui::Button> stopConnectingButton() const { return stopConnectingBtn_; }

    // The fields' delegate leads here: editing disconnects and lifts the screen above the keyboard, Return (or
    // Done) connects, leaving the root directory corrects it.
    void fieldDidBeginEditing(gui::TextField& field);
    void fieldDidEndEditing(gui::TextField& field);
    void fieldReturned(gui::TextField& field);

private:
    void sortHostData();
    void reloadTable();
    void disconnect();
    void displayError();
    // What the person reads of a failed connection to the server: what went wrong and what to do.
    std::optional<std::string> failureExplanation() const;
    void finishConnecting(bool connected);
    // As an attempt ends for whatever reason: it is no longer the screen's, nor its Cancel button.
    void endAttempt();
    void showButtons(bool shown);
    void saveServer(OwnCloudServer server);

    std::shared_ptr<gui::TextField> host_;
    std::shared_ptr<gui::TextField> login_;
    std::shared_ptr<gui::TextField> password_;
    std::shared_ptr<gui::TextField> rootDir_;
    std::shared_ptr<gui::TableView> savedHostsTbl_;
    std::shared_ptr<gui::Button> connectBtn_;
    std::shared_ptr<gui::Button> closeBtn_;
    std::shared_ptr<gui::Button> addHostBtn_;
    std::shared_ptr<gui::Button> cancelHostBtn_;
    std::shared_ptr<gui::Button> newHostBtn_;
    std::shared_ptr<gui::View> addHostView_;
    std::shared_ptr<gui::View> savedHostView_;
    std::shared_ptr<gui::Label> titleLbl_;
    std::shared_ptr<gui::Label> savedHostsLbl_;
    std::shared_ptr<OwnCloudHostsDataSource> dataSource_;
    std::shared_ptr<OwnCloudFormFields> fieldsDelegate_;
    // How far the screen moved up for the field being edited.
    double keyboardShift_ = 0;
    // Return in the form: the server is saved, then connected to.
    bool connectAfterSave_ = false;
    std::vector<OwnCloudServer> storedHostsData_;
    std::shared_ptr<OwnCloudWrapper> wrapper_;
    // Why the last connection attempt's request failed (main queue), for failureExplanation().
    std::optional<OwnCloudRequestFailure> connectFailure_;
    // The saved server the screen's client connects to.
    std::optional<OwnCloudServer> connectedServer_;
    // The attempt under way, and the Cancel button on its overlay.
    std::shared_ptr<sign_in_form::ConnectAttempt> attempt_;
    std::shared_ptr<gui::Button> stopConnectingBtn_;
    int64_t selectedRow_ = 0;
    bool editing_ = false;
};

} // namespace tessaly
