#include "engine/ArchivableFolderRestoreOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/ArchiveMembers.h"
#include "engine/RestoreOperation.h"
#include "engine/RingtoneNames.h"
#include "engine/StorageRefusalCause.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "model/ArchivableFolder.h"
#include "model/ArchivableFolderCatalogue.h"
#include "model/BackupSession.h"

#include <algorithm>
#include <set>

namespace tessaly {

namespace {

using namespace archive_layout;

constexpr char kOperationName[] = "ArchivableFolderRestoreOperation";
constexpr char kFolderCountFormat[] = "# archivable folders: %lu";
constexpr char kRestoringFormat[] = "Restoring <%@>...";
constexpr char kSkippingFormat[] = "Skipping <%@>...";
constexpr char kNoArchiveFormat[] = "Skipping <%@>: type %d has no archive";
constexpr char kOtherPathFormat[] = "<%@> names the path <%@>; restoring the catalogue's place of its type instead";
constexpr char kBadItemFormat[] = "Skipping the item <%@> of <%@>: not a plain path";
constexpr char kNoInnerArchiveFormat[] = "<%@> holds no <%@>";
constexpr char kItemNotHeldFormat[] = "<%@> of <%@> was chosen, but its backup does not hold it";
constexpr char kRestoringMessageKey[] = "RESTORING_MESSAGE";
constexpr char kInnerPrefix[] = "tessaly-inner-";

std::string withExtension(const std::string& name, const char* extension) { return name + "." + extension; }

bool isSelectedItem(const std::shared_ptr<SelectableItem>& item) { return item && item->isSelected(); }

// Whether the walk fetches the folder's archive: chosen, and of a type that has one.
bool isFetched(const ArchivableFolder& folder) { return folder.isSelected() && folder.archiveName().has_value(); }

} // namespace

std::vector<std::optional<double>> ArchivableFolderRestoreOperation::folderWeights() const {
    std::vector<std::optional<double>> weights;
    if (!backupSession()) return weights;
    for (const auto& folder : backupSession()->archivableFolders()) {
        if (folder && isFetched(*folder)) {
            weights.emplace_back(restore_weights::itemWeight(folder->selectedItemsSize()));
        } else {
            weights.emplace_back();
        }
    }
    return weights;
}

double ArchivableFolderRestoreOperation::plannedWeight() const {
    double weight = 0;
    for (const auto& item : folderWeights()) weight += item.value_or(0);
    return weight;
}

void ArchivableFolderRestoreOperation::main() {
    DataRestoreOperation::main();
    setName(kOperationName);
    restoreArchivableFolders();
    // Once for every folder restored, a cancelled walk's included.
    RestoreOperation::giveToMobileUser(restoredPlaces_);
    restoredPlaces_.clear();
}

std::shared_ptr<ArchivableFolder> ArchivableFolderRestoreOperation::folderBeforeCursor() const {
    if (!backupSession() || idxFileInIndex() <= 0) return nullptr;
    const auto folders = backupSession()->archivableFolders();
    const auto index = static_cast<size_t>(idxFileInIndex() - 1);
    return index < folders.size() ? folders[index] : nullptr;
}

void ArchivableFolderRestoreOperation::restoreArchivableFolders() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isCanceled() || isCancelled() || !backupSession()) return;
    const auto folders = backupSession()->archivableFolders();
    FND_LOG(fnd::format(kFolderCountFormat, static_cast<unsigned long>(folders.size())));
    if (std::none_of(folders.begin(), folders.end(), [](const auto& folder) { return folder && folder->isSelected(); })) {
        return;
    }
    const ItemShares shares(progressShare(), folderWeights());
    // Each answer of the storage leads to the next fetch; the walk runs here until the list ends, so main()
    // returns only when every folder has been unpacked.
    while (idxFileInIndex() < static_cast<int64_t>(folders.size())) {
        if (supervisor.isCanceled() || isCancelled()) return;
        const auto folder = folders[static_cast<size_t>(idxFileInIndex())];
        setIdxFileInIndex(idxFileInIndex() + 1);
        if (!folder) continue;
        setRestoringItem(folder->name());
        if (!folder->isSelected()) {
            FND_LOG(fnd::format(kSkippingFormat, folder->name()));
            continue;
        }
        FND_LOG(fnd::format(kRestoringFormat, folder->name()));
        if (const auto event = folder->trackIt()) supervisor.trackAction(event->action, event->label, event->value);
        const std::optional<std::string> archiveName = folder->archiveName();
        if (!archiveName) {
            FND_LOG(fnd::format(kNoArchiveFormat, folder->name(), folder->folderType()));
            continue;
        }
        // Weighed with the same tests as here; a folder chosen meanwhile moves nothing.
        const std::optional<ProgressShare> share = shares.of(static_cast<size_t>(idxFileInIndex() - 1));
        supervisor.notifyProgress(std::nullopt, fnd::localizedFormat(kRestoringMessageKey, folder->name()));
        // A storage that tells how far a transfer is fills the fetch's share as the archive comes.
        if (share) share->fetching().enter();
        auto fetched = loadFileAndWait(folderArchiveFileName(*archiveName), std::nullopt);
        if (!fetched) {
            // The folder is passed over and the others go on, unless the storage no longer answers at all.
            failItem(RestoreReason::NotFetched, fetched.error().text);
            if (const auto lost = restoreStorageLostCause(fetched.error().answer, currentStorageEngine())) {
                noteStorageLost(*lost);
                return;
            }
            if (share) share->fill(1.0);
            continue;
        }
        if (share) share->unpacking().enter();
        extractArchivableFolder(fetched.value());
        if (share) share->fill(1.0);
    }
}

std::vector<std::string> ArchivableFolderRestoreOperation::restoredMembersOf(
    const ArchivableFolder& folder, const std::function<std::string(const std::string&)>& fileOf) {
    const std::vector<std::string> places = folderPlaces(folder.folderType());
    std::vector<std::string> members;
    if (places.empty()) return members;
    if (!folder.canSelectContent()) {
        for (const std::string& place : places) members.push_back(memberName(place));
        for (const std::string& extra : folderExtraFiles(folder.folderType())) members.push_back(memberName(extra));
        return members;
    }
    for (const auto& [item, member] : chosenItemMembers(folder, fileOf)) members.push_back(member);
    for (const std::string& extra : folderInnerExtraFiles(folder.folderType())) members.push_back(memberName(extra));
    return members;
}

std::vector<std::pair<std::string, std::string>> ArchivableFolderRestoreOperation::chosenItemMembers(
    const ArchivableFolder& folder, const std::function<std::string(const std::string&)>& fileOf) {
    std::vector<std::pair<std::string, std::string>> chosen;
    const std::vector<std::string> places = folderPlaces(folder.folderType());
    if (places.empty() || !folder.canSelectContent()) return chosen;
    // The items of a folder whose items can be picked all lie in its one place.
    for (const auto& item : folder.contentItems()) {
        if (!isSelectedItem(item)) continue;
        const std::string file = fileOf ? fileOf(item->name()) : item->name();
        const bool plain = file == item->name() ? hasOnlyPlainComponents(file, false) : dev::isPlainPathComponent(file);
        if (!plain) {
            FND_LOG(fnd::format(kBadItemFormat, file, folder.name()));
            continue;
        }
        chosen.emplace_back(item->name(), memberName(fnd::joinPath(places.front(), file)));
    }
    return chosen;
}

void ArchivableFolderRestoreOperation::extractArchivableFolder(const std::optional<std::string>& fetchedPath) {
    const auto folder = folderBeforeCursor();
    if (!fetchedPath || !folder) return;
    const std::vector<std::string> unpacked = extractCompressedArchive(*fetchedPath);
    if (unpacked.empty()) return;
    // Only the catalogue's places go to the mobile user, never a path the session names.
    const std::vector<std::string> places = folderPlaces(folder->folderType());
    for (const std::string& place : places) {
        const std::string member = memberName(place);
        const bool restored = std::any_of(unpacked.begin(), unpacked.end(), [&](const std::string& entry) {
            return folder->canSelectContent() ? isMemberBelow(entry, member) : entry == member;
        });
        if (restored && std::find(restoredPlaces_.begin(), restoredPlaces_.end(), place) == restoredPlaces_.end()) {
            restoredPlaces_.push_back(place);
        }
    }
}

std::vector<std::string> ArchivableFolderRestoreOperation::extractCompressedArchive(const std::string& fetchedPath) {
    const auto folder = folderBeforeCursor();
    if (!folder) return {};
    const std::vector<std::string> places = folderPlaces(folder->folderType());
    const std::string stated = folder->dataFolderPath();
    if (std::find(places.begin(), places.end(), stated) == places.end()) {
        FND_LOG(fnd::format(kOtherPathFormat, folder->name(), stated));
    }
    // The staging tar and what is unpacked from it share the room of the file system the folder lands on (the
    // phone's data partition, like the temporary folder): the bound is weighed against that place, not the root.
    const std::string target = places.empty() ? stated : places.front();
    const auto tar = openCompressedArchive(fetchedPath, target, folderArchiveFileName(folder->archiveName().value_or("")));
    if (!tar) return {};
    std::vector<std::string> unpacked;
    if (folder->canSelectContent()) {
        unpacked = extractSelectedContent(*folder, *tar, target);
    } else {
        unpacked = extractMembers(*tar, "/", restoredMembersOf(*folder)).value_or(std::vector<std::string>{});
    }
    removeTemporaryFile(*tar);
    return unpacked;
}

std::vector<std::string> ArchivableFolderRestoreOperation::extractSelectedContent(const ArchivableFolder& folder,
                                                                                  const std::string& outerTar,
                                                                                  const std::string& target) {
    // The inner tar is stored under the temporary folder of the device that made the backup, whatever that was:
    // it is found by its name in the archive's listing and taken from there alone.
    const std::string innerName = withExtension(folder.archiveName().value_or(""), kInnerArchiveExtension);
    auto listed = readArchiveMembers(outerTar);
    if (!listed) {
        failItem(reasonOfArchiveError(listed.error()), listed.error().text);
        return {};
    }
    const auto& members = listed.value();
    const auto inner = std::find_if(members.begin(), members.end(), [&](const ArchiveMember& member) {
        return member.kind == ArchiveMember::Kind::File && fnd::lastPathComponent(member.name) == innerName;
    });
    if (inner == members.end()) {
        failItem(RestoreReason::Damaged, fnd::format(kNoInnerArchiveFormat, fnd::lastPathComponent(outerTar), innerName));
        return {};
    }
    auto innerPath = fnd::createUniqueFile(
        fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), kInnerPrefix),
        std::string(".") + kInnerArchiveExtension);
    if (!innerPath) {
        failItem(RestoreReason::NotWritten, innerPath.error().text);
        return {};
    }
    std::vector<std::string> unpacked;
    if (extractMemberToFile(outerTar, inner->name, innerPath.value(), target)) {
        const auto fileOf = fileNamesIn(folder, innerPath.value(), target);
        const auto extracted = extractMembers(innerPath.value(), "/", restoredMembersOf(folder, fileOf));
        // Each chosen item the inner archive does not hold is named: the others came back without it. When it
        // held none of them (or listed nothing), the folder is noted as well.
        const bool noneHeld = !extracted && problemReason(folder.name()) == RestoreReason::NotInBackup;
        if (extracted || noneHeld) {
            for (const auto& [item, member] : chosenItemMembers(folder, fileOf)) {
                if (extracted && std::find(extracted->begin(), extracted->end(), member) != extracted->end()) continue;
                failItem(item, RestoreReason::NotInBackup, fnd::format(kItemNotHeldFormat, item, folder.name()));
            }
        }
        unpacked = extracted.value_or(std::vector<std::string>{});
    }
    removeTemporaryFile(innerPath.value());
    return unpacked;
}

std::function<std::string(const std::string&)> ArchivableFolderRestoreOperation::fileNamesIn(
    const ArchivableFolder& folder, const std::string& innerTar, const std::string& target) {
    if (folder.folderType() != archivable_folders::kTypeRingtonesITunes) return {};
    auto listed = readArchiveMembers(innerTar, memberBoundOf(fnd::fileSize(innerTar).value_or(0)));
    if (!listed) return {};
    std::set<std::string> files;
    for (const ArchiveMember& member : listed.value()) {
        if (member.kind == ArchiveMember::Kind::File) files.insert(member.name);
    }
    // The list that travels with the ringtones names them as the backing-up device showed them.
    fnd::Value list;
    const std::string listMember = memberName(archivable_folders::kITunesRingtonesList);
    if (files.contains(listMember)) {
        auto listPath = fnd::createUniqueFile(
            fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), kInnerPrefix), ".plist");
        if (listPath) {
            if (extractMemberToFile(innerTar, listMember, listPath.value(), target)) {
                list = readRingtoneList(listPath.value());
            }
            removeTemporaryFile(listPath.value());
        }
    }
    const std::string place = folderPlaces(folder.folderType()).front();
    return [list, files, place](const std::string& name) {
        return ringtoneFileName(list, name, [&](const std::string& candidate) {
            return files.contains(memberName(fnd::joinPath(place, candidate)));
        });
    };
}

} // namespace tessaly
