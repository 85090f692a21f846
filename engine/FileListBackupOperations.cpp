#include "engine/FileListBackupOperations.h"

#include "engine/ArchiveLayout.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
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
constexpr char kTarUpdateFormat[] = "tar -uf \"%@\" \"%@\"";
constexpr char kItemFormat[] = "%@: %@...";
constexpr char kNothingToDo[] = "Nothing to do!";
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
    setOperationResult(0);
    if (hasData()) DataBackupOperation::main();
}

void FileListBackupOperation::startArchive(const std::string& firstFile) {
    execute(fnd::format(kTarCreateFormat, "") +
            fnd::format(kFirstFileFormat, quotedOperand(archivePath()), quotedOperand(firstFile)));
}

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
        supervisor.notifyProgress(static_cast<double>(i) / steps, std::nullopt);
        if (!file) continue;
        if (!skipped.empty() && file->name() == skipped) {
            notifyItem(kSkippingKey, *file);
        } else if (file->isSelected()) {
            notifyItem(kZippingKey, *file);
            execute(fnd::format(kTarUpdateFormat, archive, quotedOperand(file->name())));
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
    startArchive(settings);
    addChosenFiles(CydiaFileManager::sharedCydiaFileManager()->currentPreferencesFiles(), settings);
    if (operationResult() != 0) return false;
    return finishArchive();
}

SpringboardFileBackupOperation::SpringboardFileBackupOperation()
    : FileListBackupOperation(archive_layout::kSpringBoard, kSpringBoardSource) {}

bool SpringboardFileBackupOperation::hasData() const {
    return backupSession() && backupSession()->hasSpringboardFilesData();
}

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
    if (!first) {
        FND_LOG(kNothingToDo);
        return true;
    }
    notifyItem(kZippingKey, *first);
    startArchive(first->name());
    // The first file is offered again; update mode adds it only when it is newer than its copy.
    addChosenFiles(files, {});
    if (operationResult() != 0) return false;
    return finishArchive();
}

} // namespace tessaly
