/*
 * Packs the Documents and Library folders of each App Store application into one compressed tar,
 * uploads it and removes the local copy before the next one is packed. Control passes from main()
 * to uploadDataToCloud(), then for each application through zipApplication(), createArchive() and
 * writeItemArchive(), and last to uploadArchive(). operationResult() is the state they share: a
 * false answer with result 0 passes one item over, while 1 ends the step. Applications without an
 * archive are gathered on the way and taken out of the session's list once the loop has ended,
 * however it ended.
 */
#include "engine/ApplicationDataBackupOperations.h"

#include "engine/ArchiveLayout.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "model/Application.h"
#include "model/BackupSession.h"

#include <algorithm>
#include <limits>

namespace tessaly {

namespace {

using namespace archive_layout;

constexpr char kOperationNameFormat[] = "%@_Backup";
constexpr char kAlreadyCreatedFormat[] = "%@ already created!";
// The inner double quotes belong to the command; options stand before every operand.
constexpr char kTarCreateFormat[] = "tar -c%@f \"%@\"";
// The leading space lets the words be appended one after another to a command.
constexpr char kQuotedWordFormat[] = " \"%@\"";
constexpr char kIntoFileFormat[] = " > \"%@\"";
constexpr char kCompressMode[] = "j";
constexpr char kExcludeCaches[] = "--exclude=Caches";
constexpr char kExcludeCookies[] = "--exclude=Cookies";
constexpr char kProcessingDataFormat[] = "Processing data for <%@>...";
constexpr char kSkippingFormat[] = "Skipping <%@> couldn't create archive @ <%@>";
constexpr char kZippingFormat[] = "\tZipping data for <%@> {%.3fMb}...";
constexpr char kEncryptingFormat[] = "\tEncrypting <%@>...";
constexpr char kEmptyFormat[] = "<%@> is empty!";
constexpr char kUploadingFormat[] = "\tUploading data <[%.3fMb]> for <%@>...";
constexpr char kItemStageFormat[] = "%@: %@";
constexpr char kCannotDeleteFormat[] = "Can't delete <%@>";
constexpr char kNotPlainNameFormat[] = "Skipping <%@>: its archive name <%@> is not a plain file name";

constexpr char kArchivingDataKey[] = "ARCHIVING_DATA";
constexpr char kUploadingArchivedDataKey[] = "UPLOADING_ARCHIVED_DATA";

// Both numbers become doubles before the division, so less than one megabyte shows as a fraction
// and not as 0.
double megaBytes(uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(kBytesPerMegaByte); }

std::string shownNameOf(const Application& application) {
    return application.displayName().value_or(application.name());
}

// Why an application with nothing to archive was left out: its bundle (or, where none is known, the container of
// its data folders) went after the scan, both folders were excluded, or it simply has no data folders.
LeftOutItem::Reason whyNothingToArchive(const Application& application) {
    using Reason = LeftOutItem::Reason;
    // The order of the checks decides the answer: a bundle that is gone is named as the reason
    // even when both folders were excluded as well.
    if (const auto home = application.homePath(); home && !fnd::fileExists(*home)) return Reason::GoneSinceScan;
    // Without a bundle path the parent of each known data folder is tested, not the folder itself:
    // for "/a/X/Documents" that is "/a/X". A missing Documents folder alone therefore does not
    // count as a removed application.
    if (!application.homePath()) {
        for (const auto& path : {application.documentPath(), application.libraryPath()}) {
            if (path && !fnd::fileExists(fnd::deletingLastPathComponent(*path))) return Reason::GoneSinceScan;
        }
    }
    if (!application.hasDocumentsDir() && !application.hasLibraryDir()) return Reason::NothingChosen;
    return Reason::NoData;
}

} // namespace

void CreateApplicationDataFolderOperation::main() {
    setDirectoryName(kApplicationsData);
    setName(fnd::format(kOperationNameFormat, kindLabel(kApplicationsData)));
    // No completion block: the step leaves no temporary files.
    setOperationResult(0);
    createDataDirectory();
}

void ArchiveBackupOperation::main() {
    setDirectoryName(kApplicationsData);
    setName(fnd::format(kOperationNameFormat, kindLabel(kApplicationsData)));
    // Without data the step ends here, before a completion block is set or any archive is made.
    if (!hasData()) return;
    setCompletionBlock([this] {
        removeTemporaryFiles();
        removeTemporaryFolders();
    });
    // The result must start at 0, because uploadDataToCloud() tells a skipped item from a failed
    // one by it.
    setOperationResult(0);
    // The folder step made the sub-folder; there is no index and nothing to split.
    FND_LOG(fnd::format(kAlreadyCreatedFormat, kindLabel(kApplicationsData)));
    uploadDataToCloud();
}

bool ArchiveBackupOperation::createArchive(const std::string& archive, const std::string& mode,
                                           const std::vector<std::string>& options,
                                           const std::vector<std::string>& operands, const std::string& measureName,
                                           const std::string& subject) {
    // Has to live until writeItemArchive() returns: its options go into the command, and the
    // lambda below reads its count by reference after tar has run.
    const TarMemberListing listing;
    // With mode "j" the command begins with tar -cjf; the totals option, the listing's options,
    // the quoted excludes and the existing operands follow in that order.
    std::string command = fnd::format(kTarCreateFormat, mode, kStandardOutput) + kTarTotals + listing.options();
    for (const std::string& option : options) command += fnd::format(kQuotedWordFormat, option);
    bool any = false;
    for (const std::string& operand : operands) {
        if (operand.empty() || !fnd::fileExists(operand)) continue;
        command += fnd::format(kQuotedWordFormat, quotedOperand(operand));
        any = true;
    }
    if (!any) return false;
    return writeItemArchive({command}, archive, subject, measureName,
                            [&] { return listing.count(); });
}

bool ArchiveBackupOperation::writeItemArchive(std::vector<std::string> stages, const std::string& archive,
                                              const std::string& subject, const std::string& measureName,
                                              const MemberCount& members) {
    // Collects what the commands write as errors; tarTotal() reads the plain tar's length out of
    // it afterwards.
    std::string errors;
    const bool written = archiveWhileFilesHoldStill(subject, [&](const std::vector<std::string>& excluded) {
        // A stale archive of an earlier attempt must not be taken for this one.
        (void)fnd::removeFile(archive);
        // Each attempt changes a copy. Were `stages` itself changed, a second attempt would carry
        // the first one's exclusions and a second redirection.
        std::vector<std::string> run = stages;
        run.front() = excluding(run.front(), excluded);
        if (encryptionApplies()) {
            // The program encrypts what the commands write, straight into the archive: one part, as long as it is.
            return writeInto(std::move(run), subject, true, std::numeric_limits<uint64_t>::max(), 1,
                             [&](size_t) { return archive; }, &errors)
                .has_value();
        }
        // Exclusions go to the first stage and the redirection to the last. For {tar, bzip2} these
        // are two commands; for a single tar they are the same one, which is why the redirection
        // is appended after the exclusions.
        run.back() += fnd::format(kIntoFileFormat, quotedOperand(archive));
        return executeChecked(run, subject, &errors);
    });
    // The restore bounds the archive by what tar packed, not by the scan's earlier estimate.
    if (written) recordArchiveMeasure(measureName, tarTotal(errors), members ? members() : std::nullopt);
    // Plain data must not go up in an encrypted backup; the error text fails the run.
    if (!written || (encryptionApplies() && !isEncryptedFile(archive, archive))) {
        (void)fnd::removeFile(archive);
        setOperationResult(1);
        return false;
    }
    // A false from here leaves operationResult() as it was, so with 0 the caller passes the item
    // over instead of ending the step.
    return fnd::isRegularFile(archive);
}

bool ArchiveBackupOperation::uploadArchive(const std::string& archive, const std::optional<std::string>& directory,
                                           const std::string& shownName) {
    auto& supervisor = Supervisor::sharedSupervisor();
    // The size is read while the file still exists, and serves the log line only; an unreadable
    // size shows as 0.
    const uint64_t bytes = fnd::fileSize(archive).value_or(0);
    FND_LOG(fnd::format(kUploadingFormat, megaBytes(bytes), shownName));
    if (stopWhenCanceled()) return false;
    const bool stored = uploadToStorage(archive, directory);
    if (auto engine = supervisor.currentStorageEngine()) engine->setSuccessSelector(nullptr, nullptr, {});
    // Archives are not split: each may be large, and the temporary folder need not hold them all at once.
    if (fnd::fileExists(archive) && !fnd::removeFile(archive)) FND_LOG(fnd::format(kCannotDeleteFormat, archive));
    // The answer is that of the upload alone: a local copy that cannot be deleted is logged and
    // does not fail the step.
    return stored;
}

// uploadDataToCloud() uses backupSession() without testing it again, so a missing session has to
// be turned away here.
bool AppStoreAppBackupOperation::hasData() const {
    return backupSession() && !backupSession()->applications().empty();
}

void AppStoreAppBackupOperation::uploadDataToCloud() {
    auto& supervisor = Supervisor::sharedSupervisor();
    // Gathered and not removed at once, since the loop below is still walking the session's list.
    std::vector<std::shared_ptr<Application>> leftOut;
    // The loop is a lambda so that each return in it, for a cancel or a failure, still reaches the
    // removal of the left-out applications at the end.
    const auto each = [&] {
        for (const auto& application : backupSession()->applications()) {
            if (stopWhenCanceled()) return;
            if (!application) continue;
            const std::string shown = shownNameOf(*application);
            FND_LOG(fnd::format(kProcessingDataFormat, shown));
            const std::string archiveName = application->archiveName();
            const std::string archive = fnd::joinPath(supervisor.temporaryDirectory(), archiveName);
            // The name is joined to the temporary folder, and whatever file stands at that path is
            // deleted before each attempt. A name of several path components could lead to a file
            // elsewhere.
            if (!dev::isPlainPathComponent(archiveName)) {
                FND_LOG(fnd::format(kNotPlainNameFormat, shown, archiveName));
                leftOut.push_back(application);
                continue;
            }
            if (!zipApplication(*application, archive)) {
                // A result other than 0 means that packing failed, which ends the whole step; with
                // 0 there was only nothing to pack, and the next application follows.
                if (operationResult() != 0) return;
                FND_LOG(fnd::format(kSkippingFormat, shown, archive));
                leftOut.push_back(application);
                leaveOut(shown, whyNothingToArchive(*application));
                continue;
            }
            supervisor.notifyProgress(0.0, fnd::format(kItemStageFormat, shown,
                                                       fnd::localizedString(kUploadingArchivedDataKey)));
            if (stopWhenCanceled()) return;
            // A size that cannot be read counts as 0 too, so such an archive is dropped and not
            // uploaded.
            if (fnd::fileSize(archive).value_or(0) == 0) {
                FND_LOG(fnd::format(kEmptyFormat, archive));
                (void)fnd::removeFile(archive);
                leftOut.push_back(application);
                leaveOut(shown, LeftOutItem::Reason::NoData);
                continue;
            }
            if (!uploadArchive(archive, std::string(kApplicationsData), shown)) {
                setOperationResult(1);
                return;
            }
        }
    };
    each();
    // Applications not reached because of an early return are not in `leftOut` and stay in the
    // session's list.
    if (!leftOut.empty()) backupSession()->setApplications(without(backupSession()->applications(), leftOut));
}

bool AppStoreAppBackupOperation::zipApplication(const Application& application, const std::string& archive) {
    if (stopWhenCanceled()) return false;
    const std::string shown = shownNameOf(application);
    notifyStage(shown, kArchivingDataKey);
    // totalSize() may measure; the log reads the sizes the inventory found.
    const double size = application.totalBytes() / static_cast<double>(kBytesPerMegaByte);
    FND_LOG(fnd::format(kZippingFormat, shown, size));
    // A folder the user excluded is not archived, whatever is in it.
    const std::vector<std::string> folders = {application.hasDocumentsDir() ? application.documentPath().value_or("") : "",
                                              application.hasLibraryDir() ? application.libraryPath().value_or("") : ""};
    if (encryptionApplies()) FND_LOG(fnd::format(kEncryptingFormat, archive));
    // An excluded folder arrives as an empty operand, which createArchive() skips. With both
    // excluded it answers false without running a command, and uploadDataToCloud() then looks up
    // the reason.
    return createArchive(archive, kCompressMode, {kExcludeCaches, kExcludeCookies}, folders,
                         applicationArchiveEntry(application.archiveName()), shown);
}

} // namespace tessaly
