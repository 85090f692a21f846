// CydiaFileManager: the inventory load (packages, repositories, the newest session) and the rebuild of the lists
// derived from it, ending in "DATA_LOADED"; the two resets.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/DefaultSelections.h"
#include "model/PackageSection.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include "core/Alerts.h"
#include "core/Mirrors.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/text/TextPieces.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/Queue.h"
#include "model/FileMeasure.h"
#include "contracts/StorageHelperProtocol.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

namespace tessaly {

namespace {

constexpr char kLoadingPackagesMessage[] = "Loading packages...";
constexpr char kUsingStorageFormat[] = "Using %@...";
constexpr char kIgnoringCorruptedFormat[] = "Ignoring corrupted data <%@>...";
constexpr char kPackagesLoadedMessage[] = "Packages loaded/reloaded!";
constexpr char kResettingOldDataMessage[] = "Resetting old data...";
constexpr char kCouldNotReadFormat[] = "Couldn't read <%@>!";
constexpr char kUnableToLoadFormat[] = "Unable to load description from <%@>";
constexpr char kPiecesFormat[] = "%lu package lines";
constexpr char kOldPackagesFormat[] = "%lu packages in the current session";
constexpr char kCouldNotReadReposFormat[] = "Couldn't read current user repos @ <%@>!";

constexpr char kSHSHToolPackage[] = "com.corvane.ishshit";
constexpr char kPackageListFileName[] = "cydiaApps.txt";
constexpr char kPhonePlatformPrefix[] = "iPhone";

constexpr char kLoadingRecentBackupKey[] = "LOADING_RECENT_BACKUP";
constexpr char kProcessingRecentBackupKey[] = "PROCESSING_RECENT_BACKUP";
constexpr char kNoPreviousBackupKey[] = "NO_PREVIOUS_BACKUP";
constexpr char kCalculatingAppsSizeKey[] = "CALCULATING_APPS_SIZE";
constexpr char kLoadingRepoSourcesKey[] = "LOADING_REPO_SOURCES";
constexpr char kWarningKey[] = "WARNING";
constexpr char kCydiaCorruptedKey[] = "CYDIA_CORRUPTED";

// The kinds whose backup default the load reads. Photos and Videos are the photo manager's; Phone counts only on
// an iPhone.
constexpr StockAppKind kScannedKinds[] = {StockAppKind::Calendar, StockAppKind::Chat, StockAppKind::Contacts,
                                          StockAppKind::Health,   StockAppKind::Maps, StockAppKind::Notes,
                                          StockAppKind::Safari};

void hideStorageProgress() {
    if (const auto engine = Supervisor::sharedSupervisor().currentStorageEngine()) engine->hideProgress();
}

// A kind is chosen by default unless its saved default says no.
bool isChosenByDefault(StockAppKind kind) {
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string key = defaultSelectionKey(stockAppDefaultStem(kind), true);
    return !supervisor.lowLevelKeyExists(key) || supervisor.lowLevelGetBooleanPreferencesDataForKey(key);
}

std::string_view sectionKeyOf(const CydiaFile& package) {
    return package.sectionName().empty() ? std::string_view(PackageSection::kNoSectionName) : package.sectionName();
}

// Groups the top-level packages of a list, sorted by name, into sections (the package list's lock, then the
// sections' lock): each section's packages come in list order, and so sorted, and the sections are sorted by name.
void addToSections(const ManagedList<CydiaFile>& packages, ManagedList<PackageSection>& sections) {
    auto packagesHeld = packages.lock();
    auto sectionsHeld = sections.lock();
    // The section of each name, looked up in the list once: thousands of packages share a handful of sections.
    // The names are views into the sections, which the list keeps.
    std::unordered_map<std::string_view, std::shared_ptr<PackageSection>> byName;
    // Sections that held packages before: theirs and the new ones are sorted together at the end.
    std::vector<std::shared_ptr<PackageSection>> extended;
    packages.withItems([&](const CydiaFileManager::List<CydiaFile>& items) {
        for (const auto& package : items) {
            if (!package->isTopLevel()) continue;
            const std::string_view name = sectionKeyOf(*package);
            auto known = byName.find(name);
            if (known == byName.end()) {
                auto section = CydiaFileManager::packageSection(sections, std::string(name));
                if (section) {
                    extended.push_back(section);
                } else {
                    section = std::make_shared<PackageSection>(std::string(name));
                    sections.append(section);
                }
                known = byName.emplace(section->name(), std::move(section)).first;
            }
            known->second->addPackage(package);
        }
    });
    for (const auto& section : extended) {
        PackageSection::Packages merged = section->packages();
        CydiaFile::sortByName(merged);
        section->setPackages(std::move(merged));
    }
    // Every section is sorted once here, not while the sections are ordered (which reached only some of them).
    for (const auto& [name, section] : byName) section->setFPkgSorted(true);
    sections.sortByCompare();
}

// Whether an inventory line is that of `packageId` with a name: what a query of the package's name would answer.
bool namesPackage(std::string_view line, std::string_view packageId) {
    const size_t nameEnd = line.find('\t');
    if (nameEnd == std::string_view::npos) return false;
    const size_t idEnd = line.find('\t', nameEnd + 1);
    if (line.substr(nameEnd + 1, idEnd == std::string_view::npos ? idEnd : idEnd - nameEnd - 1) != packageId)
        return false;
    return !fnd::trimmedView(line.substr(0, nameEnd)).empty();
}

void sortByName(ManagedList<CydiaFile>& packages) {
    packages.withItems([](CydiaFileManager::List<CydiaFile>& items) { CydiaFile::sortByName(items); });
}

} // namespace

void CydiaFileManager::loadPackages() {
    FND_LOG(kLoadingPackagesMessage);
    // The query takes most of the load's time waiting for dpkg: the previous lists are let go and the newest
    // session is fetched meanwhile. The package list answers from the same database; a query of its own would read
    // all of it once more.
    std::optional<InventoryQuery> listing;
    if (fAutoScanPkgEnabled) listing = startInventoryQuery();
    resetAllData();
    fInitialState_ = true;
    if (!listing) {
        iShShItPresent_ =
            CydiaFile::getNameWithPackageName(std::string(kSHSHToolPackage), packageQueryShell()).has_value();
    }
    loadStockAppDefaults();

    if (fAutoScanPkgEnabled) {
        Supervisor& supervisor = Supervisor::sharedSupervisor();
        FND_LOG(fnd::format(kUsingStorageFormat, supervisor.storageEngineName()));
        if (supervisor.isCloudStorage()) {
            showProgressTextOfKey(kLoadingRecentBackupKey);
            const std::shared_ptr<DecodedSessionHistory> newest = newestStoredSession();
            readCurrentBackupPackages(*listing);
            hideStorageProgress();
            showProgressTextOfKey(kProcessingRecentBackupKey);
            processBackupData(newest, true);
            // A history file holding a whole history can end the merge with the all-history notice instead; the
            // load still ends with its lists built and "DATA_LOADED".
            if (fInitialState_) {
                buildOldRepositorySources();
                processLoadedPackages();
                fInitialState_ = false;
            }
            return;
        }
        readCurrentBackupPackages(*listing);
        buildPreviousBackupPackages();
    }
    processLoadedPackages();
}

void CydiaFileManager::loadStockAppDefaults() {
    StockAppChoices& choices = stockAppChoices();
    for (int i = 0; i < kStockAppKindCount; ++i) choices.setHas(static_cast<StockAppKind>(i), false);
    if (!fAutoScanStockAppsEnabled) return;
    for (StockAppKind kind : kScannedKinds) choices.setHas(kind, isChosenByDefault(kind));
    const bool onPhone = Supervisor::sharedSupervisor().devicePlatform().starts_with(kPhonePlatformPrefix);
    choices.setHas(StockAppKind::Phone, onPhone && isChosenByDefault(StockAppKind::Phone));
}

std::shared_ptr<DecodedSessionHistory> CydiaFileManager::newestStoredSession() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const auto engine = supervisor.currentStorageEngine();
    if (!engine) return nullptr;
    // Each failed file leaves the list shorter; never more tries than the first listing held files.
    std::optional<size_t> triesLeft;
    while (true) {
        engine->setSuccessSelector({}, {}, {});
        engine->loadMostRecentBackupSession();
        const auto files = engine->existingFiles();
        if (!files || files->empty()) return nullptr;
        if (!triesLeft) triesLeft = files->size();
        const std::string newest = files->back();
        // The name comes from the storage's listing: it becomes a path only as one plain component.
        if (dev::isPlainPathComponent(newest)) {
            auto data = std::dynamic_pointer_cast<DecodedSessionHistory>(
                retrieveBackupDataFromPath(supervisor.temporaryDirectory() + "/" + newest));
            if (data) return data;
        }
        FND_LOG(fnd::format(kIgnoringCorruptedFormat, newest));
        engine->removeLastExistingFile();
        if (--*triesLeft == 0) return nullptr;
    }
}

void CydiaFileManager::processLoadedPackages() {
    auto held = lock();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::shared_ptr<BackupSession> session = currentBackupSession();

    if (fAutoScanPkgEnabled && fInitialState_) {
        const bool sessionWithoutPackages = session && session->nbPackages() < 1;
        if (!sessionWithoutPackages && (!session || !session->hasRawData())) {
            const std::string problem = fnd::localizedString(kNoPreviousBackupKey);
            if (fAutobackupRequested) {
                setErrorMsg(std::nullopt);
                FND_LOG(problem);
            } else {
                setErrorMsg(problem);
            }
        }
    }

    if (fAutoScanAppStoreAppsEnabled && supervisor.isCloudStorage()) {
        buildApplicationsSelection();
    } else {
        currentApplications_.clear();
    }

    processRawCydiaFileData();
    if (session) {
        for (const auto& application : session->applications()) {
            if (application->isInstalled()) application->selectIfRestoreDefault();
        }
    }
    // Sorted first: the sections take the packages in list order.
    sortByName(oldPackages_);
    sortByName(currentPackages_);
    buildPackageSections();
    if (fAutoScanPkgEnabled && fInitialState_) {
        buildPreferencesData();
        buildSpringboardData();
    }
    backupSessions_.sortByCompare();

    if (fAutoScanStockAppsEnabled && supervisor.isCloudStorage()) {
        showProgressTextOfKey(kCalculatingAppsSizeKey);
        setAppleStockAppsSize();
    }
    hideStorageProgress();
    fnd::NotificationCenter::shared().post(kDataLoadedNotification);
    FND_LOG(kPackagesLoadedMessage);
}

void CydiaFileManager::buildApplicationsSelection() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    auto held = currentApplications_.lock();
    buildListOfApplications();
    // The build recorded the largest of all applications; the free-space gate must judge the largest chosen one.
    setLargestApplication(nullptr);
    std::shared_ptr<Application> largest;
    for (const auto& application : currentApplications_.items()) {
        application->selectIfBackupDefault();
        if (!application->isSelected()) continue;
        if (!supervisor.isFileWithinUploadLimit(application->totalBytes() / SelectableItem::kBytesPerMiB, false,
                                                std::nullopt)) {
            application->deselect();
            continue;
        }
        if (!largest || application->totalSize() > largest->totalSize()) largest = application;
    }
    if (!largest) return;
    setLargestApplication(largest);
    if (!supervisor.hasValidFreeSpace()) largest->deselect();
}

void CydiaFileManager::buildCurrentBackupPackages() {
    InventoryQuery query = startInventoryQuery();
    readCurrentBackupPackages(query);
}

CydiaFileManager::InventoryQuery CydiaFileManager::startInventoryQuery() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    InventoryQuery query{supervisor.temporaryDirectory() + "/" + kPackageListFileName, {}};
    auto finished = std::make_shared<std::promise<void>>();
    query.done = finished->get_future();
    fnd::globalQueue().async([command = fnd::format(CydiaFile::kInventoryCommandFormat, dev::shellQuote(query.output)),
                              finished] {
        try {
            Supervisor::sharedSupervisor().systemExecute(command);
            finished->set_value();
        } catch (...) {
            finished->set_exception(std::current_exception());
        }
    });
    return query;
}

void CydiaFileManager::readCurrentBackupPackages(InventoryQuery& query) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    iShShItPresent_ = false;
    query.done.get();
    const std::string& output = query.output;
    if (!isFileAtPath(output)) {
        FND_LOG(fnd::format(kCouldNotReadFormat, output));
        return;
    }
    const std::optional<std::string> text = readFileWithoutFollowingLinks(output);
    supervisor.deleteFileAtPath(output);
    if (!text) {
        FND_LOG(fnd::format(kUnableToLoadFormat, output));
        showAlert(fnd::localizedString(kWarningKey), fnd::localizedString(kCydiaCorruptedKey));
        return;
    }
    const std::vector<std::string_view> pieces = fnd::splitViews(*text, '\n');
    FND_LOG(fnd::format(kPiecesFormat, pieces.size()));
    reservePackageTable(pieces.size());
    for (const std::string_view piece : pieces) {
        if (namesPackage(piece, kSHSHToolPackage)) iShShItPresent_ = true;
        auto package = createCydiaFileFrom(piece);
        if (!package) continue;
        package->setBackupSelected(true);
        currentPackages_.append(std::move(package));
    }
    buildCurrentRepositorySources();
}

void CydiaFileManager::buildCurrentRepositorySources() {
    auto sources = RepositorySource::userSourcesFromSettingsFile();
    if (!sources) {
        FND_LOG(fnd::format(kCouldNotReadReposFormat, RepositorySource::kPackageManagerSettingsPath));
        currentUserRepoSources_.replace({});
        return;
    }
    auto held = currentUserRepoSources_.lock();
    for (auto& source : *sources) currentUserRepoSources_.append(std::move(source));
}

std::shared_ptr<CydiaFile> CydiaFileManager::createCydiaFileFrom(std::string_view line) {
    // A package already read (an installed one that the session lists too) is found by its key, not read again.
    thread_local std::string key;
    if (!CydiaFile::identityKeyOfLine(line, key)) return nullptr;
    return allPackages_.withItems([&](List<CydiaFile>& table) {
        const size_t hash = PackageIdentityIndex::hashOf(key);
        const auto keyAt = [&table](uint32_t position) { return table[position]->identityKey(); };
        if (const auto known = packagesByIdentity_.find(key, hash, keyAt)) return table[*known];
        auto package = std::make_shared<CydiaFile>(line);
        packagesByIdentity_.insert(hash, static_cast<uint32_t>(table.size()));
        table.push_back(package);
        return package;
    });
}

void CydiaFileManager::reservePackageTable(size_t moreLines) {
    allPackages_.withItems([&](List<CydiaFile>& table) {
        table.reserve(table.size() + moreLines);
        packagesByIdentity_.reserve(packagesByIdentity_.size() + moreLines);
    });
}

std::shared_ptr<PackageSection> CydiaFileManager::packageSection(const ManagedList<PackageSection>& sections,
                                                                 const std::string& name) {
    return sections.withItems([&](const List<PackageSection>& items) -> std::shared_ptr<PackageSection> {
        for (const auto& section : items) {
            if (section->name() == name) return section;
        }
        return nullptr;
    });
}

void CydiaFileManager::buildPackageSections() {
    if (currentPackageSections_.empty()) addToSections(currentPackages_, currentPackageSections_);
    addToSections(oldPackages_, oldPackageSections_);
}

void CydiaFileManager::processRawCydiaFileData() {
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    // Lock order: currentPackages, then oldPackages (then the package table inside createCydiaFileFrom).
    auto currentHeld = currentPackages_.lock();
    auto oldHeld = oldPackages_.lock();
    oldPackages_.clear();
    if (!session) return;
    // Views of the installed packages' keys, which the held list keeps alive, sorted by hash for a binary search.
    std::vector<IdentityKey> installedIdentities;
    currentPackages_.withItems([&installedIdentities](const List<CydiaFile>& items) {
        installedIdentities.reserve(items.size());
        for (const auto& installed : items) installedIdentities.emplace_back(installed->identityKey());
    });
    std::sort(installedIdentities.begin(), installedIdentities.end(), IdentityKey::byHash);
    List<CydiaFile> sessionPackages;
    const std::optional<std::string> rawData = session->rawData();
    const std::vector<std::string_view> lines = fnd::splitViews(rawData ? std::string_view(*rawData) : "", '\n');
    reservePackageTable(lines.size());
    sessionPackages.reserve(lines.size());
    for (const std::string_view line : lines) {
        auto package = createCydiaFileFrom(line);
        if (!package) continue;
        const bool installed = std::binary_search(installedIdentities.begin(), installedIdentities.end(),
                                                  IdentityKey{package->identityKey()}, IdentityKey::byHash);
        package->setRestoreSelected(!installed);
        sessionPackages.push_back(std::move(package));
    }
    oldPackages_.replace(std::move(sessionPackages));
    session->setNbPackages(static_cast<int64_t>(oldPackages_.size()));
    FND_LOG(fnd::format(kOldPackagesFormat, oldPackages_.size()));
}

void CydiaFileManager::buildOldRepositorySources() {
    showProgressTextOfKey(kLoadingRepoSourcesKey);
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    if (!session) return;
    auto sources = session->repositorySources();
    std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
    session->setRepositorySources(sources);
    auto held = currentUserRepoSources_.lock();
    const auto onDevice = currentUserRepoSources_.items();
    for (const auto& source : sources) {
        const bool present = std::any_of(onDevice.begin(), onDevice.end(),
                                         [&](const auto& installed) { return installed->isEqual(*source); });
        source->setSelected(!present);
    }
}

void CydiaFileManager::resetAllData() {
    currentPackages_.clear();
    allPackages_.withItems([&](List<CydiaFile>& table) {
        table.clear();
        packagesByIdentity_.clear();
    });
    currentApplications_.clear();
    currentUserRepoSources_.clear();
    currentPackageSections_.clear();
    currentPreferencesFiles_.clear();
    currentSpringBoardData_.clear();
    backupSessions_.clear();
    fUndecodableNote_ = false;
    resetOldData();
    setCurrentBackupSession(nullptr);
}

void CydiaFileManager::resetOldData() {
    FND_LOG(kResettingOldDataMessage);
    oldPackages_.clear();
    oldPackageSections_.clear();
}

} // namespace tessaly
