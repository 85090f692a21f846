// CydiaFileManager: the stock-app data choices of backup mode measured on the device, the counts and totals of a
// selection, and the default selections the screens save.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/ArchivableFolder.h"
#include "model/BackupSessionAlbum.h"
#include "model/DefaultSelections.h"
#include "model/FileMeasure.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"

namespace tessaly {

namespace {

constexpr char kAppStockSizeFormat[] = "APP_STOCK_SIZE: %.3fMb";
constexpr char kAppsSizeFormat[] = "APPS_SIZE: %.3fMb";
constexpr char kPrefsFilesSizeFormat[] = "PREFS_FILES_SIZE: %.3fMb";
constexpr char kSpringBoardFilesSizeFormat[] = "SPRINGBOARD_FILES_SIZE: %.3fMb";
constexpr char kArchivableFolderSizeFormat[] = "ARCHIVABLE_FOLDER_SIZE: %.3fMb";
constexpr char kTotalSizeFormat[] = "TOTAL_SIZE: %.3fMb";
// Filled with the folder, the error text and the fixed reason from kPreferencesUnlistedReason, in
// that order.
constexpr char kPreferencesUnlistedFormat[] = "Couldn't get size of <%@>. Error: %@. %@";
constexpr char kPreferencesUnlistedReason[] = "The phone data cannot be measured";
constexpr char kNoSessionForDefaultsMessage[] = "No current session: no restore defaults to save";
constexpr char kSelectionPutBackMessage[] = "Unsaved selection put back";
constexpr char kSelectionDroppedMessage[] = "Unsaved selection dropped: another session is shown";

// The kept lists and how each item is known in them.
constexpr char kKeptPackages[] = "packages";
// Each list name is used by a keep function and its put-back counterpart, so both sides have to
// use the same constant. Sources are known by their metadata key, not by name.
constexpr char kKeptSources[] = "sources";
constexpr char kKeptApplications[] = "applications";
// Documents and library flags are kept as two lists of their own under the same bundle identifier
// as the application's choice.
constexpr char kKeptApplicationDocuments[] = "applicationDocuments";
constexpr char kKeptApplicationLibraries[] = "applicationLibraries";
constexpr char kKeptPreferences[] = "preferences";
constexpr char kKeptSpringboard[] = "springboard";
constexpr char kKeptStockApps[] = "stockApps";
constexpr char kKeptFolders[] = "folders";
// The colon keeps these lists apart from kKeptFolders: "folders" does not begin with "folder:", so
// the prefix test in keepFolderChoicesForCatalogue passes it over.
constexpr char kKeptFolderItemsPrefix[] = "folder:";
constexpr char kKeptPhotos[] = "photos";
constexpr char kKeptVideos[] = "videos";
constexpr char kFolderTypeFormat[] = "%d";

constexpr char kPreferencesFolder[] = "/var/mobile/Library/Preferences";
constexpr char kPhoneItemPrefix[] = "com.apple.mobilephone";

// The kinds measured on the device, in measuring order, each with its folder; Phone is the items of the
// preferences folder named after the phone application.
struct MeasuredKind {
    StockAppKind kind;
    // Null means that there is no single folder to measure, and setAppleStockAppsSize then calls
    // measuredPhoneDataSize.
    const char* folder;
};
// Holds the same eight kinds as kBooleanDefaultKinds. A kind added there alone would be counted
// and saved but never measured by setAppleStockAppsSize. Photos and Videos get their sizes from
// the photo and video manager instead.
constexpr MeasuredKind kMeasuredKinds[] = {
    {StockAppKind::Calendar, "/var/mobile/Library/Calendar"},
    {StockAppKind::Chat, "/var/mobile/Library/SMS"},
    {StockAppKind::Contacts, "/var/mobile/Library/AddressBook"},
    {StockAppKind::Health, "/var/mobile/Library/Health"},
    {StockAppKind::Maps, "/var/mobile/Library/Maps"},
    {StockAppKind::Notes, "/var/mobile/Library/Notes"},
    {StockAppKind::Phone, nullptr},
    {StockAppKind::Safari, "/var/mobile/Library/Safari"},
};

// The kinds whose choice is a boolean default; Photos and Videos are chosen by album.
constexpr StockAppKind kBooleanDefaultKinds[] = {StockAppKind::Calendar, StockAppKind::Chat,  StockAppKind::Contacts,
                                                 StockAppKind::Health,   StockAppKind::Maps,  StockAppKind::Notes,
                                                 StockAppKind::Phone,    StockAppKind::Safari};

// MiB of the phone application's items in the preferences folder. Each item whose name begins with the prefix is
// measured whole, once: whatever lies below a matching folder is part of that folder's measure already.
double measuredPhoneDataSize() {
    const fnd::FileResult<std::vector<std::string>> names = fnd::listFolder(kPreferencesFolder);
    if (!names) {
        FND_LOG(fnd::format(kPreferencesUnlistedFormat, kPreferencesFolder, names.error().text,
                            kPreferencesUnlistedReason));
        // The 0 makes setAppleStockAppsSize switch the Phone choice off, just as an empty measure
        // would.
        return 0;
    }
    double total = 0;
    for (const std::string& name : names.value()) {
        // A prefix test, not an exact one: "com.apple.mobilephone.plist" counts, and so does a
        // folder named "com.apple.mobilephone". The names come from the listing of the one folder,
        // so they are joined to its path before measuring.
        if (name.starts_with(kPhoneItemPrefix)) {
            total += countedSize(CydiaFileManager::getFileSizeAtPath(fnd::joinPath(kPreferencesFolder, name),
                                                                     std::nullopt));
        }
    }
    return total;
}

// Works for item types that offer isSelected() and size(); applications and folders are summed
// separately in backupTotalSize because they are weighed by totalSize().
template <class T> double selectedSizeOf(const std::vector<std::shared_ptr<T>>& items) {
    double total = 0;
    for (const auto& item : items) {
        if (item && item->isSelected()) total += countedSize(item->size());
    }
    return total;
}

// Keeps two cases apart in the store: no list leaves the value as constructed, while an empty list
// becomes an empty array. chosenAlbumNames relies on this, as its absent result means that all
// albums are chosen and its empty one that none is.
fnd::Value valueOfList(const std::optional<std::vector<std::string>>& list) {
    fnd::Value value;
    if (list) {
        value = fnd::Value::array();
        for (const std::string& entry : *list) value.append(entry);
    }
    return value;
}

// The names of the albums chosen for one kind; none when every album is chosen for it or there are none.
std::optional<std::vector<std::string>>
chosenAlbumNames(const std::vector<std::shared_ptr<BackupSessionAlbum>>& albums,
                 bool (BackupSessionAlbum::*isChosen)() const) {
    std::vector<std::string> names;
    // Stays true when there are no albums, which is why an empty list gives no value and not an
    // empty list of names. With albums A, B and C, choosing A and C gives those two names,
    // choosing all three gives no value, and choosing none gives an empty list.
    bool everyOneChosen = true;
    for (const auto& album : albums) {
        if (!album) continue;
        // The member pointer lets photos and videos share this walk: the caller passes
        // isPhotoSelected or isVideoSelected.
        if ((*album.*isChosen)()) {
            names.push_back(album->name());
        } else {
            everyOneChosen = false;
        }
    }
    if (everyOneChosen) return std::nullopt;
    return names;
}

// The folder type as a decimal number, used as the folder's key in the kept lists.
std::string folderIdentity(const ArchivableFolder& folder) { return fnd::format(kFolderTypeFormat, folder.folderType()); }

// The items of a folder are kept under the stem of their saved default, which the catalogue reads back.
std::string folderItemsList(const ArchivableFolder& folder) {
    // A folder without a default key falls back to its type, so type 3 gives "folder:3".
    // keepFolderChoicesForCatalogue cuts the prefix off again and builds the defaults key from the
    // rest.
    return kKeptFolderItemsPrefix + folder.defaultKey().value_or(folderIdentity(folder));
}

// Both states are recorded, not just the chosen items, so that putBackNamed can also clear an item
// that the reload has selected.
template <class T> void keepNamed(KeptSelection& kept, std::string_view list, const std::vector<std::shared_ptr<T>>& items) {
    for (const auto& item : items) {
        if (item) kept.keep(list, item->name(), item->isSelected());
    }
}

// Matches by name, because the reload may have built new objects. An item with no kept entry, such
// as one that has appeared since, keeps the state it has now.
template <class T> void putBackNamed(const KeptSelection& kept, std::string_view list,
                                     const std::vector<std::shared_ptr<T>>& items) {
    for (const auto& item : items) {
        if (!item) continue;
        if (const auto chosen = kept.chosen(list, item->name())) item->setSelected(*chosen);
    }
}

// Separate from keepNamed because sources are matched by metadataKey().
void keepSources(KeptSelection& kept, const std::vector<std::shared_ptr<RepositorySource>>& sources) {
    for (const auto& source : sources) {
        if (source) kept.keep(kKeptSources, source->metadataKey(), source->isSelected());
    }
}

void putBackSources(const KeptSelection& kept, const std::vector<std::shared_ptr<RepositorySource>>& sources) {
    for (const auto& source : sources) {
        if (!source) continue;
        if (const auto chosen = kept.chosen(kKeptSources, source->metadataKey())) source->setSelected(*chosen);
    }
}

// An application without a bundle identifier has nothing to be found by later and is not kept;
// putBackApplications passes it over by the same test.
void keepApplications(KeptSelection& kept, const std::vector<std::shared_ptr<Application>>& applications) {
    for (const auto& application : applications) {
        const auto identity = application ? application->bundleIdentifier() : std::nullopt;
        if (!identity) continue;
        kept.keep(kKeptApplications, *identity, application->isSelected());
        kept.keep(kKeptApplicationDocuments, *identity, application->hasDocumentsDir());
        kept.keep(kKeptApplicationLibraries, *identity, application->hasLibraryDir());
    }
}

// Brings back the choice first and its two data flags second, and leaves an application without a
// kept choice as it is.
void putBackApplications(const KeptSelection& kept, const std::vector<std::shared_ptr<Application>>& applications) {
    for (const auto& application : applications) {
        const auto identity = application ? application->bundleIdentifier() : std::nullopt;
        if (!identity) continue;
        const auto chosen = kept.chosen(kKeptApplications, *identity);
        if (!chosen) continue;
        // The documents and library flags are not put back for an application that was not chosen.
        if (!*chosen) {
            application->deselect();
            continue;
        }
        // The flags are set after select(), so the kept values have the last word whatever
        // select() does to them. A flag with no entry counts as included.
        application->select();
        application->setIncludeDocumentsData(kept.chosen(kKeptApplicationDocuments, *identity).value_or(true));
        application->setIncludeLibraryData(kept.chosen(kKeptApplicationLibraries, *identity).value_or(true));
    }
}

void keepStockApps(KeptSelection& kept, const StockAppChoices& choices) {
    // Uses the stem of the saved default as the key. Photos and Videos are left out here, as they
    // are chosen by album.
    for (StockAppKind kind : kBooleanDefaultKinds) kept.keep(kKeptStockApps, stockAppDefaultStem(kind), choices.has(kind));
}

// Changes the choices it is given in place; a kind without an entry keeps its present value.
void putBackStockApps(const KeptSelection& kept, StockAppChoices& choices) {
    for (StockAppKind kind : kBooleanDefaultKinds) {
        if (const auto chosen = kept.chosen(kKeptStockApps, stockAppDefaultStem(kind))) choices.setHas(kind, *chosen);
    }
}

// A folder whose content can be chosen is kept item by item, another as a whole by its type.
// putBackFolders must take the same branch to find the entries again.
void keepFolders(KeptSelection& kept, const std::vector<std::shared_ptr<ArchivableFolder>>& folders) {
    for (const auto& folder : folders) {
        if (!folder) continue;
        if (folder->canSelectContent()) {
            keepNamed(kept, folderItemsList(*folder), folder->contentItems());
        } else {
            kept.keep(kKeptFolders, folderIdentity(*folder), folder->isSelected());
        }
    }
}

// Applies the choices straight to the folder objects, which the restore session uses; backup mode
// goes through keepFolderChoicesForCatalogue instead.
void putBackFolders(const KeptSelection& kept, const std::vector<std::shared_ptr<ArchivableFolder>>& folders) {
    for (const auto& folder : folders) {
        if (!folder) continue;
        if (folder->canSelectContent()) {
            putBackNamed(kept, folderItemsList(*folder), folder->contentItems());
        } else if (const auto chosen = kept.chosen(kKeptFolders, folderIdentity(*folder))) {
            folder->setSelected(*chosen);
        }
    }
}

// One album name has an entry in both lists, so its photos and its videos are chosen
// independently.
void keepAlbums(KeptSelection& kept, const std::vector<std::shared_ptr<BackupSessionAlbum>>& albums) {
    for (const auto& album : albums) {
        if (!album) continue;
        kept.keep(kKeptPhotos, album->name(), album->isPhotoSelected());
        kept.keep(kKeptVideos, album->name(), album->isVideoSelected());
    }
}

// Each kind is looked up by itself, so a missing entry for one does not stop the other from being
// put back.
void putBackAlbums(const KeptSelection& kept, const std::vector<std::shared_ptr<BackupSessionAlbum>>& albums) {
    for (const auto& album : albums) {
        if (!album) continue;
        if (const auto chosen = kept.chosen(kKeptPhotos, album->name())) album->setPhotoSelected(*chosen);
        if (const auto chosen = kept.chosen(kKeptVideos, album->name())) album->setVideoSelected(*chosen);
    }
}

} // namespace

// ---- Stock-app data choices ----

void CydiaFileManager::setAppleStockAppsSize() {
    // Restore mode leaves all sizes and choices untouched.
    if (!fBackupMode) return;
    StockAppChoices& choices = stockAppChoices();
    for (const MeasuredKind& measured : kMeasuredKinds) {
        // A folder that cannot be listed holds nothing that could be backed up.
        const double size = measured.folder ? countedSize(getFileSizeAtPath(measured.folder, std::nullopt))
                                            : measuredPhoneDataSize();
        // The size is stored for unchosen kinds too, as appleStockAppsSize adds them up whatever
        // the choice. The next line can switch a choice off but never on: Notes chosen with a
        // measure of 0 is cleared, and Maps not chosen with 12 MiB stays unchosen.
        choices.setSize(measured.kind, size);
        choices.setHas(measured.kind, choices.has(measured.kind) && size > 0);
    }
}

int CydiaFileManager::countAppleStockApps() {
    int count = 0;
    // A choice is a bool, so each chosen kind adds 1.
    for (StockAppKind kind : kBooleanDefaultKinds) count += stockAppChoices().has(kind);
    if (const auto manager = photoVideoManager()) {
        // Photos and videos add at most 1 each, however many are selected: 300 photos and no
        // videos add 1.
        count += manager->selectedPhotoCount() != 0;
        count += manager->selectedVideoCount() != 0;
    }
    return count;
}

double CydiaFileManager::selectedAppleStockAppsSize() {
    // Has a side effect: the stored photo and video sizes are refreshed from the present selection
    // before the sum below reads them. Without a manager, the sizes stored earlier are used.
    if (const auto manager = photoVideoManager()) {
        setPhotosDataSize(manager->selectedPhotoSize());
        setVideosDataSize(manager->selectedVideoSize());
    }
    double total = 0;
    // Covers Photos and Videos as well, unlike the loops over kBooleanDefaultKinds. The cast needs
    // the enum's values to run from 0 to kStockAppKindCount - 1 without gaps.
    for (int i = 0; i < kStockAppKindCount; ++i) {
        const auto kind = static_cast<StockAppKind>(i);
        if (stockAppChoices().has(kind)) total += countedSize(stockAppChoices().size(kind));
    }
    return total;
}

// The size of all the data, chosen or not, whereas selectedAppleStockAppsSize adds up the chosen
// part. It stores nothing, and the figures for the eight folder kinds are those last set by
// setAppleStockAppsSize.
double CydiaFileManager::appleStockAppsSize() {
    double total = 0;
    for (StockAppKind kind : kBooleanDefaultKinds) total += countedSize(stockAppChoices().size(kind));
    if (const auto manager = photoVideoManager()) {
        total += countedSize(manager->totalPhotoSize()) + countedSize(manager->totalVideoSize());
    }
    return total;
}

double CydiaFileManager::backupTotalSize() {
    // Every figure logged below is the running total and not the size of the group by itself: 10
    // MiB of stock-app data and 5 MiB of applications are logged as 10 and then 15.
    double total = selectedAppleStockAppsSize();
    FND_LOG(fnd::format(kAppStockSizeFormat, total));

    for (const auto& application : currentApplications_.items()) {
        if (application && application->isSelected()) total += countedSize(application->totalSize());
    }
    FND_LOG(fnd::format(kAppsSizeFormat, total));

    total += selectedSizeOf(currentPreferencesFiles_.items());
    FND_LOG(fnd::format(kPrefsFilesSizeFormat, total));

    total += selectedSizeOf(currentSpringBoardData_.items());
    FND_LOG(fnd::format(kSpringBoardFilesSizeFormat, total));

    // A chosen folder goes out whole, whichever of its items are chosen.
    if (const auto catalogue = ArchivableFolder::folders()) {
        // Without a catalogue the folders add nothing, and the total is then that of the other
        // groups.
        for (const auto& folder : *catalogue) {
            if (folder && folder->isSelected()) total += countedSize(folder->totalSize());
        }
    }
    FND_LOG(fnd::format(kArchivableFolderSizeFormat, total));

    FND_LOG(fnd::format(kTotalSizeFormat, total));
    return total;
}

// ---- Selection counts ----

int32_t CydiaFileManager::countCurrentPackages() {
    return currentPackages_.withItems([](const List<CydiaFile>& packages) {
        int32_t count = 0;
        // A null package or one that fails either test adds 0. Selected packages that are not
        // top-level are left out, so five selected packages of which two are top-level count as 2.
        for (const auto& package : packages) count += package && package->isBackupSelected() && package->isTopLevel();
        return count;
    });
}

// The restore counterpart of countCurrentPackages: it walks oldPackages_ and asks for the restore
// choice, which a package holds separately from its backup choice.
int32_t CydiaFileManager::countRestorePackages() {
    return oldPackages_.withItems([](const List<CydiaFile>& packages) {
        int32_t count = 0;
        for (const auto& package : packages) count += package && package->isRestoreSelected() && package->isTopLevel();
        return count;
    });
}

// ---- Default selections ----

void CydiaFileManager::saveDefaultList(const std::optional<std::vector<std::string>>& list, const std::string& stem) {
    // The key depends on the mode, so backup and restore defaults do not overwrite each other. The
    // lists are loaded again after the store, in that order, so that the manager works with what
    // was just saved.
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(valueOfList(list),
                                                                defaultSelectionKey(stem, fBackupMode));
    loadDefaultLists();
}

// Like the three methods after it, this adds just the stem. An absent list and an empty one are
// both passed on and stay distinct in the store, as valueOfList explains.
void CydiaFileManager::saveDefaultApplications(const std::optional<std::vector<std::string>>& list) {
    saveDefaultList(list, kDefaultAppsStem);
}

void CydiaFileManager::saveDefaultPreferencesFiles(const std::optional<std::vector<std::string>>& list) {
    saveDefaultList(list, kDefaultPreferencesFilesStem);
}

void CydiaFileManager::saveDefaultSpringboardFiles(const std::optional<std::vector<std::string>>& list) {
    saveDefaultList(list, kDefaultSpringboardFilesStem);
}

void CydiaFileManager::saveDefaultSources(const std::optional<std::vector<std::string>>& list) {
    saveDefaultList(list, kDefaultSourcesStem);
}

void CydiaFileManager::saveDefaultAppleAppsOptions() {
    // Read once, so the source of the choices and the keys they are stored under agree even if the
    // mode changes meanwhile.
    const bool forBackup = fBackupMode;
    std::shared_ptr<StockAppDataReceiver> choices;
    std::shared_ptr<PhotoVideoReceiver> albumSource;
    List<BackupSessionAlbum> albums;
    if (forBackup) {
        // The manager and the session are both used as StockAppDataReceiver, so the code below
        // does not care about the mode. shared_from_this() needs a manager that is owned by a
        // shared_ptr and throws otherwise.
        choices = shared_from_this();
        albumSource = photoVideoManager();
        if (albumSource) albums = albumSource->albums();
    } else {
        // Returning without a session happens before anything is stored, so the saved restore
        // defaults stay as they were.
        const std::shared_ptr<BackupSession> session = currentBackupSession();
        if (!session) {
            FND_LOG(kNoSessionForDefaultsMessage);
            return;
        }
        choices = session;
        albumSource = session;
        albums = session->photoVideoAlbums();
    }

    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // These eight choices are saved in any case, even when the albums are not ready and the method
    // returns below.
    for (StockAppKind kind : kBooleanDefaultKinds) {
        supervisor.lowLevelStorePreferencesData(fnd::Value(choices->stockAppChoices().has(kind)),
                                                defaultSelectionKey(stockAppDefaultStem(kind), forBackup));
    }

    // Albums still being measured may not be listed whole yet: the saved album choices stay as they are.
    if (!albumSource || !albumSource->isAllAcccounted()) return;
    // Photos and Videos are saved as lists of album names, where no value means that every album
    // is chosen or that there are none.
    supervisor.lowLevelStorePreferencesData(
        valueOfList(chosenAlbumNames(albums, &BackupSessionAlbum::isPhotoSelected)),
        defaultSelectionKey(stockAppDefaultStem(StockAppKind::Photos), forBackup));
    supervisor.lowLevelStorePreferencesData(
        valueOfList(chosenAlbumNames(albums, &BackupSessionAlbum::isVideoSelected)),
        defaultSelectionKey(stockAppDefaultStem(StockAppKind::Videos), forBackup));
}

// ---- Unsaved selection kept across a reload ----

void CydiaFileManager::keepSelectionAcrossNextReload() {
    // Just raises a flag under the lock; no choice is read at this point.
    std::lock_guard held(stateLock_);
    keepSelectionAtReset_ = true;
}

// Records the choices by names and keys rather than by pointers, so they can be matched to the
// objects that exist after a reload. It notes the mode too, and for restore mode the session's
// date, which putBackKeptSelection uses to tell whether the choices still apply.
KeptSelection CydiaFileManager::selectionOfMode() {
    KeptSelection kept;
    kept.forBackup = fBackupMode;
    if (kept.forBackup) {
        // Packages have separate backup and restore choices, so the two halves of this method ask
        // different getters, and the setters in putBackKeptSelection must match them.
        for (const auto& package : currentPackages_.items()) {
            if (package) kept.keep(kKeptPackages, package->packageName(), package->isBackupSelected());
        }
        keepSources(kept, currentUserRepoSources_.items());
        keepApplications(kept, currentApplications_.items());
        keepNamed(kept, kKeptPreferences, currentPreferencesFiles_.items());
        keepNamed(kept, kKeptSpringboard, currentSpringBoardData_.items());
        keepStockApps(kept, stockAppChoices());
        if (const auto catalogue = ArchivableFolder::folders()) keepFolders(kept, *catalogue);
        return kept;
    }
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    // The result then holds the mode alone, with no session date and no lists.
    if (!session) return kept;
    // The date identifies the session and is later compared for exact equality.
    kept.sessionDate = session->sessionDate().timeIntervalSinceReferenceDate();
    for (const auto& package : oldPackages_.items()) {
        if (package) kept.keep(kKeptPackages, package->packageName(), package->isRestoreSelected());
    }
    keepSources(kept, session->repositorySources());
    keepApplications(kept, session->applications());
    keepNamed(kept, kKeptPreferences, session->preferencesFileObjects());
    keepNamed(kept, kKeptSpringboard, session->springboardDataObjects());
    keepStockApps(kept, session->stockAppChoices());
    // The session's own folders are used here, not the catalogue that backup mode reads.
    keepFolders(kept, session->archivableFolders());
    keepAlbums(kept, session->photoVideoAlbums());
    return kept;
}

void CydiaFileManager::putBackKeptSelection() {
    std::optional<KeptSelection> kept;
    {
        std::lock_guard held(stateLock_);
        // Taken out and cleared in one step under the lock, so a kept selection is used at most
        // once. The lock is released before the choices are applied, because
        // keepFolderChoicesForCatalogue takes stateLock_ again on this path.
        kept = std::exchange(keptSelection_, std::nullopt);
    }
    if (!kept) return;
    // The selection has already been taken out, so one made in the other mode is dropped for good
    // and not held for later.
    if (kept->forBackup != fBackupMode) return;
    if (kept->forBackup) {
        // A package the reload has added has no entry and keeps the state the reload gave it.
        for (const auto& package : currentPackages_.items()) {
            if (!package) continue;
            if (const auto chosen = kept->chosen(kKeptPackages, package->packageName()))
                package->setBackupSelected(*chosen);
        }
        putBackSources(*kept, currentUserRepoSources_.items());
        putBackApplications(*kept, currentApplications_.items());
        putBackNamed(*kept, kKeptPreferences, currentPreferencesFiles_.items());
        putBackNamed(*kept, kKeptSpringboard, currentSpringBoardData_.items());
        putBackStockApps(*kept, stockAppChoices());
        // The free-space gate weighs the largest chosen application.
        std::shared_ptr<Application> largest;
        // Has to follow putBackApplications, which settles what is chosen and which data is
        // included. The comparison is strict, so among equals the first stays: sizes 40, 90 and 90
        // give the first 90.
        for (const auto& application : currentApplications_.items()) {
            if (application && application->isSelected() && (!largest || application->totalSize() > largest->totalSize()))
                largest = application;
        }
        // A null pointer is passed when no application is chosen, which replaces the earlier one.
        setLargestApplication(largest);
        // Folders go through the catalogue's defaults here, while the restore half below sets them
        // directly with putBackFolders.
        keepFolderChoicesForCatalogue(*kept);
        FND_LOG(kSelectionPutBackMessage);
        return;
    }
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    // Choices made for one session are not applied to another, even where names match. A missing
    // session has the same outcome.
    if (!session || kept->sessionDate != session->sessionDate().timeIntervalSinceReferenceDate()) {
        FND_LOG(kSelectionDroppedMessage);
        return;
    }
    for (const auto& package : oldPackages_.items()) {
        if (!package) continue;
        if (const auto chosen = kept->chosen(kKeptPackages, package->packageName())) package->setRestoreSelected(*chosen);
    }
    putBackSources(*kept, session->repositorySources());
    putBackApplications(*kept, session->applications());
    putBackNamed(*kept, kKeptPreferences, session->preferencesFileObjects());
    putBackNamed(*kept, kKeptSpringboard, session->springboardDataObjects());
    putBackStockApps(*kept, session->stockAppChoices());
    putBackFolders(*kept, session->archivableFolders());
    putBackAlbums(*kept, session->photoVideoAlbums());
    FND_LOG(kSelectionPutBackMessage);
}

void CydiaFileManager::keepFolderChoicesForCatalogue(const KeptSelection& kept) {
    // The catalogue applies its defaults to every folder it builds: the kept choices stand in for the saved ones
    // of this mode, folder by folder type and item by name.
    std::map<std::string, std::vector<std::string>, std::less<>> lists;
    // Folders chosen as a whole go under the one defaults key of backup mode, as a list of folder
    // types in decimal.
    if (auto folders = kept.chosenOf(kKeptFolders)) lists[ArchivableFolder::kBackupDefaultsKey] = std::move(*folders);
    for (const auto& [list, items] : kept.lists) {
        // Passes over the lists of packages, sources and the rest, which share the same map.
        if (!list.starts_with(kKeptFolderItemsPrefix)) continue;
        const std::string_view stem = std::string_view(list).substr(std::string_view(kKeptFolderItemsPrefix).size());
        // The stem is what folderItemsList put after the prefix: "folder:docs" leads to the key
        // for "docs". The true asks for the backup key, which fits because this method is called
        // for backup mode alone.
        if (auto chosen = kept.chosenOf(list)) lists[defaultSelectionKey(stem, true)] = std::move(*chosen);
    }
    // The lists are moved into the function, so it can be called after `kept` is gone. A key found
    // in the map wins even if its list is empty; any other key gets the saved default.
    ArchivableFolder::resetDefaultLists([lists = std::move(lists)](const std::string& key) {
        const auto found = lists.find(key);
        return found != lists.end() ? std::optional(found->second) : savedDefaultList(key);
    });
    // The flag is raised after the lookup has been installed, so code that sees it under the lock
    // finds the kept choices already in place.
    std::lock_guard held(stateLock_);
    folderDefaultsKept_ = true;
}

} // namespace tessaly
