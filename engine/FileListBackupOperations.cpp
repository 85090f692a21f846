/*
 * Packs the chosen preference or SpringBoard files of a session into one tar archive, running tar
 * once per file. The shared main sets the kind and its source folder and goes on to the common
 * backup flow only when the session has data of the kind. Each kind's zipDataWithCompression then
 * starts the archive with one file, lets addChosenFiles extend it from the data manager's list and
 * closes it with finishArchive; this order matters, because the update commands work on the
 * archive the start created. Vanished files are passed over and also leave the session's list,
 * while a failed tar command ends the step.
 */
#include "engine/FileListBackupOperations.h"

#include "engine/ArchiveLayout.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

namespace tessaly {

namespace {

constexpr char kPreferencesFolder[] = "/var/mobile/Library/Preferences";
constexpr char kSpringBoardSource[] = "/var/mobile/Library/SpringBoard";
// The inner double quotes belong to the commands.
constexpr char kTarCreateFormat[] = "tar -c%@";
constexpr char kFirstFileFormat[] = " -f \"%@\" \"%@\"";
// Update mode needs an uncompressed archive, which is why neither this command nor the two that
// create the archive carry a compression option.
constexpr char kTarUpdateFormat[] = "tar -uf \"%@\" \"%@\"";
constexpr char kItemFormat[] = "%@: %@...";
constexpr char kNothingToDo[] = "Nothing to do!";
constexpr char kGoneFormat[] = "<%@> is gone since the scan; passed over";
// "-T /dev/null" hands tar an empty list of names, so it writes a valid archive without members
// that the update commands can extend.
constexpr char kEmptyArchiveFormat[] = "tar -cf \"%@\" -T /dev/null";
constexpr char kSkippingKey[] = "SKIPPING_MESSAGE";
constexpr char kZippingKey[] = "ZIPPING_MESSAGE";

std::string shownName(const PreferenceFile& file) { return file.displayName().value_or(file.name()); }

void notifyItem(const std::string& messageKey, const PreferenceFile& file) {
    Supervisor::sharedSupervisor().notifyProgress(
        std::nullopt, fnd::format(kItemFormat, fnd::localizedString(messageKey), shownName(file)));
}

} // namespace

FileListBackupOperation::FileListBackupOperation(std::string directoryName, std::string source)
    : kindName_(std::move(directoryName)), source_(std::move(source)) {}

void FileListBackupOperation::main() {
    setDirectoryName(kindName_);
    setZipDir(source_);
    // The result starts at 0 so that a later non-zero value can only come from this run; a kind
    // without data leaves it there.
    setOperationResult(0);
    if (hasData()) DataBackupOperation::main();
}

// Returns false only when the tar command fails. A missing first file still leaves an archive
// behind, an empty one, for addChosenFiles to extend.
bool FileListBackupOperation::startArchive(const std::string& firstFile) {
    const std::string archive = quotedOperand(archivePath());
    if (!fnd::fileExists(firstFile)) {
        // Removed since the scan: passed over as the later files are, and the chosen ones still go in.
        FND_LOG(fnd::format(kGoneFormat, firstFile));
        dropFromSession(firstFile);
        return executeChecked(fnd::format(kEmptyArchiveFormat, archive), archive_layout::kindLabel(directoryName()));
    }
    return executeChecked(fnd::format(kTarCreateFormat, "") + fnd::format(kFirstFileFormat, archive, quotedOperand(firstFile)),
                          archive_layout::kindLabel(directoryName()));
}

void FileListBackupOperation::dropFromSession(const std::string& path) {
    const std::shared_ptr<BackupSession>& session = backupSession();
    if (!session) return;
    // The session lists only what it stores: a restore would otherwise offer the file and bring nothing back.
    const bool preferences = directoryName() == archive_layout::kPreferences;
    fnd::Value files = preferences ? session->preferencesData() : session->springBoardData();
    // Nothing is written back when the path was not in the list, as happens when the settings file
    // is missing but was never chosen.
    if (!files.remove(path)) return;
    if (preferences) {
        session->setPreferencesData(std::move(files));
    } else {
        session->setSpringBoardData(std::move(files));
    }
    session->buildObjects();
}

// Failure is told through the operation result, set to 1 when tar fails, since nothing is
// returned; both callers read it before they finish the archive.
void FileListBackupOperation::addChosenFiles(const ManagedList<PreferenceFile>& files, const std::string& skipped) {
    auto& supervisor = Supervisor::sharedSupervisor();
    supervisor.notifyProgress(std::nullopt, std::nullopt);
    const auto items = files.items();
    const std::string archive = quotedOperand(archivePath());
    // Fractions per item of the whole list, chosen or not; the denominator keeps them below 1.
    const double steps = static_cast<double>(items.size() + 1);
    for (size_t i = 0; i < items.size(); ++i) {
        if (stopWhenCanceled()) return;
        const auto& file = items[i];
        // Counted by position, so null and unchosen entries move the bar too: with 4 items the
        // divisor is 5 and the bar reads 0, 0.2, 0.4 and 0.6.
        supervisor.notifyProgress(static_cast<double>(i) / steps, std::nullopt);
        if (!file) continue;
        // Tested before the selection, so the file already stored is reported as skipped whether
        // or not the user chose it.
        if (!skipped.empty() && file->name() == skipped) {
            notifyItem(kSkippingKey, *file);
        } else if (file->isSelected()) {
            notifyItem(kZippingKey, *file);
            if (!fnd::fileExists(file->name())) {
                FND_LOG(fnd::format(kGoneFormat, file->name()));
                dropFromSession(file->name());
                continue;
            }
            if (!executeChecked(fnd::format(kTarUpdateFormat, archive, quotedOperand(file->name())),
                                archive_layout::kindLabel(directoryName()))) {
                setOperationResult(1);
                return;
            }
        }
    }
}

PreferencesFileBackupOperation::PreferencesFileBackupOperation()
    : FileListBackupOperation(archive_layout::kPreferences, kPreferencesFolder) {}

bool PreferencesFileBackupOperation::hasData() const {
    return backupSession() && backupSession()->hasPrefsFilesData();
}

bool PreferencesFileBackupOperation::zipDataWithCompression(bool) {
    if (stopWhenCanceled()) return false;
    const std::string settings = RepositorySource::kPackageManagerSettingsPath;
    if (!startArchive(settings)) return false;
    // The same path goes to startArchive and here as the skipped name; if the two differed, a
    // chosen settings file would be offered to tar twice.
    addChosenFiles(CydiaFileManager::sharedCydiaFileManager()->currentPreferencesFiles(), settings);
    if (operationResult() != 0) return false;
    return finishArchive();
}

SpringboardFileBackupOperation::SpringboardFileBackupOperation()
    : FileListBackupOperation(archive_layout::kSpringBoard, kSpringBoardSource) {}

bool SpringboardFileBackupOperation::hasData() const {
    return backupSession() && backupSession()->hasSpringboardFilesData();
}

// This kind has no fixed first file, so the first selected one in list order starts the archive.
bool SpringboardFileBackupOperation::zipDataWithCompression(bool) {
    if (stopWhenCanceled()) return false;
    const auto& files = CydiaFileManager::sharedCydiaFileManager()->currentSpringBoardData();
    std::shared_ptr<PreferenceFile> first;
    for (const auto& file : files.items()) {
        if (file && file->isSelected()) {
            first = file;
            break;
        }
    }
    // An empty selection counts as success, and no archive is created for it.
    if (!first) {
        FND_LOG(kNothingToDo);
        return true;
    }
    notifyItem(kZippingKey, *first);
    if (!startArchive(first->name())) return false;
    // The first file is offered again; update mode adds it only when it is newer than its copy.
    addChosenFiles(files, {});
    if (operationResult() != 0) return false;
    return finishArchive();
}

} // namespace tessaly
