/*
 * Restores the session's data kinds one after another from archives stored in parts. For each kind
 * that is not skipped, restoreDataIndex fetches the index, and processDataIndexFile fetches the
 * parts it names, merges them and unpacks only the members expected of that kind; photos and
 * videos also pass their archive to restoreAlbums. The active directory set in the loop is shared
 * state: the methods for the active kind read it, so it has to be set before they run. Names from
 * the index and the session are checked before use as paths, problems are recorded with failItem,
 * and a lost storage ends the loop.
 */
#include "engine/IndexedDataRestoreOperation.h"

#include "engine/PhoneNamesKeeper.h"

#include "engine/ArchiveLayout.h"
#include "engine/CompressedArchiveRestoreOperation.h"
#include "engine/ArchiveMembers.h"
#include "engine/PhotoVideoManager.h"
#include "engine/SourcesRestoreOperation.h"
#include "engine/StorageRefusalCause.h"

#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

namespace tessaly {

namespace {

constexpr char kOperationName[] = "IndexedDataRestoreOperation";
constexpr char kSkippingFormat[] = "\tSkipping <%@> data...";
constexpr char kFetchingFormat[] = "Fetching <%@> data...";
constexpr char kRestoringMessageKey[] = "RESTORING_MESSAGE";
constexpr char kIndexLabelFormat[] = "%@ index";
constexpr char kFilesInIndexFormat[] = "filesInIndex: %@";
constexpr char kNoIndexFormat[] = "No <%@> INDEX FILE found!";
constexpr char kGettingDataMessageKey[] = "GETTING_DATA_MESSAGE";
constexpr char kGettingPartFormat[] = "%@: %@\n%lu x %dMb [%lu/%lu]...";
constexpr char kProcessingFormat[] = "\tProcessing <%@> data...";
constexpr char kBadPartNameFormat[] = "The index of %@ names <%@>, which is no part of it";
constexpr char kTooManyPartsFormat[] = "The index of %@ names more than %lu parts";
// The most that is read of an index, in bytes: 65,536.
constexpr size_t kIndexLimit = 64 * 1024;
constexpr int32_t kDefaultSplitSize = 20;

constexpr char kOutsideFolderFormat[] = "Refused <%@> of %@: it is not a file directly inside %@";
constexpr char kLinkOnTheWayFormat[] = "Refused <%@> of %@: <%@> on its way is a link";
constexpr char kFolderSeparator[] = " or ";
constexpr char kCameraFolder[] = "var/mobile/Media/DCIM";
constexpr char kPhotoDataFolder[] = "var/mobile/Media/PhotoData";
constexpr char kAlbumStagingPrefix[] = "tessaly-albums-";
constexpr char kAlbumOfFailedKindFormat[] = "The album <%@> was not restored: %@ was not";
constexpr char kFileNotHeldFormat[] = "<%@> was chosen, but the backup of %@ does not hold it";
constexpr char kAlbumNotWholeFormat[] = "The album <%@> did not come back whole";

// The folders each kind's archive holds, without the leading "/" (as tar stores its members); the preference and
// SpringBoard kinds restore the selected files instead. The backup names the same folders when it packs them: this
// table is to be shared with it. `measured` is the kind whose size the session records for exactly these folders.
struct DataKind {
    const char* selector;
    const char* directory;
    std::function<bool(const BackupSession&)> hasData;
    std::vector<const char*> folders;
    // Unset for the preference, SpringBoard, photo and video kinds; recordedSizeOf finds their
    // sizes by directory, and unpackLimitOfActiveKind falls back to a limit without a size.
    std::optional<StockAppKind> measured = std::nullopt;
};

// The folders a preference (SpringBoard) entry of a session may name a file directly inside.
const std::vector<std::string>& preferenceFolders() {
    // Entries are compared with a file's whole parent folder, so a sub-folder counts only when it
    // is listed itself, as SystemConfiguration is.
    static const std::vector<std::string> folders = {"/var/mobile/Library/Preferences", "/var/preferences",
                                                     "/var/preferences/SystemConfiguration"};
    return folders;
}
const std::vector<std::string>& springBoardFolders() {
    static const std::vector<std::string> folders = {"/var/mobile/Library/SpringBoard"};
    return folders;
}
// Where a bare file name of an entry lies.
constexpr char kDefaultPreferenceFolder[] = "/var/mobile/Library/Preferences";
constexpr char kDefaultSpringBoardFolder[] = "/var/mobile/Library/SpringBoard";
// The folders below /var on the way to an entry's folder are checked for links; /var itself may be one on a phone.
constexpr char kVarFolder[] = "/var";

// The order of this table is the order in which kinds are restored and weighed. It is built once
// and lives as long as the program, so the pointers dataKindNamed hands out stay valid.
const std::vector<DataKind>& dataKinds() {
    static const std::vector<DataKind> kinds = {
        {"hasPrefsFilesData", archive_layout::kPreferences, [](const BackupSession& s) { return s.hasPrefsFilesData(); }, {}},
        {"hasSpringboardFilesData", archive_layout::kSpringBoard,
         [](const BackupSession& s) { return s.hasSpringboardFilesData(); }, {}},
        {"hasCalendarData", archive_layout::kCalendar, [](const BackupSession& s) { return s.hasCalendarData(); },
         {"var/mobile/Library/Calendar"}, StockAppKind::Calendar},
        {"hasChatData", archive_layout::kChat, [](const BackupSession& s) { return s.hasChatData(); },
         {"var/mobile/Library/SMS"}, StockAppKind::Chat},
        {"hasContactsData", archive_layout::kContacts, [](const BackupSession& s) { return s.hasContactsData(); },
         {"var/mobile/Library/AddressBook"}, StockAppKind::Contacts},
        {"hasHealthData", archive_layout::kHealth, [](const BackupSession& s) { return s.hasHealthData(); },
         {"var/mobile/Library/Health"}, StockAppKind::Health},
        {"hasMapsData", archive_layout::kMaps, [](const BackupSession& s) { return s.hasMapsData(); },
         {"var/mobile/Library/Maps"}, StockAppKind::Maps},
        {"hasNotesData", archive_layout::kNotes, [](const BackupSession& s) { return s.hasNotesData(); },
         {"var/mobile/Library/Notes"}, StockAppKind::Notes},
        {"hasPhoneData", archive_layout::kPhone, [](const BackupSession& s) { return s.hasPhoneData(); },
         {"var/wireless/Library/CallHistory"}, StockAppKind::Phone},
        {"hasPhotosData", archive_layout::kPhotos, [](const BackupSession& s) { return s.hasPhotosData(); },
         {"var/mobile/Media/DCIM", "var/mobile/Media/PhotoData"}},
        {"hasVideosData", archive_layout::kVideos, [](const BackupSession& s) { return s.hasVideosData(); },
         {"var/mobile/Media/DCIM", "var/mobile/Media/PhotoData"}},
        {"hasSafariData", archive_layout::kSafari, [](const BackupSession& s) { return s.hasSafariData(); },
         {"var/mobile/Library/Safari"}, StockAppKind::Safari},
    };
    return kinds;
}

const DataKind* dataKindNamed(const std::string& directory) {
    for (const DataKind& kind : dataKinds()) {
        if (directory == kind.directory) return &kind;
    }
    return nullptr;
}

size_t countSelected(const std::vector<std::shared_ptr<PreferenceFile>>& files) {
    size_t count = 0;
    // The condition adds 1 or 0; null entries count as not selected.
    for (const auto& file : files) count += file && file->isSelected();
    return count;
}

// Looks at the first selected file and no further, so its answer means "only" just when exactly
// one file is selected, which isKindSkipped checks beforehand.
bool isOnlyPackageManagerSettings(const std::vector<std::shared_ptr<PreferenceFile>>& files) {
    for (const auto& file : files) {
        if (file && file->isSelected()) return file->name() == RepositorySource::kPackageManagerSettingsPath;
    }
    return false;
}

// "KIND-" and three digits, nothing else: a name from the index becomes a storage path and a shell operand.
bool isPartName(const std::string& name, const std::string& kind) {
    const std::string prefix = kind + "-";
    // For a kind "ABC" with three digits, "ABC-007" passes, "ABC-7" fails by its length and
    // "ABC-0/1" by the digit test below.
    if (name.size() != prefix.size() + archive_layout::kPartSuffixDigits || !name.starts_with(prefix)) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

// Asks the data manager first, then the stored preference, then falls back to 20; zero and
// negative values count as not set. In this code the result appears only in the progress text, so
// it does not affect how parts are fetched or merged.
int32_t splitSizeInMegaBytes() {
    int32_t size = CydiaFileManager::sharedCydiaFileManager()->splitSizeInMegaBytes();
    if (size <= 0) {
        const fnd::Value stored =
            Supervisor::sharedSupervisor().lowLevelGetNumberPreferencesDataForKey(kSplitSizeInMegaBytes);
        size = stored.isNumber() ? static_cast<int32_t>(stored.asInteger()) : 0;
    }
    return size > 0 ? size : kDefaultSplitSize;
}

} // namespace

void IndexedDataRestoreOperation::main() {
    DataRestoreOperation::main();
    setName(kOperationName);
    deregisterFromStorage();
    // Both lists are emptied before they are filled, so a repeated run does not double them, and
    // they grow together: the same position in each belongs to the same kind.
    hasDataIndexSelector_.clear();
    activeDirectories_.clear();
    for (const DataKind& kind : dataKinds()) {
        hasDataIndexSelector_.emplace_back(kind.selector);
        activeDirectories_.emplace_back(kind.directory);
    }
    restoreDataIndex();
}

namespace {

// The package manager's settings file alone needs no archive: the repository step writes it.
bool isKindSkipped(const DataKind& kind, const BackupSession& session) {
    const std::string directory = kind.directory;
    // Both restoreDataIndex and kindWeights ask this. The shares of the bar fit the kinds only
    // while the two get the same answers.
    if (!kind.hasData(session)) return true;
    if (directory == archive_layout::kPreferences) {
        const auto preferences = session.preferencesFileObjects();
        // With two files chosen, one of them the settings file, the archive is still needed; with
        // the settings file alone, or nothing chosen, it is not.
        return countSelected(preferences) == 0 ||
               (countSelected(preferences) == 1 && isOnlyPackageManagerSettings(preferences));
    }
    return directory == archive_layout::kSpringBoard && countSelected(session.springboardDataObjects()) == 0;
}

// What the session records of a kind's data, in MiB: the chosen files of the preference and SpringBoard kinds, the
// measure of a stock app's kind.
double recordedSizeOf(const DataKind& kind, const BackupSession& session) {
    const std::string directory = kind.directory;
    const bool preferences = directory == archive_layout::kPreferences;
    if (preferences || directory == archive_layout::kSpringBoard) {
        double size = 0;
        for (const auto& file : preferences ? session.preferencesFileObjects() : session.springboardDataObjects()) {
            // Sizes of zero or below are left out, so a file of unknown size cannot lower the sum.
            if (file && file->isSelected() && file->size() > 0) size += file->size();
        }
        return size;
    }
    if (directory == archive_layout::kPhotos) return session.stockAppChoices().size(StockAppKind::Photos);
    if (directory == archive_layout::kVideos) return session.stockAppChoices().size(StockAppKind::Videos);
    return kind.measured ? session.stockAppChoices().size(*kind.measured) : 0;
}

// What each kind the restore takes weighs, in the order of dataKinds(); the kinds passed over weigh nothing.
std::vector<double> kindWeights(const BackupSession& session) {
    std::vector<double> weights;
    for (const DataKind& kind : dataKinds()) {
        // A skipped kind gets no entry at all rather than a zero, so positions count the kinds
        // taken: if only the first and third kinds of the table are taken, the third one's weight
        // is at index 1.
        if (!isKindSkipped(kind, session)) weights.push_back(restore_weights::itemWeight(recordedSizeOf(kind, session)));
    }
    return weights;
}

} // namespace

double IndexedDataRestoreOperation::plannedWeight() const {
    const std::shared_ptr<BackupSession>& session = backupSession();
    if (!session) return 0;
    const std::vector<double> weights = kindWeights(*session);
    // The 0.0 makes accumulate add in double; a plain 0 would cut every partial sum to an int.
    return std::accumulate(weights.begin(), weights.end(), 0.0);
}

void IndexedDataRestoreOperation::restoreDataIndex() {
    const std::shared_ptr<BackupSession>& session = backupSession();
    if (!session) return;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Each kind fills its share of the bar by its size: its parts as they come, then its unpack.
    const std::vector<ProgressShare> kindShares = progressShare().dividedBy(kindWeights(*session));
    size_t kindsTaken = 0;
    for (const DataKind& kind : dataKinds()) {
        if (supervisor.isCanceled()) return;
        const std::string directory = kind.directory;
        // The fetching and unpacking methods take the kind from here instead of an argument, so
        // this comes before any of them is called.
        setActiveDirectory(directory);
        setRestoringItem(dataKindName(directory));
        if (isKindSkipped(kind, *session)) {
            FND_LOG(fnd::format(kSkippingFormat, directory));
            continue;
        }
        // The counter moves only past the skip test, because kindShares has one entry per kind
        // taken, not per row of the table.
        kindShare_ = kindShares[kindsTaken++];
        FND_LOG(fnd::format(kFetchingFormat, directory));
        // The progress names the kind as the screens do ("Messages"), not by its archive label.
        supervisor.notifyProgress(std::nullopt, fnd::localizedFormat(kRestoringMessageKey,
                                                                     fnd::format(kIndexLabelFormat,
                                                                                 dataKindName(directory))));
        kindShare_.fetching().enter();
        auto index = loadFileAndWait(archive_layout::indexName(directory), std::nullopt);
        if (!index) {
            // The session says the kind was backed up: without its index nothing of it comes back.
            failItem(RestoreReason::NotFetched, index.error().text);
            FND_LOG(fnd::format(kNoIndexFormat, directory));
            // A missing index costs just this kind and the loop goes on to the next; only a lost
            // storage ends the whole run.
            if (storageStopped(index.error().answer)) return;
        } else {
            processDataIndexFile();
            // processDataIndexFile returns nothing, so a storage lost while it fetched parts is
            // recognised by the cause it left behind.
            if (!storageCause().empty()) return;
        }
        // Reached after a missing index as well as after processing, since either can leave the
        // kind with a problem its albums share.
        noteAlbumsOfFailedKind(directory);
        // The share is filled even when the kind failed, so the bar does not stay short by the
        // parts that never came.
        kindShare_.fill(1.0);
    }
}

bool IndexedDataRestoreOperation::storageStopped(const StorageAnswer& fetch) {
    // The file alone may be missing; a storage that no longer answers is not asked for the kinds after it.
    const std::optional<std::string> lost = restoreStorageLostCause(fetch, currentStorageEngine());
    // The cause is noted here as well as answered, which lets processDataIndexFile call this for
    // the note alone and drop the result.
    if (lost) noteStorageLost(*lost);
    return lost.has_value();
}

void IndexedDataRestoreOperation::noteAlbumsOfFailedKind(const std::string& directory) {
    const bool photos = directory == archive_layout::kPhotos;
    if (!backupSession() || (!photos && directory != archive_layout::kVideos)) return;
    const std::string kind = dataKindName(directory);
    // The problem is looked up under the dataKindName text, the same text restoreDataIndex sets as
    // the restoring item. No recorded problem means there is nothing to pass on to the albums.
    const std::optional<RestoreReason> reason = problemReason(kind);
    if (!reason) return;
    for (const auto& album : backupSession()->photoVideoAlbums()) {
        // An album can be chosen for its photos, its videos or both, so it takes the reason only
        // when it was chosen for the kind that failed.
        if (!album || !(photos ? album->isPhotoSelected() : album->isVideoSelected())) continue;
        failItem(album->name(), *reason, fnd::format(kAlbumOfFailedKindFormat, album->name(), kind));
    }
}

// Turns a session entry into a full path, or nothing when it lies elsewhere. The preference entry
// "a.plist" becomes "/var/mobile/Library/Preferences/a.plist" and passes, while
// "/var/preferences/x/a.plist" is refused because its parent "/var/preferences/x" is not in the
// list.
std::optional<std::string> IndexedDataRestoreOperation::confinedEntryPath(const std::string& entry,
                                                                          bool preferences) {
    const std::vector<std::string>& folders = preferences ? preferenceFolders() : springBoardFolders();
    // A bare name lies in the kind's own folder; a full path (as sessions store them) must lie directly inside one.
    const std::string path = entry.find('/') == std::string::npos
                                 ? fnd::joinPath(preferences ? kDefaultPreferenceFolder : kDefaultSpringBoardFolder, entry)
                                 : entry;
    // The folder comparison below works on the text of the path alone, so the components have to
    // be plain before its answer means anything.
    if (!hasOnlyPlainComponents(path, true)) return std::nullopt;
    const std::string folder = fnd::deletingLastPathComponent(path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) return std::nullopt;
    return path;
}

// Gives the archive members to unpack for the active kind. For the file kinds, shownNames grows in
// step with the result, so the same index means the same file, and processDataIndexFile relies on
// that. For the folder kinds it stays empty, which switches off the check for single files there.
std::vector<std::string> IndexedDataRestoreOperation::membersOfActiveKind(std::vector<std::string>* shownNames) {
    std::vector<std::string> members;
    const std::optional<std::string> directory = activeDirectory();
    if (!directory || !backupSession()) return members;
    const bool preferences = *directory == archive_layout::kPreferences;
    if (preferences || *directory == archive_layout::kSpringBoard) {
        const std::string label = archive_layout::kindLabel(*directory);
        const std::vector<std::string>& folders = preferences ? preferenceFolders() : springBoardFolders();
        const auto files = preferences ? backupSession()->preferencesFileObjects()
                                       : backupSession()->springboardDataObjects();
        for (const auto& file : files) {
            if (!file || !file->isSelected()) continue;
            const std::string shown = fnd::lastPathComponent(file->name());
            const auto path = confinedEntryPath(file->name(), preferences);
            if (!path) {
                // A refused file is recorded under its own name and left out; the other chosen
                // files still go on.
                failItem(shown, RestoreReason::OutsideFolder,
                         fnd::format(kOutsideFolderFormat, file->name(), label, fnd::joined(folders, kFolderSeparator)));
                continue;
            }
            // Every folder below /var on its way, its own folder included, is a real folder.
            std::optional<std::string> link;
            // For "/var/mobile/Library/Preferences/a.plist" this looks at the folders Preferences,
            // Library and mobile in turn and stops at "/var", which is no longer than kVarFolder.
            // Each link found replaces the one before, so the message names the outermost.
            for (std::string on = fnd::deletingLastPathComponent(*path); on.size() > std::strlen(kVarFolder);
                 on = fnd::deletingLastPathComponent(on)) {
                if (fnd::isSymlink(on)) link = on;
            }
            if (link) {
                failItem(shown, RestoreReason::OutsideFolder, fnd::format(kLinkOnTheWayFormat, file->name(), label, *link));
                continue;
            }
            members.push_back(archive_layout::memberName(*path));
            if (shownNames) shownNames->push_back(shown);
        }
        return members;
    }
    if (const DataKind* kind = dataKindNamed(*directory)) {
        for (const char* folder : kind->folders) members.emplace_back(folder);
    }
    return members;
}

// Returns the text of the refusal, or nothing when the index can be used. One bad name refuses the
// whole index, and the caller asks before it fetches the first part, so no name reaches the
// storage unchecked.
std::optional<std::string> indexPartsRefusal(const std::vector<std::string>& parts, const std::string& kind) {
    const std::string label = archive_layout::kindLabel(kind);
    if (parts.size() > archive_layout::kMaximumParts) {
        return fnd::format(kTooManyPartsFormat, label, static_cast<unsigned long>(archive_layout::kMaximumParts));
    }
    for (const std::string& part : parts) {
        if (!isPartName(part, kind)) return fnd::format(kBadPartNameFormat, label, part);
    }
    return std::nullopt;
}

// Takes the best measure at hand: the bytes recorded for the kind's archive, else the size the
// session holds for a stock app's kind, else no size at all, which leaves the choice to
// unpackLimit.
uint64_t IndexedDataRestoreOperation::unpackLimitOfActiveKind() const {
    const std::optional<std::string> directory = activeDirectory();
    // What the backup stored is the measure where the session records it; the load's measure may be older.
    if (directory && backupSession()) {
        if (const auto recorded = backupSession()->archiveMeasure(*directory)) {
            return unpackLimitOfRecordedBytes(recorded->bytes);
        }
    }
    const DataKind* kind = directory ? dataKindNamed(*directory) : nullptr;
    if (!kind || !kind->measured || !backupSession()) return unpackLimit(std::nullopt);
    return unpackLimit(backupSession()->stockAppChoices().size(*kind->measured));
}

void IndexedDataRestoreOperation::processDataIndexFile() {
    const std::optional<std::string> directory = activeDirectory();
    if (!directory) return;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string indexPath = fnd::joinPath(supervisor.temporaryDirectory(), archive_layout::indexName(*directory));
    // A read that fails yields an empty text, which has no parts and so is recorded as damaged
    // below.
    const std::string text = fnd::readFile(indexPath, kIndexLimit).valueOr("");
    // Empty pieces are skipped so that a line break at the end of the index does not count as a
    // part without a name.
    const std::vector<std::string> parts = fnd::split(text, '\n', fnd::EmptyPieces::Skip);
    FND_LOG(fnd::format(kFilesInIndexFormat, fnd::joined(parts, ", ")));
    if (parts.empty()) {
        failItem(RestoreReason::Damaged, fnd::format(kNoIndexFormat, *directory));
        return;
    }
    if (auto refusal = indexPartsRefusal(parts, *directory)) {
        failItem(RestoreReason::Damaged, *refusal);
        return;
    }
    const std::string label = dataKindName(*directory);
    const int32_t splitSize = splitSizeInMegaBytes();
    const std::string gettingData = fnd::localizedString(kGettingDataMessageKey);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (supervisor.isCanceled()) return;
        // The second of 3 parts with a split size of 20 is shown as "3 x 20Mb [2/3]".
        supervisor.notifyProgress(std::nullopt, fnd::format(kGettingPartFormat, label, gettingData,
                                                            static_cast<unsigned long>(parts.size()), splitSize,
                                                            static_cast<unsigned long>(i + 1),
                                                            static_cast<unsigned long>(parts.size())));
        // A storage that tells how far a transfer is fills the part's share as the part comes.
        const ProgressShare partShare = kindShare_.fetching(i, parts.size());
        partShare.enter();
        auto fetched = loadFileAndWait(parts[i], *directory);
        if (!fetched) {
            // The parts are merged into one archive, so the first one that cannot be fetched ends
            // the kind before anything is unpacked.
            failItem(RestoreReason::NotFetched, fetched.error().text);
            (void)storageStopped(fetched.error().answer);
            return;
        }
        partShare.fill(1.0);
    }
    kindShare_.unpacking().enter();
    FND_LOG(fnd::format(kProcessingFormat, *directory));
    std::vector<std::string> files;
    const std::vector<std::string> members = membersOfActiveKind(&files);
    const bool media = *directory == archive_layout::kPhotos || *directory == archive_layout::kVideos;
    ArchiveHook albums;
    // The hook keeps its own copy of the directory but only a pointer to this operation. It stays
    // empty for the other kinds, which have no albums.
    if (media) albums = [this, directory](const std::string& tarPath) { restoreAlbums(tarPath, *directory); };
    // The list is empty when every chosen file was refused; each refusal is already recorded, and
    // nothing is merged.
    if (!members.empty()) {
        // Both keepers have to be built before the unpack overwrites files on the device. Their
        // restore calls follow only a successful unpack and receive the list of members it wrote.
        const PackageManagerSettingsKeeper deviceSettings(members);
        const PhoneNamesKeeper phoneNames(members, *backupSession());
        setRecordedMeasure(backupSession() ? backupSession()->archiveMeasure(*directory) : std::nullopt);
        const auto unpacked = mergeAndUnzipData(parts, members, unpackLimitOfActiveKind(), albums);
        // Cleared again so that the measure of this kind cannot be applied to a later unpack.
        setRecordedMeasure(std::nullopt);
        if (unpacked) {
            deviceSettings.restoreDeviceEntries(*unpacked);
            phoneNames.restorePhoneNames(*unpacked);
        }
        // A chosen file the kind's archive does not hold did not come back, though the others did.
        const bool noneHeld = !unpacked && problemReason(label) == RestoreReason::NotInBackup;
        // After a successful unpack, only the chosen files missing from its list are recorded.
        // When it failed because the archive held none of them, each one is recorded; after any
        // other failure the loop does not run, since the problem is the kind's and not a single
        // file's.
        for (size_t i = 0; (unpacked || noneHeld) && i < files.size() && i < members.size(); ++i) {
            if (unpacked && std::find(unpacked->begin(), unpacked->end(), members[i]) != unpacked->end()) continue;
            failItem(files[i], RestoreReason::NotInBackup, fnd::format(kFileNotHeldFormat, members[i], label));
        }
    }
    supervisor.removeTemporaryFiles();
    supervisor.removeTemporaryFolders();
}

// Restores the albums in one of two ways, never both: from exported copies when the archive
// carries at least one for a known album, otherwise by matching the albums with the camera files
// the archive lists.
void IndexedDataRestoreOperation::restoreAlbums(const std::string& tarPath, const std::string& directory) {
    if (!backupSession()) return;
    const auto albums = backupSession()->photoVideoAlbums();
    if (albums.empty()) return;
    // False means videos here, because processDataIndexFile sets the hook for these two kinds
    // alone.
    const bool photoOnly = directory == archive_layout::kPhotos;
    auto listed = readArchiveMembers(tarPath);
    if (!listed) return;
    const std::string exportName = archive_layout::kindLabel(directory);

    // Archives of earlier versions carry the exported albums under the temporary folder of the device that made
    // them ("<that folder>/Photos/<album>/<file>"), wherever that was: they are unpacked into a folder of this run
    // and imported from there.
    auto isAlbumName = [&](const std::string& name) {
        return std::any_of(albums.begin(), albums.end(), [&](const auto& album) { return album && album->name() == name; });
    };
    std::optional<std::string> exportPrefix;
    std::vector<std::pair<std::string, std::string>> cameraFiles; // file name, path on the device
    for (const ArchiveMember& member : listed.value()) {
        if (member.kind != ArchiveMember::Kind::File) continue;
        if (isMemberBelow(member.name, kCameraFolder)) {
            // Members are stored without the leading "/", so it is put back to get the path on the
            // device: "var/mobile/Media/DCIM/A/1.JPG" gives the name "1.JPG" and the path
            // "/var/mobile/Media/DCIM/A/1.JPG".
            cameraFiles.emplace_back(fnd::lastPathComponent(member.name), "/" + member.name);
            continue;
        }
        // Passed over before the export test, so that a folder in here with a matching name is not
        // taken for an exported album.
        if (isMemberBelow(member.name, kPhotoDataFolder)) continue;
        const std::vector<std::string> pieces = fnd::split(member.name, '/', fnd::EmptyPieces::Skip);
        // With the export name "Photos" and an album "Trip", "tmp/x/Photos/Trip/a.jpg" has
        // "Photos" third from the end and "Trip" second, so the prefix becomes "tmp/x/Photos". The
        // first match settles it for the whole archive.
        if (!exportPrefix && pieces.size() >= 3 && pieces[pieces.size() - 3] == exportName &&
            isAlbumName(pieces[pieces.size() - 2])) {
            exportPrefix = fnd::joined(std::vector<std::string>(pieces.begin(), pieces.end() - 2), "/");
        }
    }
    if (exportPrefix) {
        auto staging = fnd::createUniqueFolder(fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(),
                                                             kAlbumStagingPrefix));
        if (!staging) {
            FND_LOG(staging.error().text);
            return;
        }
        std::vector<std::string> albumMembers;
        for (const auto& album : albums) {
            // An album's name becomes part of a path in the archive and in the staging folder, so
            // a name that is not a single plain component is left out.
            if (album && dev::isPlainPathComponent(album->name())) {
                albumMembers.push_back(fnd::joinPath(*exportPrefix, album->name()));
            }
        }
        // Strips as many leading components as the prefix has: for "tmp/x/Photos" that is 3, so
        // "tmp/x/Photos/Trip/a.jpg" lands in the staging folder as "Trip/a.jpg".
        const int strip = static_cast<int>(fnd::split(*exportPrefix, '/', fnd::EmptyPieces::Skip).size());
        std::vector<std::string> failed;
        if (unpackMembers(tarPath, staging.value(), albumMembers, strip, unpackLimit(std::nullopt))) {
            failed = PhotoVideoManager::restoreExportedAlbums(albums, staging.value(), photoOnly);
        }
        (void)fnd::removeTree(staging.value());
        for (const std::string& name : failed) {
            failItem(name, RestoreReason::AlbumNotSaved, fnd::format(kAlbumNotWholeFormat, name));
        }
        // Albums from exported copies end here; matching by camera files is left to archives
        // without such copies.
        return;
    }
    // Each photo is stored once, in the camera folders: the albums get back the restored files they named.
    for (const std::string& name : PhotoVideoManager::restoreAlbumMembership(albums, cameraFiles, photoOnly)) {
        failItem(name, RestoreReason::AlbumNotSaved, fnd::format(kAlbumNotWholeFormat, name));
    }
}

} // namespace tessaly
