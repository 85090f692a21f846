// The Dropbox backend: creation, the session and its sign-in, the account load and the folders it sets up.
#include "storage/dropbox/DropboxHelper.h"

#include "storage/DeviceFolderName.h"
#include "storage/CloudBackendSupport.h"

#include "contracts/BackupHistoryReceiver.h"
#include "storage/AbstractStorageWrapper.h"
#include "core/MyReachability.h"
#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Queue.h"
#include "net/UrlEncoding.h"
#include "storage/dropbox/DropboxHelperUpload.h"
#include "storage/StorageLayout.h"
#include "storage/web/WebTexts.h"

#include <algorithm>
#include <cctype>

namespace tessaly {

namespace {

constexpr char kSettingDefaultRoot[] = "Setting default root directory...";
constexpr char kSessionCreated[] = "Dropbox session created!";
constexpr char kSessionExisted[] = "Dropbox session already exists!";
constexpr char kLinkedUsersFormat[] = "userIds: %@";
constexpr char kDisconnected[] = "Disconnected!";
constexpr char kSessionErrorKey[] = "DROPBOX_SESSION_ERROR";
constexpr char kBadKeyKey[] = "DROPBOX_BAD_KEY_ERROR_MESSAGE";
constexpr char kBadSecretKey[] = "DROPBOX_BAD_SECRET_ERROR_MESSAGE";
constexpr char kOkButtonKey[] = "OK_BUTTON";
constexpr char kMainDirectoryFormat[] = "mainDirectory: %@";
constexpr char kDeviceBackupsFormat[] = "availableDeviceBackups: %@";
constexpr char kBothExistFormat[] = "Data directories <%@> & <%@> BOTH exists. Can't migrate";
constexpr char kLoadingDataFormat[] = "Loading data for <%@> @ %@";
constexpr char kExistingFilesFormat[] = "%lu existingFiles: %@";
constexpr char kHistoryUnlistedFormat[] = "The history files of <%@> could not be listed";
constexpr char kQuotaFormat[] = "%lld\t%lld\t%lld";
bool isAlphanumeric(const std::string& text) {
    // The character is taken as unsigned char because std::isalnum is undefined for negative
    // values, which a plain char may hold for bytes outside ASCII.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string joined(const std::vector<std::string>& names) {
    std::string text = "(";
    // A length above 1 means that a name already follows the opening bracket, so a comma goes
    // first: "a" and "b" give "(a, b)", and no names give "()".
    for (const std::string& name : names) text += (text.size() > 1 ? ", " : "") + name;
    return text + ")";
}

} // namespace

std::string DropboxAccountInfo::description() const { return fnd::format(kQuotaFormat, normal, shared, quota); }

std::shared_ptr<DropboxHelper> sharedDropboxHelper() { return SharedBackend<DropboxHelper>::get(); }

std::shared_ptr<DropboxHelper> DropboxHelper::createDropboxHelper() {
    auto helper = std::make_shared<DropboxHelper>(Private{});
    (void)createSharedBackend(helper, "DropboxHelper");
    // Runs after construction, not in the constructor: it may start an account load, which uses
    // weak_from_this(), and that is empty until a shared_ptr owns the object.
    helper->setupDropboxSession();
    return helper;
}

void DropboxHelper::unlink() {
    DropboxSession::createSharedSession().first->unlinkAll();
    FND_LOG(kUnlinkedText);
}

std::string DropboxHelper::apiEndpoint() { return DropboxSession::address(kDropboxApiHostKey); }

std::string DropboxHelper::contentEndpoint() { return DropboxSession::address(kDropboxContentHostKey); }

DropboxHelper::DropboxHelper(Private) {
    auto stored = Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kDropboxStoragePath);
    std::string main = stored.value_or("");
    if (main.empty()) {
        FND_LOG(kSettingDefaultRoot);
        main = kStorageRootFolderName;
    }
    // The text cannot be empty here, so front() is valid. A stored "Backups" becomes "/Backups",
    // and this device's folder lies one level below it.
    if (main.front() != '/') main = "/" + main;
    mainDirectory_ = main;
    rootDirectory_ = main + "/" + deviceFolderName(Supervisor::sharedSupervisor().deviceName());
}

DropboxHelper::~DropboxHelper() = default;

std::string DropboxHelper::mainDirectory() const {
    std::lock_guard guard(fieldLock_);
    return mainDirectory_;
}

// Answers with a copy made under the lock, because flushCache() and the folder set-up replace the
// path while other threads may be reading it.
std::string DropboxHelper::rootDirectory() const {
    std::lock_guard guard(fieldLock_);
    return rootDirectory_;
}

std::optional<DropboxAccountInfo> DropboxHelper::accountInfos() const {
    std::lock_guard guard(fieldLock_);
    return accountInfos_;
}

void DropboxHelper::setupDropboxSession() {
    auto session = DropboxSession::createSharedSession();
    // Kept in a variable because it also picks the alert's text: a bad key is reported first, and
    // the secret is checked only when the key is good, so at most one alert is shown.
    const bool badKey = !isAlphanumeric(session.first->appKey());
    if (badKey || !isAlphanumeric(session.first->appSecret())) {
        showStorageAlert(fnd::localizedString(kSessionErrorKey), fnd::localizedString(badKey ? kBadKeyKey : kBadSecretKey));
        return;
    }
    FND_LOG(session.second ? kSessionCreated : kSessionExisted);
    const auto user = session.first->linkedUser();
    FND_LOG(fnd::format(kLinkedUsersFormat, user ? "(" + user->userId + ")" : std::string("()")));
    // Without a linked user the backend stays without a header and an upload client until
    // loginControllerDidLogin() adopts one.
    if (!user) return;
    // The user is adopted even without a network, so that the header and the client are there for
    // later operations; only the account load depends on the connection.
    adoptLinkedUser();
    if (MyReachability::isConnectedToNetwork()) loadAccountInfosInBackground();
}

void DropboxHelper::adoptLinkedUser() {
    auto session = DropboxSession::sharedSession();
    const auto user = session ? session->linkedUser() : std::nullopt;
    if (!user) return;
    const std::string header = session->authorizationHeader(*user);
    // The client is built and given its chunk size before the lock is taken. Header and client are
    // then stored under one guard, so a reader holding the lock finds both from the same user.
    auto client = std::make_shared<DropboxUploadClient>(contentEndpoint(), header);
    client->setChunkSize(chunkSize_);
    std::lock_guard guard(fieldLock_);
    authToken_ = header;
    restClient_ = std::move(client);
}

// Sets the size in two places: the atomic is for clients that adoptLinkedUser() makes later, the
// call below for the one in use.
void DropboxHelper::setChunkSizeForTesting(uint64_t bytes) {
    chunkSize_ = bytes;
    std::lock_guard guard(fieldLock_);
    if (restClient_) restClient_->setChunkSize(bytes);
}

void DropboxHelper::loadAccountInfosInBackground(std::function<void()> then) {
    // A queued load does not keep the backend alive: if the backend is gone when its turn comes,
    // neither the load nor `then` runs.
    std::weak_ptr<DropboxHelper> weak = weak_from_this();
    accountLoads_.dispatch([weak, then = std::move(then)] {
        auto self = weak.lock();
        if (!self) return;
        // An operation of its own: serialised with the callers' operations.
        self->runOperation([&] { self->loadAccountInfos(); });
        // Runs on the worker thread after the operation has ended, and also when the load failed,
        // since its result is not looked at. A caller that needs the main thread must go there
        // itself, as loginControllerDidLogin() does.
        if (then) then();
    });
}

void DropboxHelper::waitForAccountLoads() const { accountLoads_.waitUntilIdle(); }

void DropboxHelper::connect() {
    auto session = DropboxSession::createSharedSession().first;
    if (!session->isLinked()) session->link();
}

void DropboxHelper::disconnect() {
    auto session = DropboxSession::sharedSession();
    if (session && session->isLinked()) session->unlinkAll();
    {
        // The fields are cleared even when there was no linked session, so no header, client or
        // account figures outlast a disconnect.
        std::lock_guard guard(fieldLock_);
        authToken_.reset();
        restClient_.reset();
        accountInfos_.reset();
    }
    FND_LOG(kDisconnected);
}

// False without a network even when an account is linked, so flushCache() starts no account load
// while offline.
bool DropboxHelper::isLoggedIn() const {
    auto session = DropboxSession::sharedSession();
    return MyReachability::isConnectedToNetwork() && session && session->isLinked();
}

std::string DropboxHelper::accountName() const {
    std::lock_guard guard(fieldLock_);
    return accountInfos_ ? accountInfos_->displayName : std::string();
}

void DropboxHelper::loginControllerDidLogin() {
    auto session = DropboxSession::sharedSession();
    if (!session || !session->isLinked()) return;
    adoptLinkedUser();
    // The screen's registration is the main thread's: its answer goes back there once the account is loaded.
    std::weak_ptr<DropboxHelper> weak = weak_from_this();
    loadAccountInfosInBackground([weak] {
        fnd::MainQueue::async([weak] {
            if (auto self = weak.lock()) self->performSuccessSelector();
        });
    });
}

void DropboxHelper::loginControllerDidCancel() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Backing out while Dropbox is the chosen storage would leave it chosen without the sign-in,
    // so the storage falls back to local. It has to be set before it is persisted, or the old
    // choice would be stored.
    if (supervisor.isStorageDropbox()) {
        supervisor.setStorageToLocal();
        supervisor.persistStorageType();
    } else {
        supervisor.resetStorageToDefault();
    }
    performFailureSelector(canceledStorageFailure());
}

void DropboxHelper::resetAll() { unlink(); }

bool DropboxHelper::hasBackupSession(fnd::Date sessionDate) const {
    const auto files = existingFiles();
    // No list is not the same as an empty one: after flushCache() the history counts as unlisted,
    // and the answer is false without asking the service.
    if (!files) return false;
    return std::find(files->begin(), files->end(), historyFileName(sessionDate)) != files->end();
}

double DropboxHelper::freeSpace() const {
    accountLoads_.waitUntilIdleOffMainThread();
    return freeSpace_;
}

void DropboxHelper::refreshFreeSpace() { loadAccountInfosInBackground(); }

void DropboxHelper::flushCache() {
    {
        std::lock_guard guard(fieldLock_);
        // Only the device part is built anew, from the phone's present name; the main folder stays
        // as the constructor set it.
        rootDirectory_ = mainDirectory_ + "/" + deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    }
    setAvailableDeviceBackups({});
    // The history is listed again by the next load of the newest session.
    setExistingFiles(std::nullopt);
    setSuccessSelector({}, {}, {});
    if (isLoggedIn()) loadAccountInfosInBackground();
}

void DropboxHelper::setupInitialStorageStructure() {
    (void)listDeviceFolders();
    // Must follow the listing, because it searches the list that the listing has just stored. When
    // the listing failed that list is empty, so nothing is renamed.
    migrateUDIDToDeviceName();
    {
        std::lock_guard guard(fieldLock_);
        rootDirectory_ = mainDirectory_ + "/" + deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    }
    // This device's folder is not made here: the service makes it with the first folder or file stored in it.
}

// On a failure the device list is still replaced, by an empty one, and the notification still goes
// out, so observers hear of the end either way; only then is the failure handed back.
// listHistoryFiles() differs: it keeps its earlier list.
DropboxHelper::Outcome<void> DropboxHelper::listDeviceFolders() {
    const std::string main = mainDirectory();
    FND_LOG(fnd::format(kMainDirectoryFormat, main));
    std::vector<std::string> devices;
    const auto entries = loadMetadataFromPath(main);
    if (entries.ok()) {
        for (const fnd::Value& entry : entries.value()) {
            // Each entry carries its whole path, so the name is cut from the end: "/Tessaly/Phone"
            // gives "Phone".
            const std::string name = fnd::lastPathComponent(entry["path"].asString());
            // A name from the service joins our paths only as one plain component; the list holds the phones' names.
            if (entry["is_dir"].asBool() && dev::isPlainPathComponent(name)) {
                devices.push_back(deviceNameOfFolder(name));
            }
        }
    }
    FND_LOG(fnd::format(kDeviceBackupsFormat, joined(devices)));
    setAvailableDeviceBackups(std::move(devices));
    // Posted through the main queue, after the list is stored, so observers run on the main thread
    // and can read the new list.
    fnd::MainQueue::async([] { fnd::NotificationCenter::shared().post(kAllDeviceDataAvailableNotification); });
    if (!entries.ok()) return fnd::failure(entries.error());
    return {};
}

// Renames the folder named after the device's identifier to the one named after the phone. It
// relies on the stored device list and asks the service only for the move itself.
void DropboxHelper::migrateUDIDToDeviceName() {
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string uid = supervisor.deviceUID();
    const std::string name = deviceFolderName(supervisor.deviceName());
    // The list holds the phones' names (an identifier reads as itself).
    auto devices = availableDeviceBackups();
    // An empty identifier would make the source path the main folder itself with a slash at its
    // end, so it stops here, as does a device with no folder under its identifier.
    if (uid.empty() || std::find(devices.begin(), devices.end(), uid) == devices.end()) return;
    const std::string main = mainDirectory();
    // With both folders present, a move would aim at a path already taken, so both are left as
    // they are and only a log line is written.
    if (std::find(devices.begin(), devices.end(), supervisor.deviceName()) != devices.end()) {
        FND_LOG(fnd::format(kBothExistFormat, main + "/" + uid, main + "/" + name));
        return;
    }
    FND_LOG(fnd::format(kMigratingFormat, uid, name));
    // The paths are percent-encoded because they stand in the query: in a phone named "A & B", a
    // bare "&" would end the to_path value early.
    const net::HttpResponse answer = performRequest(
        apiEndpoint() + "/1/fileops/move?root=dropbox&from_path=" + net::percentEncoded(main + "/" + uid) +
            "&to_path=" + net::percentEncoded(main + "/" + name),
        "POST", std::nullopt);
    if (!answer.succeeded()) {
        FND_LOG(fnd::format(kMigrationFailedFormat, uid, name, dropboxFailure(answer).logText));
        return;
    }
    // Reached only after the move went through. The list is corrected in place instead of being
    // fetched again, and gets the phone's name, not the folder's: identifier "abc" on the phone
    // "Phone" turns "abc", "Pad" into "Phone", "Pad".
    std::replace(devices.begin(), devices.end(), uid, supervisor.deviceName());
    setAvailableDeviceBackups(devices);
    FND_LOG(fnd::format(kDeviceBackupsFormat, joined(devices)));
}

void DropboxHelper::loadDefaultBackupDetails() {
    // A listing like any other request: not beside an operation that lists or stores at the same time.
    waitForAccountLoads();
    // The wait above has to stay outside this section: account loads are serialised with the
    // operations, so waiting in here could mean waiting for a load that itself waits for this
    // section to end.
    runExclusively([&] {
        FND_LOG(fnd::format(kLoadingDataFormat, Supervisor::sharedSupervisor().deviceName(), rootDirectory()));
        (void)listHistoryFiles();
    });
}

DropboxHelper::Outcome<void> DropboxHelper::listHistoryFiles() {
    const std::string root = rootDirectory();
    const auto entries = loadMetadataFromPath(root);
    // A listing that failed says nothing of the history files: the list stays as the last one that got through.
    if (!entries.ok()) {
        FND_LOG(fnd::format(kHistoryUnlistedFormat, root));
        return fnd::failure(entries.error());
    }
    std::vector<std::string> names;
    for (const fnd::Value& entry : entries.value()) {
        const std::string name = fnd::lastPathComponent(entry["path"].asString());
        // Folders, files that are not history files and names that are not one plain component are
        // left out, so each name in the list can be joined to the device folder's path.
        if (!entry["is_dir"].asBool() && isHistoryFileName(name) && dev::isPlainPathComponent(name)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    // Logged before the list is handed over, because the move below leaves `names` without a
    // dependable content. The cast gives the count a fixed type for the format.
    FND_LOG(fnd::format(kExistingFilesFormat, static_cast<uint64_t>(names.size()), joined(names)));
    setExistingFiles(std::move(names));
    return {};
}

} // namespace tessaly
