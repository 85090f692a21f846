#include "engine/DataRestoreOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/ArchiveMembers.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/NotificationCenter.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/FileCipher.h"
#include "storage/AbstractStorageHelper.h"

#include <algorithm>
#include <condition_variable>

namespace tessaly {

namespace {

// The join replaces a stale archive of an earlier attempt instead of appending to it.
constexpr char kJoinCommandFormat[] = "cd \"%@\"; rm -f \"%@\"; cat %@ > \"%@\"";
constexpr char kRemovePartsCommandFormat[] = "cd \"%@\"; rm -f %@ \"%@\"";
// Member names come from the list file, NUL-separated; -C and -T stand before anything that names members.
constexpr char kUnpackCommandFormat[] = "tar -xf \"%@\" --no-overwrite-dir -C \"%@\" --null -T \"%@\"";
constexpr char kStatusSuffixFormat[] = "%@; echo $? > \"%@\"";
constexpr size_t kStatusLimit = 64;

constexpr char kUnarchivingMessageKey[] = "UNARCHIVING_MESSAGE";
constexpr char kUnarchivingFormat[] = "%@: %@...";
constexpr char kEmptyFormat[] = "<%@> is empty!";
constexpr char kUnzippingFormat[] = "Unzipping <%@ [%.3fMb]> into <%@>...";
constexpr char kRestoredFilesFormat[] = "Restored %d file(s)!";
constexpr char kNotRemovedFormat[] = "Couldn't remove <%@>!";
constexpr char kCantDeleteFormat[] = "Can't delete <%@>";
constexpr char kRemovedFilesFormat[] = "Removed <%@> temporary files!";
constexpr char kRemovedFoldersFormat[] = "Removed <%@> temporary folders!";
constexpr char kNoStorageText[] = "No storage is selected";
constexpr char kNotFetchedFormat[] = "Couldn't fetch <%@>: %@";
constexpr char kNoAnswerText[] = "the storage gave no reason";
constexpr char kCanceledText[] = "the restore was cancelled";
constexpr char kJoinFailedFormat[] = "Couldn't join the %@ parts of %@ (%@ of %@ bytes)";
constexpr char kNotDecryptedFormat[] = "Couldn't decrypt <%@>: wrong password or damaged parts";
constexpr char kNoMemberListFormat[] = "Couldn't prepare the list of members to unpack from <%@>";
constexpr char kUnpackFailedFormat[] = "tar couldn't unpack <%@> (status %d)";
constexpr char kNothingToUnpackFormat[] = "<%@> holds none of the restored folders";

// Temporary sub-folders that belong to a kind.
struct KindFolder {
    const char* kind;
    const char* folder;
};
constexpr KindFolder kKindFolders[] = {
    {archive_layout::kDebs, "debs"},
    {archive_layout::kPhotos, "Photos"},
    {archive_layout::kVideos, "Videos"},
};
constexpr char kDebExtension[] = "deb";

// What one storage call answered; filled by the selectors, possibly from another thread.
struct StorageAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    bool succeeded = false;
    std::optional<std::string> path;

    void finish(bool success, std::optional<std::string> fetched) {
        {
            std::lock_guard guard(mutex);
            if (answered) return;
            answered = true;
            succeeded = success;
            path = std::move(fetched);
        }
        changed.notify_all();
    }
    void wake() {
        { std::lock_guard guard(mutex); }
        changed.notify_all();
    }
};

std::string quotedParts(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += ' ';
        text += dev::shellQuote(part);
    }
    return text;
}

std::string temporaryDirectory() {
    return Supervisor::sharedSupervisor().temporaryDirectory();
}

} // namespace

DataRestoreOperation::DataRestoreOperation() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.notifyProgress(0.0, std::nullopt);
    backupSession_ = CydiaFileManager::sharedCydiaFileManager()->currentBackupSession();
    currentStorageEngine_ = supervisor.currentStorageEngine();
}

DataRestoreOperation::~DataRestoreOperation() = default;

void DataRestoreOperation::main() {
    // The block runs on this operation's thread while its queue still holds it.
    setCompletionBlock([this] {
        removeTemporaryFiles();
        removeTemporaryFolders();
    });
    operationResult_ = 0;
}

std::optional<std::string> DataRestoreOperation::activeDirectory() const {
    std::lock_guard guard(lock_);
    return activeDirectory_;
}

void DataRestoreOperation::setActiveDirectory(std::optional<std::string> directory) {
    std::lock_guard guard(lock_);
    activeDirectory_ = std::move(directory);
}

std::string DataRestoreOperation::errorMsg() const {
    std::lock_guard guard(lock_);
    return errorMsg_;
}

void DataRestoreOperation::appendErrorMsg(const std::string& text) {
    FND_LOG(text);
    std::lock_guard guard(lock_);
    if (!errorMsg_.empty()) errorMsg_ += '\n';
    errorMsg_ += text;
}

double DataRestoreOperation::stepFraction() const {
    if (totalSteps_ <= 0) return 0.0;
    return std::clamp(static_cast<double>(currentStepIdx_) / static_cast<double>(totalSteps_), 0.0, 1.0);
}

int DataRestoreOperation::executeWithStatus(const std::string& command) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string statusFile = supervisor.getTemporaryFileName(false);
    if (statusFile.empty()) {
        supervisor.systemExecute(command);
        return -1;
    }
    supervisor.systemExecute(fnd::format(kStatusSuffixFormat, command, dev::shellQuoteDouble(statusFile)));
    const std::string status = fnd::trimmed(fnd::readFile(statusFile, kStatusLimit).valueOr(""));
    (void)fnd::removeFile(statusFile);
    if (status.empty() || !std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return std::stoi(status);
}

void DataRestoreOperation::deregisterFromStorage() {
    if (currentStorageEngine_) currentStorageEngine_->setSuccessSelector({}, {}, {});
}

fnd::Result<std::string> DataRestoreOperation::loadFileAndWait(const std::string& fileName,
                                                               const std::optional<std::string>& subFolder) {
    if (!currentStorageEngine_) return fnd::failure(fnd::format(kNotFetchedFormat, fileName, kNoStorageText));
    if (!backupSession_) return fnd::failure(fnd::format(kNotFetchedFormat, fileName, kNoStorageText));
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    auto answer = std::make_shared<StorageAnswer>();
    // The caller token lives for the wait: a late answer after it is gone reaches nobody.
    auto caller = std::make_shared<int>(0);
    auto& center = fnd::NotificationCenter::shared();
    const auto canceled =
        center.addObserver(kOperationCanceledNotification, [answer](const fnd::Notification&) { answer->wake(); });
    currentStorageEngine_->setSuccessSelector(
        [answer](const StorageResult& result) { answer->finish(true, result.path); },
        [answer](const StorageResult&) { answer->finish(false, std::nullopt); }, caller);
    currentStorageEngine_->loadFile(fileName, backupSession_->sessionDate(), subFolder);
    {
        std::unique_lock held(answer->mutex);
        fnd::Clock::shared().waitUntil(held, answer->changed, fnd::Clock::distantFuture,
                                       [&] { return answer->answered || supervisor.isCanceled(); });
    }
    center.removeObserver(canceled);
    deregisterFromStorage();

    std::lock_guard held(answer->mutex);
    if (!answer->answered) return fnd::failure(fnd::format(kNotFetchedFormat, fileName, kCanceledText));
    if (!answer->succeeded) {
        std::optional<std::string> reason;
        if (auto helper = std::dynamic_pointer_cast<AbstractStorageHelper>(currentStorageEngine_)) {
            reason = helper->errorMessage();
        }
        return fnd::failure(fnd::format(kNotFetchedFormat, fileName, reason.value_or(kNoAnswerText)));
    }
    std::string path = answer->path.value_or(fnd::joinPath(temporaryDirectory(), fnd::lastPathComponent(fileName)));
    if (!fnd::isRegularFile(path)) {
        return fnd::failure(fnd::format(kNotFetchedFormat, fileName, kNoAnswerText));
    }
    return path;
}

void DataRestoreOperation::mergeAndUnzipData(const std::vector<std::string>& parts,
                                             const std::vector<std::string>& members) {
    const std::optional<std::string> kind = activeDirectory();
    if (!kind || parts.empty()) return;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string folder = temporaryDirectory();
    const std::string archive = archive_layout::archivePath(*kind);
    const std::string archiveName = fnd::lastPathComponent(archive);

    uint64_t expected = 0;
    for (const std::string& part : parts) expected += fnd::fileSize(fnd::joinPath(folder, part)).value_or(0);
    const std::string quotedFolder = dev::shellQuoteDouble(folder);
    supervisor.systemExecute(fnd::format(kJoinCommandFormat, quotedFolder, dev::shellQuoteDouble(archiveName),
                                         quotedParts(parts), dev::shellQuoteDouble(archiveName)));
    supervisor.systemExecute(fnd::format(kRemovePartsCommandFormat, quotedFolder, quotedParts(parts),
                                         dev::shellQuoteDouble(archive_layout::indexName(*kind))));
    const uint64_t joined = fnd::fileSize(archive).value_or(0);
    if (joined != expected || !fnd::isRegularFile(archive)) {
        appendErrorMsg(fnd::format(kJoinFailedFormat, static_cast<unsigned long>(parts.size()),
                                   archive_layout::kindLabel(*kind), static_cast<unsigned long long>(joined),
                                   static_cast<unsigned long long>(expected)));
        (void)fnd::removeFile(archive);
        return;
    }
    unzip(archive, "/", members);
}

void DataRestoreOperation::decryptIfNeeded(const std::string& archivePath) {
    if (!backupSession_ || !backupSession_->encryptionKey()) return;
    // The plain form must be an archive: a wrong digest that happens to end in valid padding gives garbage.
    const bool decrypted = FileCipher::fromSettings().decryptFileAtPath(
        archivePath, [](const std::string& plainPath) { return isTarArchive(plainPath); });
    // An archive stored without encryption in an encrypted session still unpacks.
    if (!decrypted && !isTarArchive(archivePath)) {
        appendErrorMsg(fnd::format(kNotDecryptedFormat, fnd::lastPathComponent(archivePath)));
    }
}

void DataRestoreOperation::unzip(const std::string& archivePath, const std::string& directory,
                                 const std::vector<std::string>& members) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string archiveName = fnd::lastPathComponent(archivePath);
    supervisor.notifyProgress(std::nullopt, fnd::format(kUnarchivingFormat, archiveName,
                                                        fnd::localizedString(kUnarchivingMessageKey)));
    const uint64_t size = fnd::fileSize(archivePath).value_or(0);
    if (size == 0) {
        appendErrorMsg(fnd::format(kEmptyFormat, archivePath));
        return;
    }
    FND_LOG(fnd::format(kUnzippingFormat, archivePath, static_cast<double>(size) / archive_layout::kBytesPerMegaByte,
                        directory));
    auto removeArchive = [&] {
        if (!fnd::removeFile(archivePath)) FND_LOG(fnd::format(kNotRemovedFormat, archivePath));
    };
    const size_t errorsBefore = errorMsg().size();
    decryptIfNeeded(archivePath);
    if (errorMsg().size() != errorsBefore) return removeArchive();

    auto listed = readArchiveMembers(archivePath);
    if (!listed) {
        appendErrorMsg(listed.error());
        return removeArchive();
    }
    auto present = presentPrefixes(listed.value(), members);
    if (!present) {
        appendErrorMsg(present.error());
        return removeArchive();
    }
    if (present.value().empty()) {
        FND_LOG(fnd::format(kNothingToUnpackFormat, archiveName));
        FND_LOG(fnd::format(kRestoredFilesFormat, 0));
        return removeArchive();
    }

    std::string list;
    for (const std::string& member : present.value()) list += member + '\0';
    auto listFile = fnd::createUniqueFile(fnd::joinPath(temporaryDirectory(), "tessaly-members-"));
    if (!listFile || !fnd::overwriteFile(listFile.value(), list)) {
        appendErrorMsg(fnd::format(kNoMemberListFormat, archiveName));
        if (listFile) (void)fnd::removeFile(listFile.value());
        return removeArchive();
    }
    const int status = executeWithStatus(fnd::format(kUnpackCommandFormat, dev::shellQuoteDouble(archivePath),
                                                     dev::shellQuoteDouble(directory),
                                                     dev::shellQuoteDouble(listFile.value())));
    (void)fnd::removeFile(listFile.value());
    if (status != 0) appendErrorMsg(fnd::format(kUnpackFailedFormat, archiveName, status));
    FND_LOG(fnd::format(kRestoredFilesFormat, static_cast<int>(present.value().size())));
    removeArchive();
}

void DataRestoreOperation::removeTemporaryFiles() {
    const std::optional<std::string> kind = activeDirectory();
    if (!kind) return;
    const std::string folder = temporaryDirectory();
    auto entries = fnd::listFolder(folder);
    if (!entries) {
        FND_LOG(entries.error().text);
        return;
    }
    const bool debs = *kind == archive_layout::kDebs;
    for (const std::string& name : entries.value()) {
        if (!name.starts_with(*kind) && !(debs && fnd::pathExtension(name) == kDebExtension)) continue;
        const std::string path = fnd::joinPath(folder, name);
        if (!fnd::removeTree(path)) FND_LOG(fnd::format(kCantDeleteFormat, path));
    }
    FND_LOG(fnd::format(kRemovedFilesFormat, *kind));
}

void DataRestoreOperation::removeTemporaryFolders() {
    const std::optional<std::string> kind = activeDirectory();
    if (!kind) return;
    for (const KindFolder& entry : kKindFolders) {
        if (*kind != entry.kind) continue;
        const std::string path = fnd::joinPath(temporaryDirectory(), entry.folder);
        if (fnd::fileExists(path) && !fnd::removeTree(path)) FND_LOG(fnd::format(kCantDeleteFormat, path));
        FND_LOG(fnd::format(kRemovedFoldersFormat, *kind));
    }
}

} // namespace tessaly
