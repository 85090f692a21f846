#include "engine/DataBackupOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/ArchiveMembers.h"
#include "engine/CheckedPipeline.h"
#include "engine/RestoreOperationReport.h"
#include "engine/StorageRefusalCause.h"
#include "engine/TarMessages.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/SizeText.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/Fifo.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "dev/FileSystemSpace.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/FileMeasure.h"
#include "model/PartWriter.h"
#include "model/StorageAnswer.h"
#include "fnd/files/FileStream.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>
#include <thread>

namespace tessaly {

namespace {

using namespace archive_layout;

constexpr char kOperationNameFormat[] = "%@_Backup";
constexpr char kAlreadyCreatedFormat[] = "%@ already created!";
constexpr char kProcessingFormat[] = "Processing <%@>...";
// The last character is the single ellipsis character.
constexpr char kCreatingDirectoryFormat[] = "%@ <%@/%@>\u2026";
constexpr char kStageFormat[] = "%@: %@...";
constexpr char kTarCreateFormat[] = "tar -c%@f";
constexpr char kQuotedOperandFormat[] = " \"%@\"";
constexpr char kCouldNotCreateFormat[] = "Couldn't create %@ from %@";
constexpr char kEncryptingFormat[] = "\tEncrypting data for <%@>...";
// A kind's archive goes into a pipe that the program reads: it cuts the stream into the parts itself (encrypting it
// on the way when asked), as "split -b <size>M -d -a 3" would, and writes the index as "ls -1" would list them.
constexpr char kIntoPipeFormat[] = " > \"%@\"";
constexpr char kPipePrefix[] = "tessaly-archive-";
// tar writes the archive to its standard output and tells how long it was on its error output.
constexpr char kTarTotalText[] = "Total bytes written: ";
constexpr char kCatFormat[] = "cat \"%@\"";
// tar names every member it packs on a line of the listing file.
constexpr char kListingOptionsFormat[] = " -v --index-file=\"%@\"";
constexpr char kListingPrefix[] = "tessaly-listing-";
constexpr size_t kListingChunkBytes = size_t{1} << 16;
constexpr char kEmptyFormat[] = "<%@> is empty!";
constexpr char kUploadingIndexFormat[] = "\tUploading data index <[%.3fMb]> for <%@>...";
constexpr char kOnePartFormat[] = "%@: %@\n[%@]";
constexpr char kPartsFormat[] = "%@: %@\n%@ [%lu of %lu parts]";
constexpr char kUploadingPartFormat[] = "\tUploading data %@ for <%@>...";
constexpr char kCannotDeleteFormat[] = "Can't delete <%@>";
constexpr char kRemovedFilesFormat[] = "Removed <%@> temporary files!";
constexpr char kRemovedFoldersFormat[] = "Removed <%@> temporary folders!";
constexpr char kDebExtension[] = "deb";
constexpr char kDebsFolder[] = "debs";

// Message keys of the progress texts.
constexpr char kCreatingDirectoryKey[] = "CREATING_DIRECTORY_MESSAGE";
constexpr char kArchivingDataKey[] = "ARCHIVING_DATA";
constexpr char kZippingKey[] = "ZIPPING_MESSAGE";
constexpr char kEncryptingKey[] = "ENCRYPTING_MESSAGE";
constexpr char kUploadingIndexKey[] = "UPLOADING_DATA_INDEX";
constexpr char kUploadingDataKey[] = "UPLOADING_DATA";

// Error texts of a step; each fails the backup.
constexpr char kEncryptionFailedFormat[] = "Couldn't encrypt <%@>";
constexpr char kNotEncryptedFormat[] = "<%@> was not encrypted";
constexpr char kTooManyPartsFormat[] = "<%@> needs more than %lu parts of %luMb";
constexpr char kIncompleteSplitFormat[] = "<%@> was split into %lu parts instead of %lu";
constexpr char kBadIndexEntryFormat[] = "<%@> lists <%@>";
constexpr char kMissingPartFormat[] = "Part <%@> of <%@> is missing or empty";
constexpr char kUploadFailedFormat[] = "Couldn't upload <%@>";
constexpr char kFolderFailedFormat[] = "Couldn't make the folder <%@> on the storage";
constexpr char kNoStorageFormat[] = "No storage to upload <%@> to";
constexpr char kPartsDoNotAddUpFormat[] = "The parts of <%@> hold %llu bytes in %lu parts; the archive had %llu";
constexpr char kCommandFailedFormat[] = "<%@> failed (status %@): %@";
constexpr char kNoTotalFormat[] = "tar did not tell how long the archive of <%@> was";
constexpr char kNoStatusFilesFormat[] = "No temporary file to run <%@>";
constexpr char kNoPipeFormat[] = "No pipe in the temporary folder to encrypt <%@> through";
constexpr char kNoIndexFormat[] = "Couldn't write the index <%@>: %@";

// Causes a user reads, as message keys.
constexpr char kTemporarySpaceFullKey[] = "BACKUP_TEMPORARY_SPACE_FULL";
constexpr char kPackingFailedKey[] = "BACKUP_PACKING_FAILED";
constexpr char kEncryptionFailedKey[] = "BACKUP_ENCRYPTION_FAILED";
constexpr char kStorageNotAnsweringKey[] = "BACKUP_STORAGE_NOT_ANSWERING";

constexpr char kTarPrefix[] = "tar ";
// What a command writes when the file system it writes to is full.
constexpr const char* kNoSpaceTexts[] = {"No space left on device", "Disk quota exceeded"};
// Below this the temporary folder counts as full even when the command could not say so.
constexpr uint64_t kNearlyFullBytes = 1024 * 1024;

// What openssl's Base64 output of a salted encryption always begins with ("Salted__").
constexpr char kEncryptedHeader[] = "U2FsdGVkX1";
// An index holds at most 1000 short names.
constexpr size_t kIndexReadLimit = 64 * 1024;

// GNU tar's words for the files it could not read as it found them (its status 1), in the C locale the checked
// pipeline runs in: "tar: <name>: <words>...", the name in tar's escapes.
constexpr char kTarMessagePrefix[] = "tar: ";
enum class TarReadKind { CutShort, Changed, Removed };
constexpr std::pair<const char*, TarReadKind> kTarReadWords[] = {
    {": File shrank by ", TarReadKind::CutShort},
    {": Read error at byte ", TarReadKind::CutShort},
    {": file changed as we read it", TarReadKind::Changed},
    {": File removed before we read it", TarReadKind::Removed},
};
constexpr char kChangedFormat[] = "<%@> changed while tar read it; its size held, so it is stored as tar found it";
constexpr char kRemovedFormat[] = "<%@> was removed before tar read it";
constexpr char kCutShortFormat[] = "<%@> shrank while tar read it and was stored padded with zeros";
constexpr char kUnexplainedFormat[] = "<%@> ended with status 1 and said no file it could not read whole: %@";
constexpr char kArchivingAgainFormat[] = "Archiving <%@> again: %@ shrank while it was read";
constexpr char kLeavingOutFormat[] = "Leaving <%@> out of <%@>: it shrank again while it was read";
constexpr char kNoWildcards[] = " --no-wildcards";
constexpr char kExcludeFormat[] = " \"--exclude=%@\"";
// Made once, then once more; a file that shrinks again is left out of the last.
constexpr int kArchivePasses = 3;
constexpr char kKeptChangingKey[] = "BACKUP_KEPT_CHANGING";
constexpr char kItemOfKindKey[] = "BACKUP_ITEM_OF_FOLDER";

} // namespace

// From the last totals line of its error output ("Total bytes written: N").
std::optional<uint64_t> DataBackupOperation::tarTotal(const std::string& errors) {
    const size_t at = errors.rfind(kTarTotalText);
    if (at == std::string::npos) return std::nullopt;
    uint64_t value = 0;
    bool digits = false;
    for (size_t i = at + std::strlen(kTarTotalText); i < errors.size() && std::isdigit(static_cast<unsigned char>(errors[i])); ++i) {
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(errors[i] - '0');
        digits = true;
    }
    if (!digits) return std::nullopt;
    return value;
}

TarReadProblems tarReadProblems(const std::string& errors) {
    TarReadProblems problems;
    bool named = false;
    for (const std::string& line : fnd::splitLines(errors)) {
        if (!line.starts_with(kTarMessagePrefix)) continue;
        for (const auto& [words, kind] : kTarReadWords) {
            const size_t at = line.find(words);
            if (at == std::string::npos) continue;
            const std::string name = unescapedTarName(
                std::string_view(line).substr(std::strlen(kTarMessagePrefix), at - std::strlen(kTarMessagePrefix)));
            auto& list = kind == TarReadKind::CutShort ? problems.cutShort
                         : kind == TarReadKind::Changed ? problems.changed
                                                        : problems.removed;
            if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
            named = true;
            break;
        }
    }
    problems.unexplained = !named;
    return problems;
}

namespace {

double megaBytes(uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(kBytesPerMegaByte); }

// Whether the file begins with `prefix`. Reads only those bytes: the archive may be large.
bool fileBeginsWith(const std::string& path, std::string_view prefix) {
    fnd::InputFileStream in(path);
    std::string head(prefix.size(), '\0');
    if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
    return head == prefix;
}

// A new named pipe in the program's temporary folder; none when it could not be made.
std::optional<std::string> newPipe(const std::string& folder) {
    fnd::FileResult<std::string> name = fnd::createUniqueFile(fnd::joinPath(folder, kPipePrefix));
    if (!name) return std::nullopt;
    if (!fnd::removeFile(name.value()) || !fnd::createFifo(name.value())) {
        (void)fnd::removeFile(name.value());
        return std::nullopt;
    }
    return name.value();
}

std::string sessionDateText(const BackupSession& session) {
    return sessionDateFormatter().stringFromDate(session.sessionDate());
}

} // namespace

TarMemberListing::TarMemberListing() {
    auto file = fnd::createUniqueFile(fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), kListingPrefix));
    if (file) path_ = file.value();
}

TarMemberListing::~TarMemberListing() {
    if (!path_.empty() && !fnd::removeFile(path_)) FND_LOG(fnd::format(kCannotDeleteFormat, path_));
}

std::string TarMemberListing::options() const {
    return path_.empty() ? std::string() : fnd::format(kListingOptionsFormat, dev::shellQuoteDouble(path_));
}

std::optional<uint64_t> TarMemberListing::count() const {
    if (path_.empty()) return std::nullopt;
    fnd::InputFileStream in(path_);
    if (!in) return std::nullopt;
    std::vector<char> buffer(kListingChunkBytes);
    uint64_t lines = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto read = static_cast<size_t>(in.gcount());
        lines += static_cast<uint64_t>(std::count(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read), '\n'));
    }
    if (in.bad()) return std::nullopt;
    return lines;
}

DataBackupOperation::DataBackupOperation() {
    auto& supervisor = Supervisor::sharedSupervisor();
    supervisor.notifyProgress(0.0, std::nullopt);
    auto sessions = CydiaFileManager::sharedCydiaFileManager()->backupSessions().items();
    if (!sessions.empty()) backupSession_ = sessions.back();
    const fnd::Value stored = supervisor.lowLevelGetNumberPreferencesDataForKey(kSplitSizeInMegaBytes);
    const int64_t size = stored.isNumber() ? stored.asInteger() : 0;
    if (size > 0) {
        splitSizeInMegaBytes_ = static_cast<uint64_t>(size);
    } else {
        // A negative size is no more usable than none.
        splitSizeInMegaBytes_ = kDefaultSplitSizeInMegaBytes;
        supervisor.lowLevelStorePreferencesData(fnd::Value(static_cast<int64_t>(kDefaultSplitSizeInMegaBytes)),
                                                kSplitSizeInMegaBytes);
    }
}

std::string DataBackupOperation::errorMsg() const {
    std::lock_guard guard(errorLock_);
    return errorMsg_;
}

void DataBackupOperation::appendErrorMsg(const std::string& text) {
    FND_LOG(text);
    std::lock_guard guard(errorLock_);
    if (!errorMsg_.empty()) errorMsg_ += "\n";
    errorMsg_ += text;
}

std::string DataBackupOperation::failureCause() const {
    std::lock_guard guard(errorLock_);
    return failureCause_;
}

void DataBackupOperation::setFailureCause(const std::string& cause) {
    std::lock_guard guard(errorLock_);
    if (failureCause_.empty()) failureCause_ = cause;
}

void DataBackupOperation::setStorageFailureCause(const std::string& cause) {
    std::lock_guard guard(errorLock_);
    if (!failureCause_.empty()) return;
    failureCause_ = cause;
    failureCauseIsStorage_ = true;
}

bool DataBackupOperation::failureCauseIsStorage() const {
    std::lock_guard guard(errorLock_);
    return failureCauseIsStorage_;
}

std::string DataBackupOperation::temporaryFolderCause(const std::string& otherwise) const {
    const auto space = dev::fileSystemSpace(Supervisor::sharedSupervisor().temporaryDirectory());
    if (space && space->freeBytes < kNearlyFullBytes) {
        return fnd::localizedFormat(kTemporarySpaceFullKey, dataKindName(directoryName_));
    }
    return otherwise;
}

void DataBackupOperation::main() {
    setName(fnd::format(kOperationNameFormat, kindLabel(directoryName_)));
    // Runs on this step's thread once main() has returned, before the next step starts.
    setCompletionBlock([this] {
        removeTemporaryFiles();
        removeTemporaryFolders();
    });
    operationResult_ = 0;
    if (directoryName_ == kApplicationsData) {
        FND_LOG(fnd::format(kAlreadyCreatedFormat, kindLabel(directoryName_)));
    } else {
        createDataDirectory();
    }
    if (operationResult_ == 0) archiveData();
    if (operationResult_ == 0) uploadDataIndexToCloud();
    if (operationResult_ == 0) uploadDataToCloud();
}

bool DataBackupOperation::stopWhenCanceled() {
    if (!Supervisor::sharedSupervisor().isCanceled() && !isCancelled()) return false;
    operationResult_ = 1;
    return true;
}

void DataBackupOperation::notifyStage(const std::string& subject, const std::string& messageKey) {
    Supervisor::sharedSupervisor().notifyProgress(std::nullopt,
                                                  fnd::format(kStageFormat, subject, fnd::localizedString(messageKey)));
}

bool DataBackupOperation::executeChecked(const std::vector<std::string>& pipeline, const std::string& subject,
                                         std::string* errorOutput) {
    // tar's 1 is done only once its words say why.
    bool partly = false;
    const PipelineOutcome outcome = runCheckedPipeline(pipeline, [&](const std::string& stage, int status) {
        if (status == 1 && stage.starts_with(kTarPrefix)) {
            partly = true;
            return true;
        }
        return status == 0;
    });
    if (errorOutput) *errorOutput = outcome.errors;
    if (!outcome.ran) {
        appendErrorMsg(fnd::format(kNoStatusFilesFormat, pipelineText(pipeline)));
        setFailureCause(fnd::localizedFormat(kTemporarySpaceFullKey, subject));
        return false;
    }
    if (!outcome.errors.empty()) FND_LOG(outcome.errors);
    if (outcome.succeeded() && partly) {
        const TarReadProblems problems = tarReadProblems(outcome.errors);
        for (const std::string& name : problems.changed) FND_LOG(fnd::format(kChangedFormat, name));
        for (const std::string& name : problems.removed) FND_LOG(fnd::format(kRemovedFormat, name));
        if (!problems.cutShort.empty()) {
            if (retryingCutShort_) {
                cutShort_ = problems.cutShort;
                return false;
            }
            // A file padded with zeros would come back as zeros: the archive is not whole.
            for (const std::string& name : problems.cutShort) appendErrorMsg(fnd::format(kCutShortFormat, name));
            setFailureCause(fnd::localizedFormat(kKeptChangingKey, subject));
            return false;
        }
        if (problems.unexplained) {
            appendErrorMsg(fnd::format(kUnexplainedFormat, pipelineText(pipeline), fnd::trimmed(outcome.errors)));
            setFailureCause(fnd::localizedFormat(kPackingFailedKey, subject));
            return false;
        }
    }
    if (outcome.succeeded()) return true;
    const std::string status = outcome.failedStatus ? std::to_string(*outcome.failedStatus) : std::string("none");
    appendErrorMsg(fnd::format(kCommandFailedFormat, pipeline[*outcome.failedStage], status,
                               fnd::trimmed(outcome.errors)));
    const bool full = std::any_of(std::begin(kNoSpaceTexts), std::end(kNoSpaceTexts), [&](const char* text) {
        return outcome.errors.find(text) != std::string::npos;
    });
    setFailureCause(full ? fnd::localizedFormat(kTemporarySpaceFullKey, subject)
                         : temporaryFolderCause(fnd::localizedFormat(kPackingFailedKey, subject)));
    return false;
}

bool DataBackupOperation::archiveWhileFilesHoldStill(
    const std::string& subject, const std::function<bool(const std::vector<std::string>& excluded)>& attempt) {
    std::vector<std::string> excluded;
    for (int pass = 1; pass <= kArchivePasses; ++pass) {
        cutShort_.clear();
        retryingCutShort_ = pass < kArchivePasses;
        const bool done = attempt(excluded);
        retryingCutShort_ = false;
        if (done || cutShort_.empty() || stopWhenCanceled()) return done;
        if (pass == 1) {
            FND_LOG(fnd::format(kArchivingAgainFormat, subject, fnd::joined(cutShort_, ", ")));
            continue;
        }
        // It changed again, as a database does while its app writes it: it is left out and named.
        for (const std::string& name : cutShort_) {
            FND_LOG(fnd::format(kLeavingOutFormat, name, subject));
            excluded.push_back(name);
            leaveOut(fnd::localizedFormat(kItemOfKindKey, name, subject), LeftOutItem::Reason::ChangedWhileRead);
        }
    }
    return false;
}

std::string DataBackupOperation::excluding(const std::string& command, const std::vector<std::string>& excluded) {
    if (excluded.empty() || !command.starts_with(kTarPrefix)) return command;
    // Before every other word: the patterns of the command stay patterns, these are names.
    std::string options = kNoWildcards;
    for (const std::string& name : excluded) options += fnd::format(kExcludeFormat, dev::shellQuoteDouble(name));
    return std::string(kTarPrefix).append(options.substr(1)).append(" ").append(command.substr(std::strlen(kTarPrefix)));
}

std::string DataBackupOperation::quotedOperand(const std::string& path) {
    // Every operand here is an absolute path; anything else gets "./" so that a leading "-" names a file.
    const std::string operand = !path.empty() && path.front() == '/' ? path : "./" + path;
    return dev::shellQuoteDouble(operand);
}

void DataBackupOperation::createDataDirectory() {
    if (stopWhenCanceled()) return;
    const std::string label = kindLabel(directoryName_);
    FND_LOG(fnd::format(kProcessingFormat, label));
    auto& supervisor = Supervisor::sharedSupervisor();
    auto engine = supervisor.currentStorageEngine();
    if (stopWhenCanceled()) return;
    if (!backupSession_) return;
    supervisor.notifyProgress(std::nullopt, fnd::format(kCreatingDirectoryFormat,
                                                        fnd::localizedString(kCreatingDirectoryKey),
                                                        sessionDateText(*backupSession_), directoryName_));
    if (!engine) return;
    // A folder that could not be made shows in the uploads that follow; but a storage that did not answer for the
    // whole repeat rule ends the kind here, with that cause, rather than be asked again through the rule by the
    // upload that follows.
    const fnd::Date date = backupSession_->sessionDate();
    const StorageAnswer answer = askStorage(
        *engine, [&](StorageHelperProtocol& storage) { storage.createDirectoryForDate(directoryName_, date); });
    if (answer.succeeded || answer.cause() != StorageFailureCause::NotAnswering) return;
    if (stopWhenCanceled()) return;
    if (answer.failure) FND_LOG(answer.failure->logText);
    // The step's error is what ends the run after this kind: the kinds after it are not asked again.
    appendErrorMsg(fnd::format(kFolderFailedFormat, directoryName_));
    setStorageFailureCause(storageRefusalCause(answer, engine, 0, supervisor.storageEngineName()));
    operationResult_ = 1;
}

void DataBackupOperation::archiveData() {
    if (stopWhenCanceled()) return;
    notifyStage(dataKindName(directoryName_), kArchivingDataKey);
    if (!zipDataWithCompression(false)) operationResult_ = 1;
}

bool DataBackupOperation::zipDataWithCompression(bool compress) {
    if (stopWhenCanceled()) return false;
    if (!fnd::fileExists(zipDir_)) {
        // GNU tar would still write an empty archive, and the kind would be stored with nothing in it.
        FND_LOG(fnd::format(kCouldNotCreateFormat, archivePath(), zipDir_));
        return false;
    }
    // What cannot be read below the folder (a path too long to reach, say) is left out and named; the rest goes.
    const FolderMeasure measure = measureFolder(zipDir_);
    for (const std::string& path : measure.unreadable) {
        leaveOut(fnd::localizedFormat(kItemOfKindKey, path, dataKindName(directoryName_)), LeftOutItem::Reason::Unreadable);
    }
    std::string command = fnd::format(kTarCreateFormat, compress ? "j" : "");
    command += fnd::format(kQuotedOperandFormat, kStandardOutput);
    command += fnd::format(kQuotedOperandFormat, quotedOperand(zipDir_));
    command += kTarTotals;
    command = excluding(command, measure.unreadable);
    Supervisor::sharedSupervisor().notifyProgress(
        std::nullopt, fnd::format(kStageFormat, fnd::localizedString(kZippingKey), zipDir_));
    return storeArchiveStream(command, std::nullopt);
}

void DataBackupOperation::recordArchiveMeasure(const std::string& archiveName, std::optional<uint64_t> bytes,
                                               std::optional<uint64_t> members) {
    if (!backupSession_ || !bytes || *bytes == 0) return;
    backupSession_->setArchiveMeasure(archiveName, ArchiveMeasure{*bytes, members});
}

std::optional<uint64_t> DataBackupOperation::membersOfTarFile(const std::string& path) {
    auto listed = readArchiveMembers(path, std::numeric_limits<size_t>::max());
    if (!listed) return std::nullopt;
    return static_cast<uint64_t>(listed.value().size());
}

bool DataBackupOperation::encryptionApplies() const {
    return fEncryptBackupEnabled && backupSession_ && backupSession_->encryptionKey();
}

void DataBackupOperation::removeStaleParts() const {
    const std::string& folder = Supervisor::sharedSupervisor().temporaryDirectory();
    const std::string index = indexName(directoryName_);
    const std::string prefix = archiveBaseName(directoryName_) + "-";
    auto entries = fnd::listFolder(folder);
    if (!entries) return;
    for (const std::string& name : entries.value()) {
        if (name != index && !name.starts_with(prefix)) continue;
        const std::string path = fnd::joinPath(folder, name);
        if (!fnd::removeFile(path)) FND_LOG(fnd::format(kCannotDeleteFormat, path));
    }
}

bool DataBackupOperation::storeArchiveStream(const std::string& source, std::optional<uint64_t> plainBytes,
                                             std::optional<uint64_t> members) {
    const std::string subject = dataKindName(directoryName_);
    const std::string name = archiveBaseName(directoryName_);
    const std::string& temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    // Parts of an earlier attempt would be taken for this one's.
    removeStaleParts();
    const bool encrypting = encryptionApplies();
    if (encrypting) {
        FND_LOG(fnd::format(kEncryptingFormat, directoryName_));
        notifyStage(dataKindName(directoryName_), kEncryptingKey);
    }
    std::string errors;
    // What tar writes is listed as it packs; an archive of known length was listed when it was built.
    std::optional<TarMemberListing> listing;
    const bool ran = archiveWhileFilesHoldStill(dataKindName(directoryName_), [&](const std::vector<std::string>& excluded) {
        removeStaleParts();
        listing.reset();
        if (!plainBytes) listing.emplace();
        const std::string command = excluding(source, excluded);
        return writeParts(listing ? command + listing->options() : command, subject, encrypting, errors);
    });
    const uint64_t partBytes = splitSizeInMegaBytes_ * kBytesPerMegaByte;
    const auto partPath = [&](uint64_t i) {
        return fnd::joinPath(temporary, partName(directoryName_, static_cast<size_t>(i)));
    };
    if (!ran) {
        operationResult_ = 1;
        return false;
    }
    if (!plainBytes) plainBytes = tarTotal(errors);
    if (!plainBytes) {
        appendErrorMsg(fnd::format(kNoTotalFormat, name));
        setFailureCause(fnd::localizedFormat(kPackingFailedKey, subject));
        operationResult_ = 1;
        return false;
    }
    const uint64_t size = encrypting ? FileCipher::encryptedSize(*plainBytes) : *plainBytes;
    const uint64_t parts = (size + partBytes - 1) / partBytes;
    expectedParts_ = parts;
    // A part cut short (a full folder) would join back into a broken archive: every part but the last is whole,
    // and together they hold exactly the archive.
    uint64_t total = 0;
    bool whole = true;
    for (uint64_t i = 0; i < parts; ++i) {
        const std::string part = partPath(i);
        const uint64_t bytes = fnd::isRegularFile(part) ? fnd::fileSize(part).value_or(0) : 0;
        if (bytes == 0 || (i + 1 < parts && bytes != partBytes)) whole = false;
        total += bytes;
    }
    if (!whole || total != size) {
        appendErrorMsg(fnd::format(kPartsDoNotAddUpFormat, name, static_cast<unsigned long long>(total),
                                   static_cast<unsigned long>(parts), static_cast<unsigned long long>(size)));
        setFailureCause(temporaryFolderCause(fnd::localizedFormat(kPackingFailedKey, subject)));
        operationResult_ = 1;
        return false;
    }
    // Plain data must never go up in place of the encrypted form.
    if (encrypting && !isEncryptedFile(partPath(0), directoryName_)) {
        operationResult_ = 1;
        return false;
    }
    // The restore judges the kind by what was stored, not by the load's measure, which may be older.
    recordArchiveMeasure(directoryName_, plainBytes, listing ? listing->count() : members);
    return true;
}

std::optional<size_t> DataBackupOperation::writeInto(std::vector<std::string> stages, const std::string& subject,
                                                   bool encrypted, uint64_t partBytes, size_t maximumParts,
                                                   const PartWriter::PartPath& partPath, std::string* errors) {
    const std::string& temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    std::optional<EncryptingStream> stream;
    if (encrypted) stream = FileCipher::fromSettings().encryptingStream();
    if (encrypted && !stream) {
        appendErrorMsg(fnd::format(kEncryptionFailedFormat, subject));
        setFailureCause(temporaryFolderCause(fnd::localizedFormat(kEncryptionFailedKey, dataKindName(directoryName_))));
        operationResult_ = 1;
        return std::nullopt;
    }
    std::optional<std::string> pipe = newPipe(temporary);
    if (!pipe) {
        appendErrorMsg(fnd::format(kNoPipeFormat, subject));
        setFailureCause(fnd::localizedFormat(kTemporarySpaceFullKey, subject));
        operationResult_ = 1;
        return std::nullopt;
    }
    PartWriter writer(std::move(stream), partBytes, maximumParts, partPath);
    // The commands write the archive into the pipe; the program reads it on a thread of its own meanwhile, and stops
    // reading (the command then ends with SIGPIPE) when the parts cannot be written.
    std::atomic<bool> opened{false}, ended{false};
    PartWriterOutcome written;
    std::thread reading([&] {
        fnd::FileResult<fnd::FifoReader> reader = fnd::FifoReader::open(*pipe);
        opened = true;
        if (!reader) {
            written.error = reader.error().text;
            // The commands would wait for a reader for ever: they are let go (and end writing to no one).
            while (!ended) {
                fnd::FifoWriter::release(*pipe);
                std::this_thread::yield();
            }
            return;
        }
        written = writer.run([&](char* data, size_t capacity) { return reader.value().read(data, capacity); });
    });
    stages.back() += fnd::format(kIntoPipeFormat, dev::shellQuoteDouble(*pipe));
    const bool ran = executeChecked(stages, subject, errors);
    ended = true;
    // A command that never opened the pipe (the shell could not start it) would leave the reader waiting for it.
    while (!opened) {
        fnd::FifoReader::release(*pipe);
        std::this_thread::yield();
    }
    reading.join();
    (void)fnd::removeFile(*pipe);
    if (!written.written) {
        appendErrorMsg(written.tooManyParts
                           ? fnd::format(kTooManyPartsFormat, subject, static_cast<unsigned long>(maximumParts),
                                         static_cast<unsigned long>(partBytes / kBytesPerMegaByte))
                           : written.error);
        setFailureCause(temporaryFolderCause(fnd::localizedFormat(kPackingFailedKey, subject)));
        return std::nullopt;
    }
    if (!ran) return std::nullopt;
    return written.parts;
}

bool DataBackupOperation::writeParts(const std::string& source, const std::string& subject, bool encrypted,
                                     std::string& errors) {
    const std::string& temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    const std::optional<size_t> parts =
        writeInto({source}, subject, encrypted, splitSizeInMegaBytes_ * kBytesPerMegaByte, kMaximumParts,
                    [&](size_t index) { return fnd::joinPath(temporary, partName(directoryName_, index)); }, &errors);
    if (!parts) return false;
    // The index lists the parts as split's listing did: one name a line, in order.
    std::string index;
    for (size_t i = 0; i < *parts; ++i) index += partName(directoryName_, i) + "\n";
    if (const fnd::FileResult<void> made = fnd::createFile(indexPath(), index); !made) {
        appendErrorMsg(fnd::format(kNoIndexFormat, indexName(directoryName_), made.error().text));
        setFailureCause(temporaryFolderCause(fnd::localizedFormat(kPackingFailedKey, subject)));
        return false;
    }
    return true;
}

bool DataBackupOperation::isEncryptedFile(const std::string& path, const std::string& label) {
    if (fileBeginsWith(path, kEncryptedHeader)) return true;
    appendErrorMsg(fnd::format(kNotEncryptedFormat, label));
    setFailureCause(fnd::localizedFormat(kEncryptionFailedKey, dataKindName(directoryName_)));
    return false;
}

bool DataBackupOperation::finishArchive() {
    const std::string archive = archivePath();
    if (!fnd::isRegularFile(archive)) {
        FND_LOG(fnd::format(kCouldNotCreateFormat, archive, zipDir_));
        return false;
    }
    const std::optional<uint64_t> size = fnd::fileSize(archive);
    const bool stored =
        size && storeArchiveStream(fnd::format(kCatFormat, quotedOperand(archive)), size, membersOfTarFile(archive));
    if (!fnd::removeFile(archive)) FND_LOG(fnd::format(kCannotDeleteFormat, archive));
    return stored && operationResult_ == 0;
}

std::string DataBackupOperation::archivePath() const { return archive_layout::archivePath(directoryName_); }

std::string DataBackupOperation::indexPath() const {
    return fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), indexName(directoryName_));
}

bool DataBackupOperation::uploadToStorage(const std::string& path, const std::optional<std::string>& directory) {
    auto& supervisor = Supervisor::sharedSupervisor();
    auto engine = supervisor.currentStorageEngine();
    if (!engine || !backupSession_) {
        appendErrorMsg(fnd::format(kNoStorageFormat, fnd::lastPathComponent(path)));
        setStorageFailureCause(fnd::localizedFormat(kStorageNotAnsweringKey, supervisor.storageEngineName()));
        return false;
    }
    const uint64_t bytes = fnd::fileSize(path).value_or(0);
    const std::string storageName = supervisor.storageEngineName();
    // A part the storage did not say it took is not there: a cancelled transfer answers nothing.
    const fnd::Date date = backupSession_->sessionDate();
    const StorageAnswer answer =
        askStorage(*engine, [&](StorageHelperProtocol& storage) { storage.uploadFile(path, date, directory); });
    if (answer.succeeded) return true;
    appendErrorMsg(fnd::format(kUploadFailedFormat, fnd::lastPathComponent(path)));
    if (answer.failure) FND_LOG(answer.failure->logText);
    if (!supervisor.isCanceled() && !isCancelled()) {
        setStorageFailureCause(storageRefusalCause(answer, engine, bytes, storageName));
    }
    return false;
}

void DataBackupOperation::uploadDataIndexToCloud() {
    if (stopWhenCanceled()) return;
    const std::string label = dataKindName(directoryName_);
    notifyStage(label, kUploadingIndexKey);
    const std::string index = indexPath();
    filesInIndex_.clear();
    if (auto text = fnd::readFile(index, kIndexReadLimit)) {
        size_t start = 0;
        const std::string& lines = text.value();
        while (start <= lines.size()) {
            size_t end = lines.find('\n', start);
            if (end == std::string::npos) end = lines.size();
            if (end > start) filesInIndex_.push_back(lines.substr(start, end - start));
            start = end + 1;
        }
    }
    const size_t expected = static_cast<size_t>(expectedParts_.value_or(0));
    if (filesInIndex_.size() != expected) {
        // The split stopped short (a full temporary folder, say): what went up would not join back to the kind.
        appendErrorMsg(fnd::format(kIncompleteSplitFormat, archiveBaseName(directoryName_),
                                   static_cast<unsigned long>(filesInIndex_.size()),
                                   static_cast<unsigned long>(expected)));
        operationResult_ = 1;
        return;
    }
    for (size_t i = 0; i < filesInIndex_.size(); ++i) {
        if (filesInIndex_[i] != partName(directoryName_, i)) {
            appendErrorMsg(fnd::format(kBadIndexEntryFormat, indexName(directoryName_), filesInIndex_[i]));
            operationResult_ = 1;
            return;
        }
    }
    if (filesInIndex_.empty()) {
        operationResult_ = 0;
        return;
    }
    const uint64_t size = fnd::fileSize(index).value_or(0);
    if (size == 0) {
        operationResult_ = 0;
        FND_LOG(fnd::format(kEmptyFormat, index));
        return;
    }
    FND_LOG(fnd::format(kUploadingIndexFormat, megaBytes(size), label));
    if (stopWhenCanceled()) return;
    if (!uploadToStorage(index, std::nullopt)) operationResult_ = 1;
}

void DataBackupOperation::uploadDataToCloud() {
    fnd::MainQueue::async([] { gui::Application::shared().setNetworkActivityIndicatorVisible(true); });
    const std::string label = dataKindName(directoryName_);
    const std::string& folder = Supervisor::sharedSupervisor().temporaryDirectory();
    const std::string uploading = fnd::localizedString(kUploadingDataKey);
    const unsigned long count = filesInIndex_.size();
    unsigned long number = 0;
    for (const std::string& name : filesInIndex_) {
        ++number;
        const std::string path = fnd::joinPath(folder, name);
        const uint64_t bytes = fnd::isRegularFile(path) ? fnd::fileSize(path).value_or(0) : 0;
        const std::string sizeText = sizeTextFromBytes(bytes);
        Supervisor::sharedSupervisor().notifyProgress(
            std::nullopt, count == 1 ? fnd::format(kOnePartFormat, label, uploading, sizeText)
                                     : fnd::format(kPartsFormat, label, uploading, sizeText, number, count));
        if (stopWhenCanceled()) return;
        if (bytes == 0) {
            // A part of a non-empty index that is gone: the kind would not join back.
            FND_LOG(fnd::format(kEmptyFormat, path));
            appendErrorMsg(fnd::format(kMissingPartFormat, name, indexName(directoryName_)));
            operationResult_ = 1;
            return;
        }
        FND_LOG(fnd::format(kUploadingPartFormat, sizeText, path));
        if (!uploadToStorage(path, directoryName_)) {
            operationResult_ = 1;
            return;
        }
        // The storage has it: the temporary folder need not hold the whole kind twice over.
        if (fnd::fileExists(path) && !fnd::removeFile(path)) FND_LOG(fnd::format(kCannotDeleteFormat, path));
    }
}

void DataBackupOperation::removeTemporaryFiles() {
    const std::string& folder = Supervisor::sharedSupervisor().temporaryDirectory();
    auto entries = fnd::listFolder(folder);
    if (!entries) {
        FND_LOG(entries.error().text);
        return;
    }
    const bool debs = directoryName_ == kDebs;
    // The archive itself is gone after a split, but not after a step that stopped before it.
    const std::string archiveName = fnd::lastPathComponent(archivePath());
    for (const std::string& name : entries.value()) {
        const bool ours = (!directoryName_.empty() && name.starts_with(directoryName_)) || name == archiveName ||
                          (debs && fnd::pathExtension(name) == kDebExtension);
        if (!ours) continue;
        const std::string path = fnd::joinPath(folder, name);
        if (!fnd::removeFile(path)) FND_LOG(fnd::format(kCannotDeleteFormat, path));
    }
    FND_LOG(fnd::format(kRemovedFilesFormat, directoryName_));
}

void DataBackupOperation::removeTemporaryFolders() {
    std::string sub;
    if (directoryName_ == kDebs) {
        sub = kDebsFolder;
    } else if (directoryName_ == kPhotos || directoryName_ == kVideos) {
        sub = kindLabel(directoryName_);
    } else {
        return;
    }
    const std::string path = fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), sub);
    if (!fnd::removeTree(path)) FND_LOG(fnd::format(kCannotDeleteFormat, path));
    FND_LOG(fnd::format(kRemovedFoldersFormat, directoryName_));
}

} // namespace tessaly
