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
constexpr char kMainFolderKey[] = "TESSALY";
constexpr double kBytesPerMiB = 1048576.0;

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return fnd::textEquals(a, b, fnd::CaseInsensitive);
}

std::optional<std::string> storedRefreshToken() {
    try {
        auto& keychain = fnd::Keychain::shared();
        if (auto stored = keychain.read(kBoxRefreshTokenItem)) return stored->asString();
        // An earlier version kept it in the plain settings: it moves into the keychain once.
        auto& settings = fnd::Settings::shared();
        auto plain = settings.stringForKey(kBoxRefreshTokenItem);
        if (!plain) return std::nullopt;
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

std::shared_ptr<BoxWrapper> BoxWrapper::create() {
    initializeClass();
    auto wrapper = std::make_shared<BoxWrapper>(Private{});
    std::weak_ptr<BoxWrapper> weak = wrapper;
    auto& center = fnd::NotificationCenter::shared();
    const auto observe = [&](const char* name, std::function<void(BoxWrapper&)> handler) {
        wrapper->observers_.push_back(center.addObserver(name, [weak, handler](const fnd::Notification&) {
            if (auto self = weak.lock()) handler(*self);
        }));
    };
    // The set-up talks to the service: never on the main thread that posts the sign-in's success.
    observe(kBoxLoginSuccessNotification, [weak](BoxWrapper& self) {
        self.setUp_.dispatch([weak] {
            if (auto alive = weak.lock()) alive->initializeBaseFolders();
        });
    });
    observe(kBoxLoginFailNotification, [](BoxWrapper& self) { self.clearMainAndRootData(); });
    observe(kBoxLogoutNotification, [](BoxWrapper& self) { self.clearMainAndRootData(); });
    observe(kOperationCanceledNotification, [](BoxWrapper& self) { self.client_.cancelAll(); });
    // A sign-in is announced by the backend, which makes Box the storage first.
    observe(kBoxSessionDidBecomeAuthenticated, [](BoxWrapper& self) { self.boxAPITokensDidRefresh(false); });
    observe(kBoxSessionDidRefreshTokens, [](BoxWrapper& self) { self.boxAPITokensDidRefresh(true); });

    Supervisor& supervisor = Supervisor::sharedSupervisor();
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

void BoxWrapper::boxAPIHeartbeat() {
    std::weak_ptr<BoxWrapper> weak = weak_from_this();
    setUp_.dispatch([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto root = self->client_.folderInfo(BoxContentClient::kRootFolderId);
        if (root.ok()) {
            self->flushCache();
        } else {
            self->failRequest(root.error());
        }
    });
}

void BoxWrapper::boxAPITokensDidRefresh(bool announce) {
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

void BoxWrapper::setRefreshTokenInKeychain(const std::string& token) {
    try {
        fnd::Keychain::shared().write(kBoxRefreshTokenItem, fnd::Value(token));
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kKeychainErrorFormat, error.what()));
    }
}

void BoxWrapper::removeTokenInKeychain() {
    oauthSession().revokeCredentials();
    setRefreshTokenInKeychain(kBoxInvalidRefreshToken);
}

bool BoxWrapper::isLoggedIn() const {
    const auto token = refreshToken();
    return fInitializationCompleted_ && token && *token != kBoxInvalidRefreshToken && oauthSession().isAuthorized();
}

std::string BoxWrapper::userName() const {
    std::lock_guard guard(fieldLock_);
    return currentUser_ ? currentUser_->login : std::string();
}

std::optional<BoxItem> BoxWrapper::rootDirectoryData() const {
    std::lock_guard guard(fieldLock_);
    return rootDirectoryData_;
}

std::optional<BoxItem> BoxWrapper::mainDirectoryData() const {
    std::lock_guard guard(fieldLock_);
    return mainDirectoryData_;
}

void BoxWrapper::clearMainAndRootData() {
    std::lock_guard guard(fieldLock_);
    rootFolderData_.reset();
    mainDirectoryData_.reset();
    rootDirectoryData_.reset();
}

void BoxWrapper::forgetDeviceFolder() {
    std::lock_guard guard(fieldLock_);
    rootDirectoryData_.reset();
    prefetchData_.clear();
}

void BoxWrapper::flushCache() {
    auto held = lock();
    clearMainAndRootData();
    initializeBaseFolders();
}

void BoxWrapper::flushCacheInBackground() {
    std::weak_ptr<BoxWrapper> weak = weak_from_this();
    setUp_.dispatch([weak] {
        if (auto self = weak.lock()) self->flushCache();
    });
}

void BoxWrapper::initializeBaseFolders() {
    auto held = lock();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    foldersListed_ = false;
    getAccountInfos();
    auto root = getFolderWithId(BoxContentClient::kRootFolderId);
    {
        std::lock_guard guard(fieldLock_);
        rootFolderData_ = root;
    }
    if (!root) {
        FND_LOG(kNoRoot);
        // A cancel ended the request, not the service: the storage stays the one the person chose.
        if (supervisor.isStorageBox() && !supervisor.isCanceled()) supervisor.setStorageToLocal();
        return;
    }
    // Nothing is made here: the folders come with the first thing stored.
    if (processRootFolderData(false)) processMainDirectoryData(false);
}

bool BoxWrapper::lookForDeviceFolder() {
    auto held = lock();
    if (rootDirectoryData()) return true;
    return processRootFolderData(false) && processMainDirectoryData(false);
}

std::optional<BoxItem> BoxWrapper::ensureDeviceFolder() {
    auto held = lock();
    if (auto device = rootDirectoryData()) return device;
    // A set-up that failed left its error: nothing is made on a guess.
    if (!foldersListed_) return std::nullopt;
    if (!processRootFolderData(true) || !processMainDirectoryData(true)) return std::nullopt;
    return rootDirectoryData();
}

bool BoxWrapper::processRootFolderData(bool create) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Making a folder for what is being stored leaves the storage as it is; the set-up falls back to the local one.
    const auto fallBack = [&] {
        if (!create && !supervisor.isCanceled()) supervisor.setStorageToLocal();
    };
    const auto items = getFolderItemsWithId(BoxContentClient::kRootFolderId, true);
    // A root that could not be listed says nothing of the program's folder: none is made on a guess.
    if (!items) {
        fallBack();
        return false;
    }
    std::optional<std::string> id;
    for (const BoxItem& item : items.value_or(std::vector<BoxItem>{})) {
        if (item.isFolder && sameIgnoringCase(item.name, kMainFolderKey)) {
            id = item.id;
            break;
        }
    }
    if (!id && !create) {
        // No program's folder: no device has stored anything yet.
        std::lock_guard guard(fieldLock_);
        mainDirectoryData_.reset();
        return true;
    }
    if (!id) {
        id = createDirectory(kStorageRootFolderName, BoxContentClient::kRootFolderId);
        if (!id) {
            FND_LOG(kMainNotCreated);
            fallBack();
            return false;
        }
        FND_LOG(kMainCreated);
    }
    auto main = getFolderWithId(*id);
    {
        std::lock_guard guard(fieldLock_);
        mainDirectoryData_ = main;
    }
    if (!main) {
        FND_LOG(kMainNotCreated);
        fallBack();
        return false;
    }
    return true;
}

bool BoxWrapper::processMainDirectoryData(bool create) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string name = deviceFolderName(supervisor.deviceName());
    const std::string uid = supervisor.deviceUID();
    const auto fallBack = [&] {
        if (!create && !supervisor.isCanceled()) supervisor.setStorageToLocal();
    };
    const auto mainData = mainDirectoryData();
    if (!mainData) {
        std::lock_guard guard(fieldLock_);
        rootDirectoryData_.reset();
        foldersListed_ = true;
        return true;
    }
    const std::string mainId = mainData->id;
    const auto items = getFolderItemsWithId(mainId, true);
    // As for the root: a folder that could not be listed is not made again on a guess.
    if (!items) {
        fallBack();
        return false;
    }
    std::optional<BoxItem> found;
    for (const BoxItem& item : items.value_or(std::vector<BoxItem>{})) {
        if (item.isFolder && (sameIgnoringCase(item.name, name) || (!uid.empty() && sameIgnoringCase(item.name, uid)))) {
            found = item;
            break;
        }
    }
    std::optional<std::string> id;
    if (found && !uid.empty() && sameIgnoringCase(found->name, uid)) {
        FND_LOG(fnd::format(kMigratingFormat, uid, name));
        if (!rename(found->id, name)) {
            FND_LOG(fnd::format(kMigrationFailedFormat, uid, name, failure() ? failure()->logText : std::string()));
            return false;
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
        return true;
    } else {
        id = createDirectory(name, mainId);
        if (!id) {
            FND_LOG(fnd::format(kDeviceNotCreatedFormat, name));
            return false;
        }
        FND_LOG(fnd::format(kDeviceCreatedFormat, name));
    }
    auto device = getFolderWithId(*id);
    {
        std::lock_guard guard(fieldLock_);
        rootDirectoryData_ = device;
    }
    if (!device) {
        FND_LOG(fnd::format(kDeviceNotCreatedFormat, name));
        fallBack();
        return false;
    }
    foldersListed_ = true;
    return true;
}

void BoxWrapper::beginRequest(bool downloading) {
    fDownloading_ = downloading;
    std::lock_guard guard(fieldLock_);
    failure_.reset();
}

void BoxWrapper::failRequest(const StorageFailure& failure, bool recorded) {
    FND_LOG(fnd::format(kFailedFormat, failure.logText));
    if (!recorded) return;
    FND_LOG(fnd::format(kErrorFormat, failure.logText));
    std::lock_guard guard(fieldLock_);
    failure_ = failure;
}

std::optional<StorageFailure> BoxWrapper::failure() const {
    std::lock_guard guard(fieldLock_);
    return failure_;
}

BoxContentClient::Progress BoxWrapper::transferProgress() {
    return [this](double done, double expected) { setProgress(static_cast<float>(done / expected)); };
}

bool BoxWrapper::worked(const BoxOutcome<void>& result) {
    if (!result.ok()) failRequest(result.error());
    return result.ok();
}

std::optional<BoxItem> BoxWrapper::getFolderWithId(const std::string& id) {
    auto held = lock();
    beginRequest(true);
    return answerOf(client_.folderInfo(id));
}

std::optional<std::vector<BoxItem>> BoxWrapper::getFolderItemsWithId(const std::string& id, bool recorded) {
    auto held = lock();
    return answerOf(client_.folderItems(id), recorded);
}

void BoxWrapper::getAccountInfos() {
    auto held = lock();
    beginRequest(true);
    const auto user = answerOf(client_.currentUser());
    if (!user) return;
    freeSpace_ = user->spaceAmount - user->spaceUsed;
    maxUploadSize_ = user->maxUploadSize;
    FND_LOG(fnd::format(kFreeSpaceFormat, freeSpace_ / kBytesPerMiB, maxUploadSize_ / kBytesPerMiB));
    std::lock_guard guard(fieldLock_);
    currentUser_ = user;
}

std::optional<std::string> BoxWrapper::createDirectory(const std::string& name, const std::string& parentId) {
    auto held = lock();
    beginRequest(false);
    const auto folder = answerOf(client_.createFolder(name, parentId));
    if (!folder) return std::nullopt;
    return folder->id;
}

std::optional<std::string> BoxWrapper::createFolder(const std::string& name,
                                                    const std::optional<std::string>& parentId) {
    FND_LOG(fnd::format(kCreatingFormat, name));
    auto held = lock();
    const auto parent = folderOrDeviceFolder(parentId);
    if (!parent) return std::nullopt;
    return createDirectory(name, *parent);
}

std::optional<std::string> BoxWrapper::folderOrDeviceFolder(const std::optional<std::string>& folderId) {
    if (folderId) return folderId;
    if (auto device = ensureDeviceFolder()) return device->id;
    // The set-up's own failure (a listing the service refused) is the cause where there is one.
    if (!failure()) failRequest(boxNotFound(fnd::format(kCantFindFormat, kDeviceFolderText)));
    return std::nullopt;
}

bool BoxWrapper::uploadFile(const std::string& localPath, const std::optional<std::string>& folderId) {
    auto held = lock();
    const auto folder = folderOrDeviceFolder(folderId);
    if (!folder) return false;
    // After the look for this device's folder, whose reads would have the bar say "DL".
    beginRequest(false);
    return answerOf(client_.uploadFile(localPath, fnd::lastPathComponent(localPath), *folder, transferProgress()))
        .has_value();
}

bool BoxWrapper::downloadFileData(const std::string& id, const std::string& localPath) {
    auto held = lock();
    beginRequest(true);
    if (!worked(client_.downloadFile(id, localPath, transferProgress()))) return false;
    FND_LOG(fnd::format(kDownloadedFormat, id, localPath));
    return true;
}

bool BoxWrapper::deleteWithId(const std::string& id, bool isFolder) {
    auto held = lock();
    beginRequest(false);
    return worked(client_.deleteItem(id, isFolder));
}

bool BoxWrapper::rename(const std::string& folderId, const std::string& name) {
    auto held = lock();
    beginRequest(false);
    if (!answerOf(client_.renameFolder(folderId, name))) return false;
    if (auto main = mainDirectoryData()) {
        auto again = getFolderWithId(main->id);
        std::lock_guard guard(fieldLock_);
        mainDirectoryData_ = again;
    }
    return true;
}

} // namespace tessaly
