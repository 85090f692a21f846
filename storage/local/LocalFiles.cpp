#include "storage/local/LocalFiles.h"

#include "fnd/files/File.h"
#include "fnd/files/HardLinks.h"
#include "fnd/files/Path.h"
#include "fnd/text/TextPieces.h"

#include <cerrno>

namespace tessaly {

namespace {

constexpr char kStagingSuffix[] = ".tessaly-";
constexpr char kStagedName[] = "staged";
constexpr char kAsideName[] = "replaced";

// Puts `staged` at `target`. Rename cannot put a folder over a file or a full folder, so where a folder is involved
// what lay at the target is moved aside into `staging` first and put back when the rename fails: nothing is lost.
fnd::FileResult<void> replaceWith(const std::string& staged, const std::string& target, const std::string& staging) {
    if (!fnd::fileExists(target) || (!fnd::isDirectory(staged) && !fnd::isDirectory(target))) {
        return fnd::renameItem(staged, target);
    }
    const std::string aside = fnd::joinPath(staging, kAsideName);
    FND_TRY(fnd::renameItem(target, aside));
    auto renamed = fnd::renameItem(staged, target);
    if (!renamed.ok()) (void)fnd::renameItem(aside, target);
    return renamed;
}

// A private folder beside `target`, on its file system, for what is about to take its place.
fnd::FileResult<std::string> makeStagingFolder(const std::string& target) {
    return fnd::createUniqueFolder(target + kStagingSuffix);
}

// Copies into `staging` and from there over the target.
fnd::FileResult<void> copyThroughStaging(const std::string& source, const std::string& target,
                                         const std::string& staging) {
    const std::string staged = fnd::joinPath(staging, kStagedName);
    FND_TRY(fnd::copyTree(source, staged));
    return replaceWith(staged, target, staging);
}

} // namespace

fnd::FileResult<void> copyItemReplacing(const std::string& source, const std::string& target) {
    // A link planted where a stored file should be would hand out what it points to.
    if (fnd::isSymlink(source)) {
        return fnd::failure(fnd::FileError::make(fnd::FileFailure::IsLink, source, "a link, not copied"));
    }
    FND_TRY_ASSIGN(const std::string staging, makeStagingFolder(target));
    auto copied = copyThroughStaging(source, target, staging);
    (void)fnd::removeTree(staging);
    return copied;
}

fnd::FileResult<void> linkItemReplacing(const std::string& source, const std::string& target) {
    if (fnd::isSymlink(source)) {
        return fnd::failure(fnd::FileError::make(fnd::FileFailure::IsLink, source, "a link, not linked"));
    }
    FND_TRY_ASSIGN(const std::string staging, makeStagingFolder(target));
    const std::string staged = fnd::joinPath(staging, kStagedName);
    auto placed = fnd::isRegularFile(source) && fnd::createHardLink(source, staged).ok()
                      ? replaceWith(staged, target, staging)
                      : copyThroughStaging(source, target, staging);
    (void)fnd::removeTree(staging);
    return placed;
}

fnd::FileResult<void> moveItemReplacing(const std::string& source, const std::string& target) {
    FND_TRY_ASSIGN(const std::string staging, makeStagingFolder(target));
    auto moved = replaceWith(source, target, staging);
    if (!moved.ok() && moved.error().failure == fnd::FileFailure::CrossDevice) {
        moved = copyThroughStaging(source, target, staging);
        if (moved.ok()) moved = fnd::removeTree(source);
    }
    (void)fnd::removeTree(staging);
    return moved;
}

std::optional<std::string> firstLinkBelow(const std::string& folder, const std::string& relative) {
    std::string path = folder;
    for (const std::string& component : fnd::split(relative, '/', fnd::EmptyPieces::Skip)) {
        path = fnd::joinPath(path, component);
        auto info = fnd::fileInfo(path);
        if (!info.ok()) return std::nullopt;
        if (info.value().isSymlink()) return path;
    }
    return std::nullopt;
}

StorageFailure localStorageFailure(const fnd::FileError& error, std::string text) {
    StorageFailureCause cause = StorageFailureCause::Other;
    if (error.systemCode == ENOSPC || error.systemCode == EDQUOT) {
        cause = StorageFailureCause::StorageFull;
    } else if (error.failure == fnd::FileFailure::NotFound) {
        cause = StorageFailureCause::NotFound;
    } else if (error.failure == fnd::FileFailure::PermissionDenied || error.failure == fnd::FileFailure::IsLink) {
        cause = StorageFailureCause::Refused;
    }
    return StorageFailure::of(cause, std::move(text));
}

} // namespace tessaly
