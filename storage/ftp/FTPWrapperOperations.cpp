// The folder operations of the FTP client: listings, folder creation, deletions and renames.
#include "storage/ftp/FTPWrapper.h"

#include "storage/AbstractStorageHelper.h"

#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "storage/DeviceFolderName.h"
#include "storage/StorageLayout.h"
#include "storage/ftp/protocol/FtpListing.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kListingFormat[] = "Listing <%@>...";
constexpr char kDeletingFormat[] = "Deleting <%@>...";
constexpr char kNoDirectoryFormat[] = "Couldn't find directory <%@>";
constexpr char kTreeDeletedFormat[] = "Subdirectory & files in <%@> deleted!";
constexpr char kTreeNotDeletedFormat[] = "Couldn't delete subdirectory & files in <%@>";
constexpr char kFolderNotDeletedFormat[] = "Couldn't delete directory <%@>";
constexpr char kDeletedFormat[] = "<%@> deleted!";
constexpr char kHistoryNotDeletedFormat[] = "Couldn't delete <%@>";
constexpr char kInvalidNameFormat[] = "Invalid name <%@>";
constexpr char kFolderMadeAgainFormat[] = "<%@> is not on the server: made again";
constexpr char kTooDeep[] = "Folders nested too deep";
constexpr char kMakeFolder[] = "MKD ";
constexpr char kRemoveFolder[] = "RMD ";
constexpr char kDeleteFile[] = "DELE ";
constexpr char kRenameFrom[] = "RNFR ";
constexpr char kRenameTo[] = "RNTO ";
// A server's tree deeper than this is not walked (a hostile server could nest without end).
constexpr int kMaximumTreeDepth = 64;

std::string invalidName(const std::string& name) { return fnd::format(kInvalidNameFormat, name); }

// Whether `folder` may still hold an entry `name`: its listing shows one, or it could not be listed (a failed
// listing proves nothing gone).
bool mayStillHold(ftp::Session& session, const std::string& folder, const std::string& name) {
    auto listing = session.list(folder);
    return !listing.ok() || std::any_of(listing.value().begin(), listing.value().end(),
                                        [&](const ftp::ListEntry& entry) { return entry.name == name; });
}

} // namespace

FtpOutcome<std::vector<ftp::ListEntry>> FTPWrapper::listing(const std::string& path) {
    FND_LOG(fnd::format(kListingFormat, path));
    return repeating<std::vector<ftp::ListEntry>>([&]() -> FtpOutcome<std::vector<ftp::ListEntry>> {
        FND_TRY_ASSIGN(const SessionPtr session, this->session());
        auto listed = session->list(path);
        if (!listed.ok()) return fnd::failure(failed(listed.error()));
        return std::move(listed).value();
    });
}

void FTPWrapper::listDirectory(const std::string& path, const SuccessBlock& onSuccess, const FailureBlock& onFailure) {
    auto listed = listing(path);
    if (!listed.ok()) return finish(fnd::failure(listed.error()), onSuccess, onFailure);
    FTPResult result;
    result.entries = std::move(listed).value();
    finish(result, onSuccess, onFailure);
}

FtpOutcome<FTPResult> FTPWrapper::makeFolder(const std::string& name, const std::string& parent) {
    const std::string path = fnd::joinPath(parent, name);
    return repeating<FTPResult>([&]() -> FtpOutcome<FTPResult> {
        FND_TRY_ASSIGN(const SessionPtr session, this->session());
        auto made = session->command(kMakeFolder + path);
        // A folder that is there already is what was asked for.
        if (!made.ok() && !session->list(path).ok()) return fnd::failure(failed(made.error()));
        return FTPResult{};
    });
}

void FTPWrapper::createDirectory(const std::string& name, const std::string& parent, const SuccessBlock& onSuccess,
                                 const FailureBlock& onFailure) {
    finish(makeFolder(name, parent), onSuccess, onFailure);
}

FtpOutcome<FTPResult> FTPWrapper::makeFolderWithParents(const std::string& path) {
    // Parents that exist already refuse quietly; only the folder asked for decides the answer.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        (void)makeFolder(fnd::lastPathComponent(parent), fnd::deletingLastPathComponent(parent));
    }
    return makeFolder(fnd::lastPathComponent(path), fnd::deletingLastPathComponent(path));
}

void FTPWrapper::createFolderWithParents(const std::string& path, const SuccessBlock& onSuccess,
                                         const FailureBlock& onFailure) {
    finish(makeFolderWithParents(path), onSuccess, onFailure);
}

FtpOutcome<FTPResult> FTPWrapper::remakingFolder(const std::string& folder,
                                                 const std::function<FtpOutcome<FTPResult>()>& request) {
    auto sent = request();
    if (sent.ok()) runFolders_.note(folder);
    // The server lost the folder (restarted on an empty root, or another device removed it): what it holds comes
    // with the next thing stored in it, never from what an earlier listing showed.
    if (sent.ok() || sent.error().cause != StorageFailureCause::NotFound) return sent;
    // Unless the running backup stored there: what it stored before went with the folder.
    if (runFolders_.holds(folder)) {
        const StorageFailure changed = AbstractStorageHelper::deviceFolderChanged(folder);
        FND_LOG(changed.logText);
        return fnd::failure(changed);
    }
    FND_LOG(fnd::format(kFolderMadeAgainFormat, folder));
    FND_TRY(makeFolderWithParents(folder));
    sent = request();
    if (sent.ok()) runFolders_.note(folder);
    return sent;
}

void FTPWrapper::createDirectoryForDate(const std::string& name, std::optional<fnd::Date> date,
                                        const SuccessBlock& onSuccess, const FailureBlock& onFailure) {
    std::string parent = ftpHomeDirectory();
    // A session folder in this device's folder starts a backup.
    if (date) {
        parent = fnd::joinPath(parent, sessionFolderName(*date));
    } else {
        runFolders_.clear();
    }
    auto made = remakingFolder(parent, [&] { return makeFolder(name, parent); });
    if (made.ok()) runFolders_.note(fnd::joinPath(parent, name));
    finish(made, onSuccess, onFailure);
}

void FTPWrapper::getDeviceBackupData(const std::string& device, const SuccessBlock& onSuccess,
                                     const FailureBlock& onFailure) {
    const std::string folder = deviceFolderName(device);
    if (!ftp::isPlainListedName(folder)) return terminateFTPServer(invalidName(device), onFailure);
    auto listed = listing(fnd::joinPath(ftpRootDirectory(), folder));
    if (!listed.ok()) return finish(fnd::failure(listed.error()), onSuccess, onFailure);
    FTPResult result;
    for (const ftp::ListEntry& entry : listed.value()) {
        if (!entry.isDirectory && !entry.isSymlink && isHistoryFileName(entry.name)) result.fileNames.push_back(entry.name);
    }
    finish(result, onSuccess, onFailure);
}

ftp::Outcome<void> FTPWrapper::deleteTree(ftp::Session& session, const std::string& path, int depth) {
    if (depth > kMaximumTreeDepth) return fnd::failure(kTooDeep);
    FND_TRY_ASSIGN(const std::vector<ftp::ListEntry> entries, session.list(path));
    for (const ftp::ListEntry& entry : entries) {
        // Listed names are single plain components (the listing reader drops the rest), and a link is removed
        // itself, never entered.
        const std::string child = fnd::joinPath(path, entry.name);
        if (entry.isDirectory && !entry.isSymlink) {
            FND_TRY(deleteTree(session, child, depth + 1));
            FND_TRY(session.command(kRemoveFolder + child));
        } else {
            FND_TRY(session.command(kDeleteFile + child));
        }
    }
    return {};
}

void FTPWrapper::deleteDeviceBackup(const std::string& device, const SuccessBlock& onSuccess,
                                    const FailureBlock& onFailure) {
    const std::string folder = deviceFolderName(device);
    if (!ftp::isPlainListedName(folder)) return terminateFTPServer(invalidName(device), onFailure);
    const std::string path = fnd::joinPath(ftpRootDirectory(), folder);
    FND_LOG(fnd::format(kDeletingFormat, path));
    finish(repeating<FTPResult>([&]() -> FtpOutcome<FTPResult> {
               FND_TRY_ASSIGN(const SessionPtr opened, this->session());
               ftp::Session& session = *opened;
               if (auto listed = session.list(path); !listed.ok()) {
                   FND_LOG(fnd::format(kNoDirectoryFormat, path));
                   return fnd::failure(failed(listed.error()));
               }
               if (deleteTree(session, path, 0).ok()) {
                   FND_LOG(fnd::format(kTreeDeletedFormat, path));
               } else {
                   FND_LOG(fnd::format(kTreeNotDeletedFormat, path));
               }
               if (auto removed = session.command(kRemoveFolder + path); !removed.ok()) {
                   FND_LOG(fnd::format(kFolderNotDeletedFormat, path));
                   return fnd::failure(failed(removed.error()));
               }
               FND_LOG(fnd::format(kDeletedFormat, path));
               return FTPResult{};
           }),
           onSuccess, onFailure);
}

void FTPWrapper::deleteDataAtPath(const std::string& name, const SuccessBlock& onSuccess,
                                  const FailureBlock& onFailure) {
    if (!ftp::isPlainListedName(name)) return terminateFTPServer(invalidName(name), onFailure);
    // A failed backup's clean-up: the backup is over.
    runFolders_.clear();
    const std::string home = ftpHomeDirectory();
    const std::string historyName = name + kHistoryFileExtension;
    const std::string history = fnd::joinPath(home, historyName);
    const std::string folder = fnd::joinPath(home, name);
    FND_LOG(fnd::format(kDeletingFormat, folder));
    finish(repeating<FTPResult>([&]() -> FtpOutcome<FTPResult> {
               FND_TRY_ASSIGN(const SessionPtr opened, this->session());
               ftp::Session& session = *opened;
               // The history file goes first and by its exact name: once it is gone the session is gone for every
               // reader, and a folder left behind holds nothing anyone lists.
               if (auto deleted = session.command(kDeleteFile + history); !deleted.ok()) {
                   if (mayStillHold(session, home, historyName)) {
                       FND_LOG(fnd::format(kHistoryNotDeletedFormat, history));
                       return fnd::failure(failed(deleted.error()));
                   }
               }
               if (auto listed = session.list(folder); !listed.ok()) {
                   // No session folder (a session with nothing but its history) is what the device's folder does
                   // not list; a folder there that cannot be listed is a failure, never gone.
                   if (mayStillHold(session, home, name)) {
                       FND_LOG(fnd::format(kFolderNotDeletedFormat, folder));
                       return fnd::failure(failed(listed.error()));
                   }
                   return FTPResult{};
               }
               auto tree = deleteTree(session, folder, 0);
               if (tree.ok()) FND_LOG(fnd::format(kTreeDeletedFormat, folder));
               auto removed = tree.ok() ? session.command(kRemoveFolder + folder)
                                        : ftp::Outcome<std::string>(fnd::failure(tree.error()));
               if (!removed.ok()) {
                   FND_LOG(fnd::format(kFolderNotDeletedFormat, folder));
                   return fnd::failure(failed(removed.error()));
               }
               FND_LOG(fnd::format(kDeletedFormat, folder));
               return FTPResult{};
           }),
           onSuccess, onFailure);
}

void FTPWrapper::renameRootDirectory(const std::string& from, const std::string& to, const SuccessBlock& onSuccess,
                                     const FailureBlock& onFailure) {
    const std::string fromFolder = deviceFolderName(from);
    const std::string toFolder = deviceFolderName(to);
    for (const std::string* name : {&fromFolder, &toFolder}) {
        if (!ftp::isPlainListedName(*name)) return terminateFTPServer(invalidName(*name), onFailure);
    }
    const std::string root = ftpRootDirectory();
    finish(repeating<FTPResult>([&]() -> FtpOutcome<FTPResult> {
               FND_TRY_ASSIGN(const SessionPtr session, this->session());
               auto renamed = session->commands(
                   {kRenameFrom + fnd::joinPath(root, fromFolder), kRenameTo + fnd::joinPath(root, toFolder)});
               if (!renamed.ok()) return fnd::failure(failed(renamed.error()));
               return FTPResult{};
           }),
           onSuccess, onFailure);
}

} // namespace tessaly
