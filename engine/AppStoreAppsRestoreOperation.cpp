/*
 * Brings back the data of the selected applications by fetching each one's archive from the
 * storage and unpacking its Documents and Library into the data container the application has on
 * this device. main() sets the result and starts a walk over the session's list, which alternates
 * between fetching an archive and unpacking it on the next turn of the loop. The position in the
 * list is kept in idxFileInIndex(), and the progress shares are looked up by the same position. An
 * application that fails is recorded and passed over; cancellation or a lost storage ends the
 * walk.
 */
#include "engine/AppStoreAppsRestoreOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/StorageRefusalCause.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "model/Application.h"
#include "model/BackupSession.h"

namespace tessaly {

namespace {

constexpr char kOperationName[] = "AppStoreAppsRestoreOperation";
constexpr char kNothingSelected[] = "No selected application to restore!";
constexpr char kApplicationFormat[] = "application: %@";
constexpr char kNotInstalledFormat[] = "Skipping <%@>: it is not installed on this device";
constexpr char kNoDataFolderFormat[] = "Skipping <%@>: no data folder of it on this device";
constexpr char kNoArchivedFolderFormat[] = "Skipping <%@>: the session names no data folder of it";
constexpr char kBadArchiveNameFormat[] = "Skipping <%@>: its archive name <%@> is not a plain file name";
constexpr char kSkippingStageFormat[] = "%@: %@...";
constexpr char kRestoringMessageKey[] = "RESTORING_MESSAGE";
constexpr char kSkippingAppDataKey[] = "SKIPPING_APP_DATA_MESSAGE";
constexpr char kDocumentsFolder[] = "Documents";
constexpr char kLibraryFolder[] = "Library";

// The name used in messages and log lines; name() stands in when there is no display name.
std::string shownNameOf(const Application& application) {
    return application.displayName().value_or(application.name());
}

// Whether `folder` is one data container: directly inside the folder of either layout.
bool isDataContainer(const std::string& folder) {
    // The parent has to equal one of the two folders exactly, so neither the folder of all
    // containers nor a folder deeper inside a container passes.
    if (!hasOnlyPlainComponents(folder, true)) return false;
    const std::string parent = fnd::deletingLastPathComponent(folder);
    return parent == Application::kDataContainersFolder || parent == Application::kLegacyApplicationsFolder;
}

// Whether the walk fetches the application's archive: chosen, installed here, and named plainly.
bool isFetched(const Application& application) {
    // These conditions have to match the ones on which restoreNextApplication() skips an
    // application. Otherwise one that is never fetched would take part of the progress, or a
    // fetched one would have no share.
    return application.isSelected() && application.isInstalled() &&
           dev::isPlainPathComponent(application.archiveName());
}

} // namespace

// Returns one entry for each position of the session's list, with an empty one for an application
// that is not fetched. Leaving those out would shift the positions by which the walk looks up its
// shares.
std::vector<std::optional<double>> AppStoreAppsRestoreOperation::applicationWeights() const {
    std::vector<std::optional<double>> weights;
    if (!backupSession()) return weights;
    for (const auto& application : backupSession()->applications()) {
        if (!application || !isFetched(*application)) {
            weights.emplace_back();
            continue;
        }
        // The recorded measure of both folders; never measured again here, where they are the new container's.
        weights.emplace_back(restore_weights::itemWeight(application->totalBytes() / SelectableItem::kBytesPerMiB));
    }
    return weights;
}

double AppStoreAppsRestoreOperation::plannedWeight() const {
    double weight = 0;
    for (const auto& item : applicationWeights()) weight += item.value_or(0);
    return weight;
}

void AppStoreAppsRestoreOperation::main() {
    setName(kOperationName);
    setOperationResult(0);
    restoreApplications();
}

void AppStoreAppsRestoreOperation::restoreApplications() {
    if (Supervisor::sharedSupervisor().isCanceled() || isCancelled()) return;
    // The walk takes a position above 0 as a sign that an earlier application has to be finished
    // first, so it must start at 0.
    setIdxFileInIndex(0);
    setActiveDirectory(std::nullopt);
    bool anySelected = false;
    if (backupSession()) {
        // The list may hold null entries, which are passed over here and in the walk.
        for (const auto& application : backupSession()->applications()) anySelected |= application && application->isSelected();
    }
    if (!anySelected) {
        FND_LOG(kNothingSelected);
        return;
    }
    applicationShares_ = ItemShares(progressShare(), applicationWeights());
    restoreNextApplication(std::nullopt);
}

void AppStoreAppsRestoreOperation::restoreNextApplication(std::optional<std::string> fetchedPath) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const auto applications = backupSession()->applications();
    // Each answer of the storage leads to the next fetch; the walk runs here, one application at a time, until the
    // list ends, so main() returns only when every archive has been unpacked.
    while (true) {
        if (supervisor.isCanceled() || isCancelled()) return;
        // The position was advanced when the previous application was taken, so it is one past it:
        // at 3, applications[2] is the one to unpack and whose share is filled. This runs before
        // the end of the list is tested, or the last archive would never be unpacked.
        if (idxFileInIndex() > 0) {
            const auto index = static_cast<size_t>(idxFileInIndex() - 1);
            const auto share = applicationShares_.of(index);
            if (fetchedPath && applications[index]) {
                if (share) share->unpacking().enter();
                unpackApplication(*applications[index], *fetchedPath);
            }
            // Filled whether or not the application came back: its work is over.
            if (share) share->fill(1.0);
        }
        // Cleared so that, if the next application is skipped, its turn does not unpack the
        // previous one's archive into it.
        fetchedPath.reset();
        if (idxFileInIndex() >= static_cast<int64_t>(applications.size())) {
            setIdxFileInIndex(0);
            return;
        }
        const auto application = applications[static_cast<size_t>(idxFileInIndex())];
        // Advanced before the first `continue`, so a skipped entry is not taken again and its
        // share is still filled on the next turn.
        setIdxFileInIndex(idxFileInIndex() + 1);
        if (!application) continue;
        const std::string shown = shownNameOf(*application);
        setRestoringItem(shown);
        // An application that was not chosen is only mentioned in the progress; it is not recorded
        // as a failure, unlike the cases below.
        if (!application->isSelected()) {
            supervisor.notifyProgress(std::nullopt, fnd::format(kSkippingStageFormat, shown,
                                                                fnd::localizedString(kSkippingAppDataKey)));
            continue;
        }
        if (!application->isInstalled()) {
            failItem(RestoreReason::NotInstalled, fnd::format(kNotInstalledFormat, shown));
            continue;
        }
        const std::string archiveName = application->archiveName();
        // The name comes from the session and becomes part of a storage path, so it has to be a
        // single path component.
        if (!dev::isPlainPathComponent(archiveName)) {
            failItem(RestoreReason::Refused, fnd::format(kBadArchiveNameFormat, shown, archiveName));
            continue;
        }
        supervisor.notifyProgress(std::nullopt, fnd::localizedFormat(kRestoringMessageKey, shown));
        // A storage that tells how far a transfer is fills the fetch's share as the archive comes.
        if (const auto share = applicationShares_.of(static_cast<size_t>(idxFileInIndex() - 1))) share->fetching().enter();
        // Waits for the transfer to end. The path it yields is kept for the top of the loop, where
        // the archive is unpacked.
        auto fetched = loadFileAndWait(fnd::joinPath(archive_layout::kApplicationsData, archiveName), std::nullopt);
        if (!fetched) {
            // The application is passed over and the others go on, unless the storage no longer answers at all.
            failItem(RestoreReason::NotFetched, fetched.error().text);
            // The failed application has already been recorded at this point. If the storage is
            // lost, the rest of the list is not tried, since those fetches would depend on the
            // same storage.
            if (const auto lost = restoreStorageLostCause(fetched.error().answer, currentStorageEngine())) {
                noteStorageLost(*lost);
                return;
            }
            continue;
        }
        fetchedPath = fetched.value();
    }
}

std::optional<std::string> AppStoreAppsRestoreOperation::dataFolderOf(const Application& application) {
    if (const auto documents = application.documentPath()) {
        // The data container is the parent of the documents folder: <containers>/X/Documents gives
        // <containers>/X. If that is no data container the answer is nullopt, and the home path is
        // not tried instead.
        const std::string folder = fnd::deletingLastPathComponent(fnd::normalizedPath(*documents));
        if (isDataContainer(folder)) return folder;
        return std::nullopt;
    }
    // Earlier systems keep the bundle inside the data container; later ones keep it apart, so the bundle's
    // container is no data folder there.
    if (const auto home = application.homePath()) {
        const std::string folder = fnd::deletingLastPathComponent(fnd::normalizedPath(*home));
        if (fnd::deletingLastPathComponent(folder) == Application::kLegacyApplicationsFolder &&
            isDataContainer(folder)) {
            return folder;
        }
    }
    return std::nullopt;
}

// Works on the path recorded in the session, which belongs to the container at backup time. It is
// checked as text only and need not exist on this device; unpackApplication() uses it to find the
// members in the archive.
std::optional<std::string> AppStoreAppsRestoreOperation::archivedDataFolderOf(const Application& application) {
    const auto library = application.libraryPath();
    if (!library || !hasOnlyPlainComponents(*library, true)) return std::nullopt;
    // Trailing slashes are removed before the last component is compared: "/a/b/Library/" gives
    // the folder "/a/b".
    std::string path = *library;
    while (path.ends_with('/')) path.pop_back();
    if (fnd::lastPathComponent(path) != kLibraryFolder) return std::nullopt;
    const std::string folder = fnd::deletingLastPathComponent(path);
    // "/Library" has only the root above it, which names no container, so it is refused.
    if (folder == "/" || folder.empty()) return std::nullopt;
    return folder;
}

void AppStoreAppsRestoreOperation::unpackApplication(const Application& application, const std::string& fetchedPath) {
    const std::string shown = shownNameOf(application);
    FND_LOG(fnd::format(kApplicationFormat, shown));
    const auto target = dataFolderOf(application);
    const auto archived = archivedDataFolderOf(application);
    // The container has to exist already; it is not created here. This exit and the next delete
    // the fetched archive, because it is of no use without both folders.
    if (!target || !fnd::isDirectory(*target)) {
        failItem(RestoreReason::NotInstalled, fnd::format(kNoDataFolderFormat, shown));
        removeTemporaryFile(fetchedPath);
        return;
    }
    if (!archived) {
        failItem(RestoreReason::Damaged, fnd::format(kNoArchivedFolderFormat, shown));
        removeTemporaryFile(fetchedPath);
        return;
    }
    const auto tar = openCompressedArchive(fetchedPath, *target,
                                           archive_layout::applicationArchiveEntry(application.archiveName()));
    if (!tar) return;
    // The archive names the old container's path; dropping it puts Documents and Library into the new one.
    const std::string prefix = archive_layout::memberName(*archived);
    // One leading component is stripped for each part of the prefix. With the prefix a/b/c the
    // count is 3, so the member a/b/c/Documents/x lands as Documents/x in the target.
    const int strip = static_cast<int>(fnd::split(prefix, '/').size());
    (void)extractMembers(*tar, *target,
                         {fnd::joinPath(prefix, kDocumentsFolder), fnd::joinPath(prefix, kLibraryFolder)}, strip);
    // The unpacked tar is a temporary file too, and it is removed whether or not the extraction
    // succeeded.
    removeTemporaryFile(*tar);
}

} // namespace tessaly
