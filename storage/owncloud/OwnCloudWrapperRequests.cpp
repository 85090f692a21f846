// The ownCloud client's requests: each one request operation on the client's queue, waited for on the caller's
// thread (the operations never need that thread to finish), answering its own outcome.
#include "storage/owncloud/OwnCloudWrapper.h"

#include "storage/AbstractStorageHelper.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/FileInfo.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "storage/DeviceFolderName.h"
#include "storage/Repeats.h"
#include "storage/StorageLayout.h"
#include "storage/owncloud/OwnCloudPaths.h"
#include "storage/web/WebFailure.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kRenameFormat[] = "%@ -> %@...";
constexpr char kHomeCreatedFormat[] = "<%@> created!";
constexpr char kHomeMadeAgainFormat[] = "<%@> is not on the server: made again";
constexpr long kMethodNotAllowed = 405;
constexpr long kNotFound = 404;
constexpr long kConflict = 409;
constexpr long kPreconditionFailed = 412;
constexpr char kFileInTheWayFormat[] = "A file named %@ is in the way of the folder: remove or rename it on the server.";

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

// The server says a folder the request names, or one above it, is not there (RFC 4918: 409 for a missing parent).
bool namesAMissingFolder(const OwnCloudRequestFailure& failed) {
    return failed.status == kNotFound || failed.status == kConflict;
}

// A failure of the client's own, before or without a request (plain words already).
OwnCloudRequestFailure ownFailure(const std::string& text) {
    return {StorageFailure::of(StorageFailureCause::Other, text), 0, net::HttpFailure::None};
}

} // namespace

std::string OwnCloudWrapper::address(const std::string& path) const {
    return OwnCloudWebDavClient::addressOf(host().value_or(""), path);
}

OwnCloudResult<void> OwnCloudWrapper::run(const std::shared_ptr<OwnCloud_NSOperation>& operation) {
    std::lock_guard serial(requestLock_);
    operationQueue_->addOperation(operation);
    operation->waitUntilFinished();
    return finish(operation);
}

OwnCloudResult<void> OwnCloudWrapper::finish(const std::shared_ptr<OwnCloud_NSOperation>& operation) {
    if (operation->succeeded()) return {};
    // An operation cancelled before it ran failed all the same.
    if (!operation->error) operation->processResponse({});
    // Without an answer (a refused connection, a rejected certificate) the description says what happened.
    const std::string raw = operation->errorMessage.value_or(operation->error.value_or(""));
    setErrorMessage(raw);
    if (operation->isCancelled() || operation->failure == net::HttpFailure::Canceled ||
        Supervisor::sharedSupervisor().isCanceled()) {
        return fnd::failure(OwnCloudRequestFailure{canceledStorageFailure(), operation->status, operation->failure});
    }
    net::HttpResponse answer;
    answer.status = operation->status;
    answer.failure = operation->failure;
    answer.error = operation->error.value_or("");
    StorageFailure failure = webStorageFailure(kOwnCloudServiceName, answer, raw);
    // WebDAV answers a missing parent folder with 409: not there, like a 404.
    if (operation->status == kConflict) {
        failure.cause = StorageFailureCause::NotFound;
        failure.text = fnd::localizedFormat("STORAGE_ITEM_NOT_FOUND", kOwnCloudServiceName);
    }
    return fnd::failure(OwnCloudRequestFailure{std::move(failure), operation->status, operation->failure});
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

OwnCloudResult<std::vector<OwnCloudEntry>> OwnCloudWrapper::listDirectory(const std::string& path) {
    FND_TRY(networkReachable(true));
    auto operation = std::make_shared<OwnCloud_ReadFolder>(webDav_);
    operation->serverUrl = address(path);
    FND_TRY(run(operation));
    return operation->folderContent;
}

OwnCloudResult<void> OwnCloudWrapper::createDirectory(const std::string& name, const std::optional<std::string>& parent) {
    setErrorMessage(std::nullopt);
    FND_TRY(networkReachable(true));
    auto operation = std::make_shared<OwnCloud_CreateFolder>(webDav_);
    // A collection is named with its trailing "/" (some servers refuse MKCOL without it).
    const std::string path = parent ? ownCloudJoined(*parent, name) : name;
    operation->serverUrl = address(path) + "/";
    auto made = run(operation);
    if (made.ok() || made.error().status != kMethodNotAllowed) return made;
    // Something of that name is there: a folder (made by an earlier try) is the one asked for, a file is not.
    auto existing = std::make_shared<OwnCloud_ReadFile>(webDav_);
    existing->serverUrl = address(path);
    FND_TRY(run(existing));
    if (existing->isFolder) {
        setErrorMessage(std::nullopt);
        return {};
    }
    const std::string text = fnd::format(kFileInTheWayFormat, path);
    FND_LOG(text);
    setErrorMessage(text);
    return fnd::failure(ownFailure(text));
}

OwnCloudResult<void> OwnCloudWrapper::makeHome() {
    const std::string root = rootPath();
    // Either may be there already (another device made the root, an earlier try the folder): that is the one asked
    // for.
    FND_TRY(createDirectory(root, std::string("/")));
    FND_TRY(createDirectory(deviceFolderName(Supervisor::sharedSupervisor().deviceName()), root));
    FND_LOG(fnd::format(kHomeCreatedFormat, homePath()));
    return {};
}

OwnCloudResult<void> OwnCloudWrapper::remakingHome(const std::optional<std::string>& folder,
                                                   const std::function<OwnCloudResult<void>()>& request) {
    const std::string key = folder.value_or("");
    auto sent = request();
    if (sent.ok()) runFolders_.note(key);
    if (sent.ok() || !namesAMissingFolder(sent.error())) return sent;
    // What the running backup stored there went with the folder.
    if (runFolders_.holds(key)) {
        FND_TRY(runFolderStillThere(folder));
        return sent;
    }
    FND_LOG(fnd::format(kHomeMadeAgainFormat, homePath()));
    FND_TRY(makeHome());
    sent = request();
    if (sent.ok()) runFolders_.note(key);
    return sent;
}

OwnCloudResult<void> OwnCloudWrapper::runFolderStillThere(const std::optional<std::string>& folder) {
    if (!runFolders_.holds(folder.value_or(""))) return {};
    const std::string path = ownCloudJoined(homePath(), folder.value_or(""));
    FND_TRY_ASSIGN(const auto listing, listFolderThatMayBeMissing(path));
    if (listing) return {};
    runFolders_.clear();
    const StorageFailure changed = AbstractStorageHelper::deviceFolderChanged(path);
    FND_LOG(changed.logText);
    setErrorMessage(changed.text);
    return fnd::failure(OwnCloudRequestFailure{changed, 0, net::HttpFailure::None});
}

OwnCloudResult<void> OwnCloudWrapper::createDirectoryForDate(const std::string& name, std::optional<fnd::Date> date) {
    const std::string home = homePath();
    // A session folder in this device's folder starts a backup.
    if (!date) runFolders_.clear();
    const std::optional<std::string> folder = date ? std::optional(sessionFolderName(*date)) : std::nullopt;
    const std::string parent = folder ? ownCloudJoined(home, *folder) : home;
    auto made = remakingHome(folder, [&] { return createDirectory(name, parent); });
    if (made.ok()) runFolders_.note(folder ? ownCloudJoined(*folder, name) : name);
    return made;
}

OwnCloudResult<void> OwnCloudWrapper::uploadFromPath(const std::string& localPath,
                                                     const std::optional<std::string>& folder) {
    setErrorMessage(std::nullopt);
    clearProgress();
    const uint64_t size = sizeOfFile(localPath);
    const std::string remote =
        ownCloudJoined(ownCloudJoined(homePath(), folder.value_or("")), fnd::lastPathComponent(localPath));
    // A server may make a folder of the path again, or fail for it as for anything else: it is looked at first.
    if (folder) FND_TRY(runFolderStillThere(folder));
    return remakingHome(folder, [&]() -> OwnCloudResult<void> {
        auto operation = std::make_shared<OwnCloud_UploadFile>(webDav_);
        operation->serverUrl = address(remote);
        operation->fromPath = localPath;
        operation->progressObserver = progressObserver(false, size);
        return run(operation);
    });
}

OwnCloudResult<void> OwnCloudWrapper::getFile(const std::string& name, const std::optional<std::string>& directory,
                                              const std::string& localPath) {
    setErrorMessage(std::nullopt);
    const std::string path = ownCloudJoined(ownCloudJoined(homePath(), directory.value_or("")), name);
    auto size = std::make_shared<OwnCloud_ReadFile>(webDav_);
    size->serverUrl = address(path);
    // A file that is not there ends here, with the server's answer as the text.
    FND_TRY(run(size));
    auto download = std::make_shared<OwnCloud_DownloadFile>(webDav_);
    download->serverUrl = address(path);
    download->destPath = localPath;
    download->progressObserver = progressObserver(true, size->fileSize);
    return run(download);
}

OwnCloudResult<std::optional<std::vector<OwnCloudEntry>>> OwnCloudWrapper::listFolderThatMayBeMissing(
    const std::string& path) {
    auto listing = listDirectory(path);
    if (listing.ok()) return std::optional(std::move(listing).value());
    if (!namesAMissingFolder(listing.error())) return fnd::failure(listing.error());
    setErrorMessage(std::nullopt);
    return std::optional<std::vector<OwnCloudEntry>>();
}

OwnCloudResult<std::vector<std::string>> OwnCloudWrapper::getDeviceBackupData(const std::string& device) {
    FND_TRY_ASSIGN(const auto listing, listDirectory(ownCloudJoined(rootPath(), deviceFolderName(device))));
    return historyNames(listing);
}

OwnCloudResult<std::vector<std::string>> OwnCloudWrapper::reloadDeviceBackupHistory() {
    // No folder of this device: it has stored nothing yet, or its folder went.
    FND_TRY_ASSIGN(const auto listing, listFolderThatMayBeMissing(homePath()));
    std::vector<std::string> names = listing ? historyNames(*listing) : std::vector<std::string>{};
    std::sort(names.begin(), names.end());
    return names;
}

OwnCloudResult<std::vector<std::string>> OwnCloudWrapper::listDeviceFolders() {
    // No root: no device has stored anything yet.
    FND_TRY_ASSIGN(const auto listing, listFolderThatMayBeMissing(rootPath()));
    if (!listing) return std::vector<std::string>{};
    return devicesOf(*listing);
}

OwnCloudResult<void> OwnCloudWrapper::deleteDataAtPath(const std::string& sessionDateText) {
    const std::string home = homePath();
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
    if (history->status != kNotFound) FND_TRY(finish(history));
    if (folder->status == kNotFound) return {};
    return finish(folder);
}

OwnCloudResult<void> OwnCloudWrapper::renameRootDirectoryFrom(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return fnd::failure(ownFailure(fnd::format(kNameTakenFormat, to)));
    const std::string root = rootPath();
    auto operation = std::make_shared<OwnCloud_MoveFileOrFolder>(webDav_);
    operation->fromPath = address(ownCloudJoined(root, deviceFolderName(from))) + "/";
    operation->toPath = address(ownCloudJoined(root, deviceFolderName(to))) + "/";
    FND_LOG(fnd::format(kRenameFormat, operation->fromPath, operation->toPath));
    auto moved = run(operation);
    if (moved.ok() || moved.error().status != kPreconditionFailed) return moved;
    // The server refuses to move over an existing folder (412): say so plainly.
    OwnCloudRequestFailure taken = moved.error();
    taken.failure.text = fnd::format(kNameTakenFormat, to);
    setErrorMessage(taken.failure.text);
    return fnd::failure(std::move(taken));
}

OwnCloudResult<void> OwnCloudWrapper::deleteRootDirectoryFolder(const std::string& device) {
    auto operation = std::make_shared<OwnCloud_DeleteFileOrFolder>(webDav_);
    operation->serverUrl = address(ownCloudJoined(rootPath(), deviceFolderName(device))) + "/";
    return run(operation);
}

} // namespace tessaly
