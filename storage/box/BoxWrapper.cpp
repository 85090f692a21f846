// The Box client: tokens, the folder set-up, and the lookups of the backend.
#include "storage/box/BoxWrapper.h"

#include "storage/DeviceFolderName.h"

#include "core/MyReachability.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/settings/Keychain.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/StorageLayout.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kNotSignedIn[] = "User may not be signed in!";
constexpr char kNoNetwork[] = "No network!";
constexpr char kSignedIn[] = "User signed in!";
constexpr char kNoRoot[] = "Couldn't find the root directory!";
constexpr char kMainCreated[] = "<Tessaly> directory created!";
constexpr char kMainNotCreated[] = "Couldn't create the <Tessaly> directory!";
constexpr char kDeviceCreatedFormat[] = "<%@> directory created under <Tessaly>!";
constexpr char kDeviceNotCreatedFormat[] = "Couldn't create the <%@> directory under <Tessaly>!";
constexpr char kFailedFormat[] = "Failed. Error <%@>";
constexpr char kErrorFormat[] = "Error: %@";
constexpr char kFreeSpaceFormat[] = "FreeSpace: %.3fMb | maxUploadSize: %.3fMb";
constexpr char kCreatingFormat[] = "Creating directory <%@>...";
constexpr char kDownloadedFormat[] = "<%@> downloaded to <%@>!";
// Compared with the names in the account's root, ignoring case. The folder is made under
// kStorageRootFolderName, so the two may differ only in case, or the next listing would not find
// the folder and another would be made.
constexpr char kMainFolderKey[] = "TESSALY";
// 5242880 bytes divided by this are logged as "5.000Mb".
constexpr double kBytesPerMiB = 1048576.0;

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return fnd::textEquals(a, b, fnd::CaseInsensitive);
}

// The keychain is asked first, then the plain settings. A keychain that throws gives none, just as
// when no token is stored.
std::optional<std::string> storedRefreshToken() {
    try {
        auto& keychain = fnd::Keychain::shared();
        if (auto stored = keychain.read(kBoxRefreshTokenItem)) return stored->asString();
        // An earlier version kept it in the plain settings: it moves into the keychain once.
        auto& settings = fnd::Settings::shared();
        auto plain = settings.stringForKey(kBoxRefreshTokenItem);
        if (!plain) return std::nullopt;
        // The write comes before the removal: if it throws, the plain copy is still there for the
        // next start.
        keychain.write(kBoxRefreshTokenItem, fnd::Value(*plain));
        settings.removeObject(kBoxRefreshTokenItem);
        settings.synchronize();
        return plain;
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kKeychainErrorFormat, error.what()));
        return std::nullopt;
    }
}

} // namespace

// Prepares the shared session once per process, however many wrappers are made. Without a stored
// token the session gets the placeholder, so a refresh fails without a request; an empty stored
// token leaves the session as it is.
void BoxWrapper::initializeClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        BoxOAuth2Session& session = BoxOAuth2Session::shared();
        session.registerClient();
        const auto stored = storedRefreshToken();
        if (!stored) {
            session.setRefreshToken(std::string(kBoxInvalidRefreshToken));
        } else if (!stored->empty()) {
            session.setRefreshToken(*stored);
        }
    });
}

// Works without the network and removes the keychain item, whereas removeTokenInKeychain() also
// revokes at the service and stores the placeholder. isLoggedIn() turns false through the
// placeholders, as fInitializationCompleted_ is not reset.
void BoxWrapper::unlink() {
    // Tokens held in memory would be stored again by their next refresh.
    BoxOAuth2Session::shared().forgetTokens();
    try {
        fnd::Keychain::shared().remove(kBoxRefreshTokenItem);
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kKeychainErrorFormat, error.what()));
    }
    FND_LOG(kUnlinkedText);
}

// The way to get a wrapper: observers and queued work need weak pointers to it, which exist only
// once a shared_ptr owns it, so this cannot be done in the constructor. The session is prepared
// first, because the heartbeat at the end already uses it.
std::shared_ptr<BoxWrapper> BoxWrapper::create() {
    initializeClass();
    auto wrapper = std::make_shared<BoxWrapper>(Private{});
    // The observers hold the wrapper weakly; a strong pointer would keep it alive for as long as
    // they are registered, and the destructor that removes them would not run.
    std::weak_ptr<BoxWrapper> weak = wrapper;
    auto& center = fnd::NotificationCenter::shared();
    const auto observe = [&](const char* name, std::function<void(BoxWrapper&)> handler) {
        wrapper->observers_.push_back(center.addObserver(name, [weak, handler](const fnd::Notification&) {
            if (auto self = weak.lock()) handler(*self);
        }));
    };
    // The set-up talks to the service: never on the main thread that posts the sign-in's success.
    observe(kBoxLoginSuccessNotification, [weak](BoxWrapper& self) {
        // The queued work takes the weak pointer again, so a wrapper that is gone by the time the
        // queue gets there is skipped.
        self.setUp_.dispatch([weak] {
            if (auto alive = weak.lock()) (void)alive->initializeBaseFolders();
        });
    });
    observe(kBoxLoginFailNotification, [](BoxWrapper& self) { self.clearMainAndRootData(); });
    observe(kBoxLogoutNotification, [](BoxWrapper& self) { self.clearMainAndRootData(); });
    observe(kOperationCanceledNotification, [](BoxWrapper& self) { self.client_.cancelAll(); });
    // A sign-in is announced by the backend, which makes Box the storage first.
    observe(kBoxSessionDidBecomeAuthenticated, [](BoxWrapper& self) { self.boxAPITokensDidRefresh(false); });
    observe(kBoxSessionDidRefreshTokens, [](BoxWrapper& self) { self.boxAPITokensDidRefresh(true); });

    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Being offline matters only while Box is the storage: then the storage becomes the local one
    // and no request is made. Offline with another storage chosen, the heartbeat is still queued
    // if there is a token.
    if (MyReachability::isConnectedToNetwork() || !supervisor.isStorageBox()) {
        if (wrapper->refreshToken()) {
            wrapper->boxAPIHeartbeat();
        } else {
            FND_LOG(kNotSignedIn);
        }
    } else {
        FND_LOG(kNoNetwork);
        supervisor.setStorageToLocal();
    }
    return wrapper;
}

BoxWrapper::BoxWrapper(Private) : client_(BoxOAuth2Session::shared()) {}

BoxWrapper::~BoxWrapper() {
    for (uint64_t token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
}

// Reads the account's root on the set-up queue as a test of the connection and tokens, and only a
// success goes on to flushCache(). A failure ends here, without the change to local storage that
// initializeBaseFolders() makes.
void BoxWrapper::boxAPIHeartbeat() {
    std::weak_ptr<BoxWrapper> weak = weak_from_this();
    setUp_.dispatch([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->logged(self->client_.folderInfo(BoxContentClient::kRootFolderId)).ok()) self->flushCache();
    });
}

// Runs for the tokens of a sign-in (`announce` false) and of a refresh (`announce` true), on the
// thread that posted.
void BoxWrapper::boxAPITokensDidRefresh(bool announce) {
    // Has to stay above the early return: a refresh rotates the refresh token, so the stored one
    // must be replaced after later refreshes too, or the next start would read an old one.
    if (auto token = refreshToken()) setRefreshTokenInKeychain(*token);
    // Only the first tokens of the run sign in: a later refresh (an access token that expired during a backup, say)
    // is no sign-in to announce, as the announcement loads all data again and sets the folders up anew.
    const bool signedInBefore = fInitializationCompleted_.exchange(true);
    if (signedInBefore) return;
    FND_LOG(kSignedIn);
    if (announce && Supervisor::sharedSupervisor().isStorageBox()) {
        fnd::MainQueue::async([] { fnd::NotificationCenter::shared().post(kBoxLoginSuccessNotification); });
    }
}

// A failed write is only logged: the session goes on with the token in memory, but the next start
// reads whatever the keychain held before.
void BoxWrapper::setRefreshTokenInKeychain(const std::string& token) {
    try {
        fnd::Keychain::shared().write(kBoxRefreshTokenItem, fnd::Value(token));
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kKeychainErrorFormat, error.what()));
    }
}

// Revokes before it writes, and the placeholder replaces the stored token even if the service did
// not answer.
void BoxWrapper::removeTokenInKeychain() {
    oauthSession().revokeCredentials();
    setRefreshTokenInKeychain(kBoxInvalidRefreshToken);
}

// After a start with a stored token this stays false until the first refresh: the refresh token is
// real, but no access token is held and fInitializationCompleted_ is not yet set.
bool BoxWrapper::isLoggedIn() const {
    const auto token = refreshToken();
    return fInitializationCompleted_ && token && *token != kBoxInvalidRefreshToken && oauthSession().isAuthorized();
}

std::string BoxWrapper::userName() const {
    std::lock_guard guard(fieldLock_);
    return currentUser_ ? currentUser_->login : std::string();
}

// This device's own folder, which processMainDirectoryData() finds or makes inside the program's
// folder; the account's root is in rootFolderData_. Returns a copy under fieldLock_, so it need
// not wait for an operation that holds lock() during its requests.
std::optional<BoxItem> BoxWrapper::rootDirectoryData() const {
    std::lock_guard guard(fieldLock_);
    return rootDirectoryData_;
}

// The program's folder in the account's root, set by processRootFolderData(); none means it does
// not exist or could not be read.
std::optional<BoxItem> BoxWrapper::mainDirectoryData() const {
    std::lock_guard guard(fieldLock_);
    return mainDirectoryData_;
}

// Takes only fieldLock_, not lock(), so the observers can call it while an operation runs; the
// folders may therefore vanish between two steps of that operation. The user and the prefetched
// data stay.
void BoxWrapper::clearMainAndRootData() {
    std::lock_guard guard(fieldLock_);
    rootFolderData_.reset();
    mainDirectoryData_.reset();
    rootDirectoryData_.reset();
}

// Drops the device's folder and the prefetched data but keeps the program's folder; the next
// ensureDeviceFolder() lists again.
void BoxWrapper::forgetDeviceFolder() {
    std::lock_guard guard(fieldLock_);
    rootDirectoryData_.reset();
    prefetchData_.clear();
}

// lock() is held over both steps, so an operation that takes it does not start between the
// clearing and the new listing. The methods called take it again on the same thread, so it has to
// allow re-entry.
void BoxWrapper::flushCache() {
    auto held = lock();
    clearMainAndRootData();
    // A set-up that fails is logged; the operation that needs the folders lists them again and answers that.
    (void)initializeBaseFolders();
}

void BoxWrapper::flushCacheInBackground() {
    std::weak_ptr<BoxWrapper> weak = weak_from_this();
    setUp_.dispatch([weak] {
        if (auto self = weak.lock()) self->flushCache();
    });
}

// Goes from the outside in: account, root, the program's folder, this device's folder, where each
// folder step needs the one before it. A failed account read does not stop it, as the folders do
// not depend on it.
BoxOutcome<void> BoxWrapper::initializeBaseFolders() {
    auto held = lock();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Stays false until processMainDirectoryData() gets to an end, so a missing folder can be told
    // from one not looked for.
    foldersListed_ = false;
    (void)getAccountInfos();
    auto root = getFolderWithId(BoxContentClient::kRootFolderId);
    {
        std::lock_guard guard(fieldLock_);
        if (root.ok()) {
            rootFolderData_ = root.value();
        } else {
            rootFolderData_.reset();
        }
    }
    if (!root.ok()) {
        FND_LOG(kNoRoot);
        // A cancel ended the request, not the service: the storage stays the one the person chose.
        if (supervisor.isStorageBox() && !supervisor.isCanceled()) supervisor.setStorageToLocal();
        return fnd::failure(root.error());
    }
    // Nothing is made here: the folders come with the first thing stored.
    FND_TRY(processRootFolderData(false));
    return processMainDirectoryData(false);
}

// Success means the look was made, not that the folder exists: rootDirectoryData() may still be
// none afterwards. A folder already known costs no request.
BoxOutcome<void> BoxWrapper::lookForDeviceFolder() {
    auto held = lock();
    if (rootDirectoryData()) return {};
    FND_TRY(processRootFolderData(false));
    return processMainDirectoryData(false);
}

// The counterpart of lookForDeviceFolder() for storing: it makes what is missing and answers with
// the folder, or with a failure.
BoxOutcome<BoxItem> BoxWrapper::ensureDeviceFolder() {
    auto held = lock();
    if (auto device = rootDirectoryData()) return *device;
    // The folders are made only where a listing just showed they are not: a set-up that failed is looked at again.
    FND_TRY(processRootFolderData(true));
    FND_TRY(processMainDirectoryData(true));
    // Read again instead of assumed: a logout or a failed sign-in clears the folders without
    // lock(), even between the step above and this line.
    if (auto device = rootDirectoryData()) return *device;
    return fnd::failure(boxNotFound(fnd::format(kCantFindFormat, kDeviceFolderText)));
}

// Sets mainDirectoryData_ from a fresh listing of the root. With `create` false a missing folder
// is a success with none set; with true it is made. processMainDirectoryData() has to follow, as
// it starts from this result.
BoxOutcome<void> BoxWrapper::processRootFolderData(bool create) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Making a folder for what is being stored leaves the storage as it is; the set-up falls back to the local one.
    const auto fallBack = [&] {
        if (!create && !supervisor.isCanceled()) supervisor.setStorageToLocal();
    };
    const auto items = getFolderItemsWithId(BoxContentClient::kRootFolderId, true);
    // A root that could not be listed says nothing of the program's folder: none is made on a guess.
    if (!items.ok()) {
        fallBack();
        return fnd::failure(items.error());
    }
    std::optional<std::string> id;
    for (const BoxItem& item : items.value()) {
        // The first folder in listing order wins, whatever its case: "tessaly" is taken as well as
        // "TESSALY", while a file of that name is passed over.
        if (item.isFolder && sameIgnoringCase(item.name, kMainFolderKey)) {
            id = item.id;
            break;
        }
    }
    if (!id && !create) {
        // No program's folder: no device has stored anything yet.
        std::lock_guard guard(fieldLock_);
        mainDirectoryData_.reset();
        return {};
    }
    if (!id) {
        const auto made = createDirectory(kStorageRootFolderName, BoxContentClient::kRootFolderId);
        if (!made.ok()) {
            FND_LOG(kMainNotCreated);
            fallBack();
            return fnd::failure(made.error());
        }
        id = made.value();
        FND_LOG(kMainCreated);
    }
    // createDirectory() answers only with an id, so a folder just made and one that was found are
    // both read here for their full data.
    auto main = getFolderWithId(*id);
    {
        std::lock_guard guard(fieldLock_);
        if (main.ok()) {
            mainDirectoryData_ = main.value();
        } else {
            // A failed read drops the older copy, so later steps do not work on a folder that may
            // be gone.
            mainDirectoryData_.reset();
        }
    }
    if (!main.ok()) {
        FND_LOG(kMainNotCreated);
        fallBack();
        return fnd::failure(main.error());
    }
    return {};
}

// Finds this device's folder inside the program's folder by the device's name or by its UID, and
// sets rootDirectoryData_. With name "Pad" and UID "U1", a folder "u1" is renamed to "Pad" and
// keeps its id; with neither there, `create` decides between making "Pad" and ending with none.
BoxOutcome<void> BoxWrapper::processMainDirectoryData(bool create) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string name = deviceFolderName(supervisor.deviceName());
    const std::string uid = supervisor.deviceUID();
    const auto fallBack = [&] {
        if (!create && !supervisor.isCanceled()) supervisor.setStorageToLocal();
    };
    const auto mainData = mainDirectoryData();
    // No program's folder means no device folder either, so this counts as listed without a
    // request.
    if (!mainData) {
        std::lock_guard guard(fieldLock_);
        rootDirectoryData_.reset();
        foldersListed_ = true;
        return {};
    }
    // The id comes from a copy, because rename() below reads the program's folder again and may
    // replace or clear the member.
    const std::string mainId = mainData->id;
    const auto items = getFolderItemsWithId(mainId, true);
    // As for the root: a folder that could not be listed is not made again on a guess.
    if (!items.ok()) {
        fallBack();
        return fnd::failure(items.error());
    }
    std::optional<BoxItem> found;
    for (const BoxItem& item : items.value()) {
        // The check for an empty UID keeps a device without one from matching by it; it is then
        // found by name alone.
        if (item.isFolder && (sameIgnoringCase(item.name, name) || (!uid.empty() && sameIgnoringCase(item.name, uid)))) {
            found = item;
            break;
        }
    }
    std::optional<std::string> id;
    if (found && !uid.empty() && sameIgnoringCase(found->name, uid)) {
        FND_LOG(fnd::format(kMigratingFormat, uid, name));
        const auto renamed = rename(found->id, name);
        if (!renamed.ok()) {
            FND_LOG(fnd::format(kMigrationFailedFormat, uid, name, renamed.error().logText));
            // A failed rename ends the set-up with its error but without the change to local
            // storage; rootDirectoryData_ keeps its former value.
            return fnd::failure(renamed.error());
        }
        FND_LOG(fnd::format(kMigratedFormat, uid, name));
        id = found->id;
    } else if (found) {
        id = found->id;
    } else if (!create) {
        // No folder of this device: it has stored nothing yet.
        std::lock_guard guard(fieldLock_);
        rootDirectoryData_.reset();
        foldersListed_ = true;
        return {};
    } else {
        const auto made = createDirectory(name, mainId);
        if (!made.ok()) {
            FND_LOG(fnd::format(kDeviceNotCreatedFormat, name));
            return fnd::failure(made.error());
        }
        id = made.value();
        FND_LOG(fnd::format(kDeviceCreatedFormat, name));
    }
    // Read only after the rename, so the kept data carry the new name.
    auto device = getFolderWithId(*id);
    {
        std::lock_guard guard(fieldLock_);
        if (device.ok()) {
            rootDirectoryData_ = device.value();
        } else {
            rootDirectoryData_.reset();
        }
    }
    if (!device.ok()) {
        FND_LOG(fnd::format(kDeviceNotCreatedFormat, name));
        fallBack();
        return fnd::failure(device.error());
    }
    foldersListed_ = true;
    return {};
}

// Sets the direction the progress shows, so it has to come before the request it belongs to.
void BoxWrapper::beginRequest(bool downloading) { fDownloading_ = downloading; }

void BoxWrapper::logFailure(const StorageFailure& failure, bool asError) {
    FND_LOG(fnd::format(kFailedFormat, failure.logText));
    if (asError) FND_LOG(fnd::format(kErrorFormat, failure.logText));
}

// Gives the share done: 512 of 2048 bytes is 0.25. It holds a bare `this`, so it suits only
// transfers that end before the calling method returns, as the two here do.
BoxContentClient::Progress BoxWrapper::transferProgress() {
    return [this](double done, double expected) { setProgress(static_cast<float>(done / expected)); };
}

BoxOutcome<BoxItem> BoxWrapper::getFolderWithId(const std::string& id) {
    auto held = lock();
    beginRequest(true);
    return logged(client_.folderInfo(id));
}

// `logged` hides the method of that name, hence this->logged. Unlike the other reads it leaves the
// progress direction as it was.
BoxOutcome<std::vector<BoxItem>> BoxWrapper::getFolderItemsWithId(const std::string& id, bool logged) {
    auto held = lock();
    return this->logged(client_.folderItems(id), logged);
}

BoxOutcome<void> BoxWrapper::getAccountInfos() {
    auto held = lock();
    beginRequest(true);
    FND_TRY_ASSIGN(const BoxUser user, logged(client_.currentUser()));
    // Reached only when the request succeeded; after a failure the former numbers and user stay.
    // With 10 MiB granted and 4 MiB used, 6291456 bytes are free, logged as "6.000Mb".
    freeSpace_ = user.spaceAmount - user.spaceUsed;
    maxUploadSize_ = user.maxUploadSize;
    FND_LOG(fnd::format(kFreeSpaceFormat, freeSpace_ / kBytesPerMiB, maxUploadSize_ / kBytesPerMiB));
    std::lock_guard guard(fieldLock_);
    currentUser_ = user;
    return {};
}

// Needs a parent id and never looks for the device's folder: the set-up itself calls this, and
// going through ensureDeviceFolder() from here would lead back into the set-up.
BoxOutcome<std::string> BoxWrapper::createDirectory(const std::string& name, const std::string& parentId) {
    auto held = lock();
    beginRequest(false);
    FND_TRY_ASSIGN(const BoxItem folder, logged(client_.createFolder(name, parentId)));
    return folder.id;
}

// Without a parent the new folder goes into this device's folder, which is made first if it is
// missing.
BoxOutcome<std::string> BoxWrapper::createFolder(const std::string& name, const std::optional<std::string>& parentId) {
    FND_LOG(fnd::format(kCreatingFormat, name));
    auto held = lock();
    FND_TRY_ASSIGN(const std::string parent, folderOrDeviceFolder(parentId));
    return createDirectory(name, parent);
}

// A given id is used unchecked, so a wrong one shows only in the request that follows.
BoxOutcome<std::string> BoxWrapper::folderOrDeviceFolder(const std::optional<std::string>& folderId) {
    if (folderId) return *folderId;
    FND_TRY_ASSIGN(const BoxItem device, ensureDeviceFolder());
    return device.id;
}

BoxOutcome<void> BoxWrapper::uploadFile(const std::string& localPath, const std::optional<std::string>& folderId) {
    auto held = lock();
    FND_TRY_ASSIGN(const std::string folder, folderOrDeviceFolder(folderId));
    // After the look for this device's folder, whose reads would have the bar say "DL".
    beginRequest(false);
    // The file keeps its local name: "/tmp/a/photo.zip" is stored as "photo.zip".
    FND_TRY(logged(client_.uploadFile(localPath, fnd::lastPathComponent(localPath), folder, transferProgress())));
    return {};
}

BoxOutcome<void> BoxWrapper::downloadFileData(const std::string& id, const std::string& localPath) {
    auto held = lock();
    beginRequest(true);
    FND_TRY(logged(client_.downloadFile(id, localPath, transferProgress())));
    FND_LOG(fnd::format(kDownloadedFormat, id, localPath));
    return {};
}

// Box addresses files and folders separately, so the caller has to know which one the id names.
// The kept folders are not touched; forgetDeviceFolder() or flushCache() drops them.
BoxOutcome<void> BoxWrapper::deleteWithId(const std::string& id, bool isFolder) {
    auto held = lock();
    beginRequest(false);
    return logged(client_.deleteItem(id, isFolder));
}

// Also reads the program's folder again, since the renamed folder may lie in it and its kept data
// would be out of date. If that read fails the kept folder is dropped, yet the rename still
// answers success, because it did take place.
BoxOutcome<void> BoxWrapper::rename(const std::string& folderId, const std::string& name) {
    auto held = lock();
    beginRequest(false);
    FND_TRY(logged(client_.renameFolder(folderId, name)));
    if (auto main = mainDirectoryData()) {
        auto again = getFolderWithId(main->id);
        // Taken after the request, so readers of the folders do not wait for the network.
        std::lock_guard guard(fieldLock_);
        if (again.ok()) {
            mainDirectoryData_ = again.value();
        } else {
            mainDirectoryData_.reset();
        }
    }
    return {};
}

} // namespace tessaly
