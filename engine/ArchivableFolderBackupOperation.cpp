#include "engine/ArchivableFolderBackupOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/RingtoneNames.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "model/ArchivableFolder.h"
#include "model/ArchivableFolderCatalogue.h"
#include "model/BackupSession.h"

#include <algorithm>
#include <set>
#include <utility>

namespace tessaly {

namespace {

using namespace archive_layout;

// The inner double quotes belong to the commands.
constexpr char kTarUpdateFormat[] = "tar -uf \"%@\" \"%@\"";
// The inner tar is removed once the compressed archive is whole.
constexpr char kInnerToStreamFormat[] = "tar -cf - --totals \"%@\"";
constexpr char kCompressStream[] = "bzip2 -c --best";
constexpr char kGoneFormat[] = "<%@> is gone since the scan; passed over";
constexpr char kCompressMode[] = "j";
constexpr char kSkippingFormat[] = "Skipping %@";
constexpr char kNoArchiveNameFormat[] = "Skipping <%@>: type %d has no archive";
constexpr char kZippingFormat[] = "\tZipping data for <%@> {%.3fMb}...";
constexpr char kEmptyFormat[] = "<%@> is empty!";
constexpr char kItemStageFormat[] = "%@: %@";
constexpr char kArchivingDataKey[] = "ARCHIVING_DATA";
constexpr char kUploadingArchivedDataKey[] = "UPLOADING_ARCHIVED_DATA";
constexpr char kItemOfFolderKey[] = "BACKUP_ITEM_OF_FOLDER";

std::string withExtension(const std::string& name, const char* extension) { return name + "." + extension; }

// Takes the items named `names` out of the folder's contents.
void withoutItems(ArchivableFolder& folder, const std::set<std::string>& names) {
    std::optional<ArchivableFolder::Contents> contents = folder.folderContents();
    if (!contents) return;
    std::erase_if(contents->items, [&](const auto& item) { return item && names.contains(item->name()); });
    folder.setFolderContents(std::move(contents));
}

} // namespace

bool ArchivableFolderBackupOperation::hasData() const {
    return backupSession() && !backupSession()->archivableFolders().empty() &&
           backupSession()->hasAnyArchivableFolderSelected();
}

void ArchivableFolderBackupOperation::uploadDataToCloud() {
    auto& supervisor = Supervisor::sharedSupervisor();
    const std::string& temporary = supervisor.temporaryDirectory();
    std::vector<std::shared_ptr<ArchivableFolder>> leftOut;
    const auto each = [&] {
        for (const auto& folder : backupSession()->archivableFolders()) {
            if (stopWhenCanceled()) return;
            if (!folder) continue;
            notifyStage(folder->name(), kArchivingDataKey);
            const std::optional<std::string> archiveName = folder->archiveName();
            if (!archiveName) {
                FND_LOG(fnd::format(kNoArchiveNameFormat, folder->name(), folder->folderType()));
                leftOut.push_back(folder);
                continue;
            }
            const std::string archive = fnd::joinPath(temporary, folderArchiveFileName(*archiveName));
            const bool made = folder->canSelectContent() ? zipSelectedContent(*folder, *archiveName, archive)
                                                         : zipArchivableFolder(*folder, archive);
            if (!made) {
                if (operationResult() != 0) return;
                leftOut.push_back(folder);
                // A folder of chosen items has named each of them already.
                if (!folder->canSelectContent()) {
                    leaveOut(folder->name(), fnd::fileExists(folder->dataFolderPath())
                                                 ? LeftOutItem::Reason::NoData
                                                 : LeftOutItem::Reason::GoneSinceScan);
                }
                continue;
            }
            supervisor.notifyProgress(0.0, fnd::format(kItemStageFormat, folder->name(),
                                                       fnd::localizedString(kUploadingArchivedDataKey)));
            if (fnd::fileSize(archive).value_or(0) == 0) {
                // Only this folder is passed over; the ones after it still go up.
                FND_LOG(fnd::format(kEmptyFormat, archive));
                (void)fnd::removeFile(archive);
                leftOut.push_back(folder);
                leaveOut(folder->name(), LeftOutItem::Reason::NoData);
                continue;
            }
            if (!uploadArchive(archive, std::nullopt, folder->name())) {
                setOperationResult(1);
                return;
            }
        }
    };
    each();
    if (!leftOut.empty()) backupSession()->setArchivableFolders(without(backupSession()->archivableFolders(), leftOut));
}

bool ArchivableFolderBackupOperation::zipSelectedContent(ArchivableFolder& folder,
                                                         const std::string& archiveName,
                                                         const std::string& archive) {
    std::vector<std::string> chosen;
    for (const auto& item : folder.contentItems()) {
        if (item && item->isSelected() && !item->name().empty()) chosen.push_back(item->name());
    }
    if (chosen.empty()) {
        FND_LOG(fnd::format(kSkippingFormat, folder.name()));
        return false;
    }
    FND_LOG(fnd::format(kZippingFormat, folder.name(), folder.selectedItemsSize()));
    const std::string& temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    const std::string inner = fnd::joinPath(temporary, withExtension(archiveName, kInnerArchiveExtension));
    Supervisor::sharedSupervisor().deleteFileAtPath(inner);
    const std::string quotedInner = quotedOperand(inner);
    // Ringtone items carry the names their list shows; the archive holds the files.
    const bool ringtones = folder.folderType() == archivable_folders::kTypeRingtonesITunes;
    const fnd::Value ringtoneList =
        ringtones ? readRingtoneList(archivable_folders::kITunesRingtonesList) : fnd::Value();
    // Each chosen item's path, with the item's name; the files that travel with them have none.
    std::vector<std::pair<std::string, std::optional<std::string>>> paths;
    for (const std::string& name : chosen) {
        std::string file = name;
        if (ringtones) {
            // A file the list gives is a plain name of the folder: the lookup passes over any other.
            file = ringtoneFileName(ringtoneList, name, [&](const std::string& candidate) {
                return fnd::isRegularFile(fnd::joinPath(folder.dataFolderPath(), candidate));
            });
        }
        paths.emplace_back(fnd::joinPath(folder.dataFolderPath(), file), name);
    }
    for (const std::string& extra : folderInnerExtraFiles(folder.folderType())) paths.emplace_back(extra, std::nullopt);
    std::set<std::string> gone;
    for (const auto& [path, item] : paths) {
        if (stopWhenCanceled()) return false;
        // An item removed since the scan is passed over; the others still go in.
        if (!fnd::fileExists(path)) {
            FND_LOG(fnd::format(kGoneFormat, path));
            if (item && gone.insert(*item).second) {
                leaveOut(fnd::localizedFormat(kItemOfFolderKey, *item, folder.name()),
                         LeftOutItem::Reason::GoneSinceScan);
            }
            continue;
        }
        if (!executeChecked(fnd::format(kTarUpdateFormat, quotedInner, quotedOperand(path)), folder.name())) {
            Supervisor::sharedSupervisor().deleteFileAtPath(inner);
            setOperationResult(1);
            return false;
        }
    }
    // The session lists only what it stores: a restore would otherwise offer the item and bring nothing back.
    if (!gone.empty()) withoutItems(folder, gone);
    if (!fnd::isRegularFile(inner)) return false;
    // The restore unpacks the inner tar's members: those are what the session counts.
    const bool written = writeItemArchive({fnd::format(kInnerToStreamFormat, quotedInner), kCompressStream},
                                          archive, folder.name(), folderArchiveFileName(archiveName),
                                          [&] { return membersOfTarFile(inner); });
    Supervisor::sharedSupervisor().deleteFileAtPath(inner);
    return written;
}

bool ArchivableFolderBackupOperation::zipArchivableFolder(const ArchivableFolder& folder,
                                                          const std::string& archive) {
    if (Supervisor::sharedSupervisor().isCanceled() || isCancelled()) return false;
    notifyStage(folder.name(), kArchivingDataKey);
    FND_LOG(fnd::format(kZippingFormat, folder.name(), folder.selectedItemsSize()));
    // A compressed archive cannot be updated afterwards: every path of the folder goes into this one command.
    std::vector<std::string> paths = {folder.dataFolderPath()};
    for (const std::string& extra : folderExtraFiles(folder.folderType())) paths.push_back(extra);
    return createArchive(archive, kCompressMode, {}, paths, folderArchiveFileName(folder.archiveName().value_or("")),
                         folder.name());
}

} // namespace tessaly
