// The folder operations of the FTP client: listings, folder creation, deletions and renames.
#include "storage/ftp/FTPWrapper.h"

#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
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

void FTPWrapper::listDirectory(const std::string& path, const SuccessBlock& onSuccess, const FailureBlock& onFailure) {
    FND_LOG(fnd::format(kListingFormat, path));
    auto session = initializeFTPServer(onFailure);
    if (!session) return;
    auto listed = session->list(path);
    if (!listed.ok()) {
        terminateFTPServer(listed.error(), onFailure);
        return;
    }
    terminateFTPServer(std::nullopt, onFailure);
    FTPResult result;
    result.entries = std::move(listed).value();
    if (onSuccess) onSuccess(result);
}

void FTPWrapper::createDirectory(const std::string& name, const std::string& parent, const SuccessBlock& onSuccess,
                                 const FailureBlock& onFailure) {
    auto session = initializeFTPServer(onFailure);
    if (!session) return;
    const std::string path = fnd::joinPath(parent, name);
    auto made = session->command(kMakeFolder + path);
    // A folder that is there already is what was asked for.
    if (!made.ok() && !session->list(path).ok()) {
        terminateFTPServer(made.error(), onFailure);
        return;
    }
    terminateFTPServer(std::nullopt, onFailure);
    if (onSuccess) onSuccess({});
}

void FTPWrapper::createFolderWithParents(const std::string& path, const SuccessBlock& onSuccess,
                                         const FailureBlock& onFailure) {
    // Parents that exist already refuse quietly; only the folder asked for decides the answer.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        createDirectory(fnd::lastPathComponent(path.substr(0, slash)),
                        fnd::deletingLastPathComponent(path.substr(0, slash)), nullptr, nullptr);
    }
    createDirectory(fnd::lastPathComponent(path), fnd::deletingLastPathComponent(path), onSuccess, onFailure);
}

void FTPWrapper::createDirectoryForDate(const std::string& name, std::optional<fnd::Date> date,
                                        const SuccessBlock& onSuccess, const FailureBlock& onFailure) {
    std::string parent = ftpHomeDirectory();
    if (date) parent = fnd::joinPath(parent, sessionFolderName(*date));
    // The device's folder is made by the first thing stored in it, not by a look at the server.
    if (const auto failed = ensureHomeDirectory()) {
        terminateFTPServer(*failed, onFailure);
        return;
    }
    createDirectory(name, parent, onSuccess, onFailure);
}

void FTPWrapper::getDeviceBackupData(const std::string& name, const SuccessBlock& onSuccess,
                                     const FailureBlock& onFailure) {
    if (!ftp::isPlainListedName(name)) {
        terminateFTPServer(invalidName(name), onFailure);
        return;
    }
    listDirectory(
        fnd::joinPath(ftpRootDirectory(), name),
        [&](const FTPResult& listing) {
            FTPResult result;
            for (const ftp::ListEntry& entry : listing.entries) {
                if (!entry.isDirectory && !entry.isSymlink && isHistoryFileName(entry.name)) {
                    result.fileNames.push_back(entry.name);
                }
            }
            if (onSuccess) onSuccess(result);
        },
        onFailure);
}

void FTPWrapper::reloadAvailableDeviceBackup(const SuccessBlock& onSuccess, const FailureBlock& onFailure) {
    FTPResult listing;
    // A missing root (no device has stored anything here yet) is an empty list, not a broken server.
    // A failed listing is this operation's failure: the storage the person chose stays.
    if (listRoot(listing.entries) == RootListing::Failed) {
        if (onFailure) onFailure(std::nullopt);
        return;
    }
    processAvailableDevicesBackup(listing.entries);
    if (errorMessage()) {
        if (onFailure) onFailure(std::nullopt);
        return;
    }
    if (onSuccess) onSuccess(listing);
}

fnd::Result<void> FTPWrapper::deleteTree(ftp::Session& session, const std::string& path, int depth) {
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

void FTPWrapper::deleteDeviceBackup(const std::string& name, const SuccessBlock& onSuccess,
                                    const FailureBlock& onFailure) {
    if (!ftp::isPlainListedName(name)) {
        terminateFTPServer(invalidName(name), onFailure);
        return;
    }
    const std::string path = fnd::joinPath(ftpRootDirectory(), name);
    FND_LOG(fnd::format(kDeletingFormat, path));
    auto session = initializeFTPServer(onFailure);
    if (!session) return;
    if (auto listed = session->list(path); !listed.ok()) {
        FND_LOG(fnd::format(kNoDirectoryFormat, path));
        terminateFTPServer(listed.error(), onFailure);
        return;
    }
    if (deleteTree(*session, path, 0).ok()) {
        FND_LOG(fnd::format(kTreeDeletedFormat, path));
    } else {
        FND_LOG(fnd::format(kTreeNotDeletedFormat, path));
    }
    if (auto removed = session->command(kRemoveFolder + path); !removed.ok()) {
        FND_LOG(fnd::format(kFolderNotDeletedFormat, path));
        terminateFTPServer(removed.error(), onFailure);
        return;
    }
    FND_LOG(fnd::format(kDeletedFormat, path));
    forgetDeviceFolder(name);
    terminateFTPServer(std::nullopt, onFailure);
    if (onSuccess) onSuccess({});
}

void FTPWrapper::deleteDataAtPath(const std::string& name, const SuccessBlock& onSuccess,
                                  const FailureBlock& onFailure) {
    if (!ftp::isPlainListedName(name)) {
        terminateFTPServer(invalidName(name), onFailure);
        return;
    }
    const std::string home = ftpHomeDirectory();
    const std::string historyName = name + kHistoryFileExtension;
    const std::string history = fnd::joinPath(home, historyName);
    const std::string folder = fnd::joinPath(home, name);
    FND_LOG(fnd::format(kDeletingFormat, folder));
    auto session = initializeFTPServer(onFailure);
    if (!session) return;
    // The history file goes first and by its exact name: once it is gone the session is gone for every reader, and
    // a folder left behind holds nothing anyone lists.
    if (auto deleted = session->command(kDeleteFile + history); !deleted.ok()) {
        if (mayStillHold(*session, home, historyName)) {
            FND_LOG(fnd::format(kHistoryNotDeletedFormat, history));
            terminateFTPServer(deleted.error(), onFailure);
            return;
        }
    }
    removeExistingFile(historyName);
    if (auto listed = session->list(folder); !listed.ok()) {
        // No session folder (a session with nothing but its history) is what the device's folder does not list;
        // a folder there that cannot be listed is a failure, never gone.
        if (mayStillHold(*session, home, name)) {
            FND_LOG(fnd::format(kFolderNotDeletedFormat, folder));
            terminateFTPServer(listed.error(), onFailure);
            return;
        }
        terminateFTPServer(std::nullopt, onFailure);
        if (onSuccess) onSuccess({});
        return;
    }
    auto tree = deleteTree(*session, folder, 0);
    if (tree.ok()) FND_LOG(fnd::format(kTreeDeletedFormat, folder));
    auto removed = tree.ok() ? session->command(kRemoveFolder + folder) : fnd::Result<std::string>(fnd::failure(tree.error()));
    if (!removed.ok()) {
        FND_LOG(fnd::format(kFolderNotDeletedFormat, folder));
        terminateFTPServer(removed.error(), onFailure);
        return;
    }
    FND_LOG(fnd::format(kDeletedFormat, folder));
    terminateFTPServer(std::nullopt, onFailure);
    if (onSuccess) onSuccess({});
}

void FTPWrapper::renameRootDirectory(const std::string& from, const std::string& to, const SuccessBlock& onSuccess,
                                     const FailureBlock& onFailure) {
    for (const std::string* name : {&from, &to}) {
        if (!ftp::isPlainListedName(*name)) {
            terminateFTPServer(invalidName(*name), onFailure);
            return;
        }
    }
    auto session = initializeFTPServer(onFailure);
    if (!session) return;
    const std::string root = ftpRootDirectory();
    auto renamed =
        session->commands({kRenameFrom + fnd::joinPath(root, from), kRenameTo + fnd::joinPath(root, to)});
    if (!renamed.ok()) {
        terminateFTPServer(renamed.error(), onFailure);
        return;
    }
    forgetDeviceFolder(from);
    addDeviceFolder(to);
    terminateFTPServer(std::nullopt, onFailure);
    if (onSuccess) onSuccess({});
}

} // namespace tessaly
