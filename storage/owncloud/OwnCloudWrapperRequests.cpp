// The ownCloud client's requests: each one request operation on the client's queue, waited for on the caller's
// thread (the operations never need that thread to finish).
#include "storage/owncloud/OwnCloudWrapper.h"

#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/FileInfo.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "net/UrlEncoding.h"
#include "storage/StorageLayout.h"
#include "storage/owncloud/OwnCloudPaths.h"

namespace tessaly {

namespace {

constexpr char kRenameFormat[] = "%@ -> %@...";
constexpr long kMethodNotAllowed = 405;
constexpr long kNotFound = 404;
constexpr long kConflict = 409;
constexpr char kFileInTheWayFormat[] = "A file named %@ is in the way of the folder: remove or rename it on the server.";

// A path as typed or stored may hold escapes ("My%20Folder"): they stand for their characters.
std::string decodedPath(const std::string& path) { return net::percentDecoded(path).value_or(path); }

uint64_t sizeOfFile(const std::string& path) {
    const auto info = fnd::fileInfoFollowingLinks(path);
    return info.ok() ? info.value().size : 0;
}

std::vector<std::string> historyNames(const std::vector<OwnCloudEntry>& listing) {
    std::vector<std::string> names;
    for (const OwnCloudEntry& entry : listing) {
        if (entry.isFolder) continue;
        const auto name = ownCloudListedName(entry.name);
        if (name && isHistoryFileName(*name)) names.push_back(*name);
    }
    return names;
}

} // namespace

std::string OwnCloudWrapper::address(const std::string& path) const {
    return OwnCloudWebDavClient::addressOf(host().value_or(""), path);
}

bool OwnCloudWrapper::run(const std::shared_ptr<OwnCloud_NSOperation>& operation) {
    std::lock_guard serial(requestLock_);
    operationQueue_->addOperation(operation);
    operation->waitUntilFinished();
    return finish(operation);
}

bool OwnCloudWrapper::finish(const std::shared_ptr<OwnCloud_NSOperation>& operation) {
    if (operation->succeeded()) {
        lastStatus_ = 0;
        lastFailure_ = net::HttpFailure::None;
        return true;
    }
    // An operation cancelled before it ran failed all the same.
    if (!operation->error) operation->processResponse({});
    lastStatus_ = operation->status;
    lastFailure_ = operation->failure;
    // Without an answer (a refused connection, a rejected certificate) the description says what happened.
    setErrorMessage(operation->errorMessage ? operation->errorMessage : operation->error);
    return false;
}

OwnCloudProgressObserver OwnCloudWrapper::progressObserver(bool downloading, uint64_t total) {
    fDownloading_ = downloading;
    std::weak_ptr<OwnCloudWrapper> weak = weak_from_this();
    return [weak, total](const net::TransferProgress& progress) {
        auto self = weak.lock();
        if (!self) return;
        double fraction = progress.fraction;
        // Without a total from the server, the size known beforehand serves.
        if (fraction < 0 && total > 0) fraction = static_cast<double>(progress.done) / static_cast<double>(total);
        self->setProgress(static_cast<float>(fraction));
    };
}

std::optional<std::vector<OwnCloudEntry>> OwnCloudWrapper::listDirectory(const std::string& path) {
    if (!networkReachable(true)) return std::nullopt;
    auto operation = std::make_shared<OwnCloud_ReadFolder>(webDav_);
    operation->serverUrl = address(decodedPath(path));
    if (!run(operation)) return std::nullopt;
    return operation->folderContent;
}

bool OwnCloudWrapper::createDirectory(const std::string& name, const std::optional<std::string>& parent) {
    setErrorMessage(std::nullopt);
    if (!networkReachable(true)) return false;
    auto operation = std::make_shared<OwnCloud_CreateFolder>(webDav_);
    // A collection is named with its trailing "/" (some servers refuse MKCOL without it).
    const std::string path = decodedPath(parent ? ownCloudJoined(*parent, name) : name);
    operation->serverUrl = address(path) + "/";
    if (run(operation)) return true;
    if (lastStatus() != kMethodNotAllowed) return false;
    // Something of that name is there: a folder (made by an earlier try) is the one asked for, a file is not.
    auto existing = std::make_shared<OwnCloud_ReadFile>(webDav_);
    existing->serverUrl = address(path);
    if (!run(existing)) return false;
    if (existing->isFolder) {
        setErrorMessage(std::nullopt);
        return true;
    }
    const std::string text = fnd::format(kFileInTheWayFormat, path);
    FND_LOG(text);
    setErrorMessage(text);
    return false;
}

bool OwnCloudWrapper::createDirectoryForDate(const std::string& name, std::optional<fnd::Date> date) {
    const std::string home = homeDirectory();
    if (!ensureHomeDirectory()) return false;
    return createDirectory(name, date ? ownCloudJoined(home, sessionFolderName(*date)) : home);
}

bool OwnCloudWrapper::uploadFromPath(const std::string& localPath, const std::optional<std::string>& folder) {
    setErrorMessage(std::nullopt);
    clearProgress();
    if (!ensureHomeDirectory()) return false;
    const uint64_t size = sizeOfFile(localPath);
    auto operation = std::make_shared<OwnCloud_UploadFile>(webDav_);
    operation->serverUrl =
        address(ownCloudJoined(ownCloudJoined(homeDirectory(), folder.value_or("")), fnd::lastPathComponent(localPath)));
    operation->fromPath = localPath;
    operation->progressObserver = progressObserver(false, size);
    return run(operation);
}

bool OwnCloudWrapper::getFile(const std::string& name, const std::optional<std::string>& directory,
                              const std::string& localPath) {
    setErrorMessage(std::nullopt);
    const std::string path = ownCloudJoined(ownCloudJoined(homeDirectory(), directory.value_or("")), name);
    auto size = std::make_shared<OwnCloud_ReadFile>(webDav_);
    size->serverUrl = address(path);
    // A file that is not there ends here, with the server's answer as the text.
    if (!run(size)) return false;
    auto download = std::make_shared<OwnCloud_DownloadFile>(webDav_);
    download->serverUrl = address(path);
    download->destPath = localPath;
    download->progressObserver = progressObserver(true, size->fileSize);
    return run(download);
}

std::optional<std::vector<OwnCloudEntry>> OwnCloudWrapper::listFolderThatMayBeMissing(const std::string& path) {
    auto listing = listDirectory(path);
    if (!listing && (lastStatus() == kNotFound || lastStatus() == kConflict)) {
        setErrorMessage(std::nullopt);
        listing.emplace();
    }
    return listing;
}

std::optional<std::vector<std::string>> OwnCloudWrapper::getDeviceBackupData(const std::string& deviceFolder) {
    const auto listing = listDirectory(ownCloudJoined(rootDirectory(), deviceFolder));
    if (!listing) return std::nullopt;
    return historyNames(*listing);
}

std::optional<std::vector<std::string>> OwnCloudWrapper::reloadDeviceBackupHistory() {
    // No folder of this device: it has stored nothing yet.
    const auto listing = listFolderThatMayBeMissing(homeDirectory());
    if (!listing) return std::nullopt;
    auto names = historyNames(*listing);
    {
        std::lock_guard guard(lock_);
        existingFiles_ = names;
    }
    fInitialized_ = true;
    return names;
}

std::optional<std::vector<std::string>> OwnCloudWrapper::listDeviceFolders() {
    // No root: no device has stored anything yet.
    const auto listing = listFolderThatMayBeMissing(rootDirectory());
    if (!listing) return std::nullopt;
    std::vector<std::string> devices;
    for (const OwnCloudEntry& entry : *listing) {
        const auto name = entry.isFolder ? ownCloudListedName(entry.name) : std::nullopt;
        if (name && *name != Supervisor::sharedSupervisor().deviceUID()) devices.push_back(*name);
    }
    {
        std::lock_guard guard(lock_);
        availableDeviceBackups_ = devices;
    }
    return devices;
}

bool OwnCloudWrapper::deleteDataAtPath(const std::string& sessionDateText) {
    const std::string home = homeDirectory();
    auto history = std::make_shared<OwnCloud_DeleteFileOrFolder>(webDav_);
    history->serverUrl = address(ownCloudJoined(home, sessionDateText + kHistoryFileExtension));
    auto folder = std::make_shared<OwnCloud_DeleteFileOrFolder>(webDav_);
    folder->serverUrl = address(ownCloudJoined(home, sessionDateText)) + "/";
    std::lock_guard serial(requestLock_);
    operationQueue_->addOperation(history);
    operationQueue_->addOperation(folder);
    history->waitUntilFinished();
    folder->waitUntilFinished();
    // Both must go; a session without a folder (nothing but its history was stored), or without a history file (a
    // backup stopped before its history was stored), has nothing more to delete there.
    if (history->status != kNotFound && !finish(history)) return false;
    if (folder->status == kNotFound) return true;
    return finish(folder);
}

bool OwnCloudWrapper::renameRootDirectoryFrom(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    const std::string root = rootDirectory();
    auto operation = std::make_shared<OwnCloud_MoveFileOrFolder>(webDav_);
    operation->fromPath = address(ownCloudJoined(root, from)) + "/";
    operation->toPath = address(ownCloudJoined(root, to)) + "/";
    FND_LOG(fnd::format(kRenameFormat, operation->fromPath, operation->toPath));
    if (!run(operation)) return false;
    std::lock_guard guard(lock_);
    std::replace(availableDeviceBackups_.begin(), availableDeviceBackups_.end(), from, to);
    return true;
}

bool OwnCloudWrapper::deleteRootDirectoryFolder(const std::string& name) {
    auto operation = std::make_shared<OwnCloud_DeleteFileOrFolder>(webDav_);
    operation->serverUrl = address(ownCloudJoined(rootDirectory(), name)) + "/";
    if (!run(operation)) return false;
    std::lock_guard guard(lock_);
    std::erase(availableDeviceBackups_, name);
    return true;
}

} // namespace tessaly
