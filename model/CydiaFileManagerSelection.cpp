// CydiaFileManager: the stock-app data choices of backup mode measured on the device, the counts and totals of a
// selection, and the default selections the screens save.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/ArchivableFolder.h"
#include "model/BackupSessionAlbum.h"
#include "model/DefaultSelections.h"
#include "model/FileMeasure.h"
#include "model/PreferenceFile.h"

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
constexpr char kPreferencesUnlistedFormat[] = "Couldn't get size of <%@>. Error: %@. %@";
constexpr char kPreferencesUnlistedReason[] = "The phone data cannot be measured";
constexpr char kNoSessionForDefaultsMessage[] = "No current session: no restore defaults to save";

constexpr char kPreferencesFolder[] = "/var/mobile/Library/Preferences";
constexpr char kPhoneItemPrefix[] = "com.apple.mobilephone";

// The kinds measured on the device, in measuring order, each with its folder; Phone is the items of the
// preferences folder named after the phone application.
struct MeasuredKind {
    StockAppKind kind;
    const char* folder;
};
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
        return 0;
    }
    double total = 0;
    for (const std::string& name : names.value()) {
        if (name.starts_with(kPhoneItemPrefix)) {
            total += countedSize(CydiaFileManager::getFileSizeAtPath(fnd::joinPath(kPreferencesFolder, name),
                                                                     std::nullopt));
        }
    }
    return total;
}

template <class T> double selectedSizeOf(const std::vector<std::shared_ptr<T>>& items) {
    double total = 0;
    for (const auto& item : items) {
        if (item && item->isSelected()) total += countedSize(item->size());
    }
    return total;
}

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
    bool everyOneChosen = true;
    for (const auto& album : albums) {
        if (!album) continue;
        if ((*album.*isChosen)()) {
            names.push_back(album->name());
        } else {
            everyOneChosen = false;
        }
    }
    if (everyOneChosen) return std::nullopt;
    return names;
}

} // namespace

// ---- Stock-app data choices ----

void CydiaFileManager::setAppleStockAppsSize() {
    if (!fBackupMode) return;
    StockAppChoices& choices = stockAppChoices();
    for (const MeasuredKind& measured : kMeasuredKinds) {
        // A folder that cannot be listed holds nothing that could be backed up.
        const double size = measured.folder ? countedSize(getFileSizeAtPath(measured.folder, std::nullopt))
                                            : measuredPhoneDataSize();
        choices.setSize(measured.kind, size);
        choices.setHas(measured.kind, choices.has(measured.kind) && size > 0);
    }
}

int CydiaFileManager::countAppleStockApps() {
    int count = 0;
    for (StockAppKind kind : kBooleanDefaultKinds) count += stockAppChoices().has(kind);
    if (const auto manager = photoVideoManager()) {
        count += manager->selectedPhotoCount() != 0;
        count += manager->selectedVideoCount() != 0;
    }
    return count;
}

double CydiaFileManager::selectedAppleStockAppsSize() {
    if (const auto manager = photoVideoManager()) {
        setPhotosDataSize(manager->selectedPhotoSize());
        setVideosDataSize(manager->selectedVideoSize());
    }
    double total = 0;
    for (int i = 0; i < kStockAppKindCount; ++i) {
        const auto kind = static_cast<StockAppKind>(i);
        if (stockAppChoices().has(kind)) total += countedSize(stockAppChoices().size(kind));
    }
    return total;
}

double CydiaFileManager::appleStockAppsSize() {
    double total = 0;
    for (StockAppKind kind : kBooleanDefaultKinds) total += countedSize(stockAppChoices().size(kind));
    if (const auto manager = photoVideoManager()) {
        total += countedSize(manager->totalPhotoSize()) + countedSize(manager->totalVideoSize());
    }
    return total;
}

double CydiaFileManager::backupTotalSize() {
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
        for (const auto& package : packages) count += package && package->isBackupSelected() && package->isTopLevel();
        return count;
    });
}

int32_t CydiaFileManager::countRestorePackages() {
    return oldPackages_.withItems([](const List<CydiaFile>& packages) {
        int32_t count = 0;
        for (const auto& package : packages) count += package && package->isRestoreSelected() && package->isTopLevel();
        return count;
    });
}

// ---- Default selections ----

void CydiaFileManager::saveDefaultList(const std::optional<std::vector<std::string>>& list, const std::string& stem) {
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(valueOfList(list),
                                                                defaultSelectionKey(stem, fBackupMode));
    loadDefaultLists();
}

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
    const bool forBackup = fBackupMode;
    std::shared_ptr<StockAppDataReceiver> choices;
    std::shared_ptr<PhotoVideoReceiver> albumSource;
    List<BackupSessionAlbum> albums;
    if (forBackup) {
        choices = shared_from_this();
        albumSource = photoVideoManager();
        if (albumSource) albums = albumSource->albums();
    } else {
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
    for (StockAppKind kind : kBooleanDefaultKinds) {
        supervisor.lowLevelStorePreferencesData(fnd::Value(choices->stockAppChoices().has(kind)),
                                                defaultSelectionKey(stockAppDefaultStem(kind), forBackup));
    }

    // Albums still being measured may not be listed whole yet: the saved album choices stay as they are.
    if (!albumSource || !albumSource->isAllAcccounted()) return;
    supervisor.lowLevelStorePreferencesData(
        valueOfList(chosenAlbumNames(albums, &BackupSessionAlbum::isPhotoSelected)),
        defaultSelectionKey(stockAppDefaultStem(StockAppKind::Photos), forBackup));
    supervisor.lowLevelStorePreferencesData(
        valueOfList(chosenAlbumNames(albums, &BackupSessionAlbum::isVideoSelected)),
        defaultSelectionKey(stockAppDefaultStem(StockAppKind::Videos), forBackup));
}

} // namespace tessaly
