// CydiaFileManager: the inventory load (packages, repositories, the newest session) and the rebuild of the lists
// derived from it, ending in "DATA_LOADED"; the two resets.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/ArchivableFolder.h"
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
#include <functional>
#include <future>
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
constexpr char kSelectionKeptFormat[] = "Unsaved selection kept across the reload (%lu lists)";
constexpr char kCouldNotReadReposFormat[] = "Couldn't read current user repos @ <%@>!";

constexpr char kSHSHToolPackage[] = "com.corvane.ishshit";
constexpr char kPackageListFileName[] = "cydiaApps.txt";
constexpr char kPhonePlatformPrefix[] = "iPhone";

constexpr char kLoadingRecentBackupKey[] = "LOADING_RECENT_BACKUP";
constexpr char kProcessingRecentBackupKey[] = "PROCESSING_RECENT_BACKUP";
constexpr char kNoPreviousBackupKey[] = "NO_PREVIOUS_BACKUP";
constexpr char kStorageNotReadKey[] = "STORAGE_NOT_READ";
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

// Sorts a package list by name and groups its top-level packages into sections: each section's packages come in
// list order, and so sorted, and the sections are sorted by name.
void sortIntoSections(CydiaFileManager::List<CydiaFile>& packages, CydiaFileManager::List<PackageSection>& sections) {
    CydiaFile::sortByName(packages);
    // The section of each name, looked up once: thousands of packages share a handful of sections. The names are
    // views into the sections.
    struct Group {
        std::shared_ptr<PackageSection> section;
        PackageSection::Packages packages;
        bool existed = false;
    };
    std::unordered_map<std::string_view, Group> groups;
    for (const auto& package : packages) {
        if (!package->isTopLevel()) continue;
        const std::string_view name = sectionKeyOf(*package);
        auto known = groups.find(name);
        if (known == groups.end()) {
            auto existing = CydiaFileManager::packageSection(sections, name);
            const bool existed = existing != nullptr;
            Group group{existed ? std::move(existing) : std::make_shared<PackageSection>(std::string(name)), {}, existed};
            if (!existed) sections.push_back(group.section);
            const std::string_view key = group.section->name();
            known = groups.emplace(key, std::move(group)).first;
        }
        known->second.packages.push_back(package);
    }
    for (auto& [name, group] : groups) {
        // A section that held packages before gets its own and the new ones sorted together.
        if (group.existed) {
            PackageSection::Packages merged = group.section->packages();
            merged.insert(merged.end(), group.packages.begin(), group.packages.end());
            CydiaFile::sortByName(merged);
            group.packages = std::move(merged);
        }
        group.section->setPackages(std::move(group.packages));
        // Sorted once here, not while the sections are ordered (which would reach only some of them).
        group.section->setFPkgSorted(true);
    }
    sortByCompare(sections);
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

// Below this many packages or lines the work stays on the calling thread: for a thousand packages, handing it to
// other threads costs more than it saves.
constexpr size_t kSideBySidePackages = 4096;

// Runs body(0) ... body(iterations - 1) for work on `packages` packages or lines, side by side when there are many.
template <class Body> void runSideBySide(size_t iterations, size_t packages, const Body& body) {
    if (packages < kSideBySidePackages) {
        for (size_t i = 0; i < iterations; ++i) body(i);
    } else {
        fnd::concurrentPerform(iterations, body);
    }
}

// Package lines are read in groups of this many.
constexpr size_t kLinesPerGroup = 512;

size_t groupCount(size_t lines) { return (lines + kLinesPerGroup - 1) / kLinesPerGroup; }
size_t groupOf(size_t line) { return line / kLinesPerGroup; }

// Runs body(group, begin, end) for each group of `count` lines.
template <class Body> void forEachGroup(size_t count, const Body& body) {
    runSideBySide(groupCount(count), count, [&](size_t group) {
        body(group, group * kLinesPerGroup, std::min(count, (group + 1) * kLinesPerGroup));
    });
}

// Work handed to a worker of the global queue. get() waits for it and throws its exception again; going out of
// scope waits too, since the work may use the caller's locals.
class WorkerTask {
public:
    explicit WorkerTask(std::function<void()> work) {
        auto finished = std::make_shared<std::promise<void>>();
        done_ = finished->get_future();
        fnd::globalQueue().async([work = std::move(work), finished] {
            try {
                work();
                finished->set_value();
            } catch (...) {
                finished->set_exception(std::current_exception());
            }
        });
    }
    WorkerTask(const WorkerTask&) = delete;
    WorkerTask& operator=(const WorkerTask&) = delete;
    ~WorkerTask() {
        if (done_.valid()) done_.wait();
    }
    void get() { done_.get(); }

private:
    std::future<void> done_;
};

} // namespace

void CydiaFileManager::loadPackages() {
    FND_LOG(kLoadingPackagesMessage);
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // The kept folder choices served the catalogue built after the previous load; this one starts from the saved.
    bool folderDefaultsKept = false;
    {
        std::lock_guard held(stateLock_);
        folderDefaultsKept = std::exchange(folderDefaultsKept_, false);
    }
    if (folderDefaultsKept) ArchivableFolder::resetDefaultLists(&savedDefaultList);
    // The package query takes most of the load's time waiting for dpkg, so it starts at once on this thread, and a
    // worker meanwhile lets the previous lists go, reads the repositories and fetches the newest session. The package
    // list answers from the same database; a query of its own would read all of it once more.
    const bool fromStorage = fAutoScanPkgEnabled && supervisor.isCloudStorage();
    std::shared_ptr<DecodedSessionHistory> newest;
    std::optional<SessionPackageLines> expected;
    fStorageUnread_ = false;
    // The warning is this load's alone: one an earlier load left untaken says nothing of what this one finds.
    setErrorMsg(std::nullopt);
    const auto prepare = [&] {
        resetAllData();
        if (!fAutoScanPkgEnabled) return;
        buildCurrentRepositorySources();
        if (!fromStorage) return;
        showProgressTextOfKey(kLoadingRecentBackupKey);
        newest = newestStoredSession();
        // The merge below shows the history's last session (unless its date repeats an earlier one's).
        if (newest && !newest->sessions().empty()) expected = sessionPackageLinesOf(newest->sessions().back());
    };
    // The worker is set going only once dpkg runs: woken before, it took the processor that starting the query
    // needed, which made the query itself slower by up to a millisecond. When no worker can take it (the runner
    // drops what the start throws), it is done below, after the query.
    std::optional<WorkerTask> meanwhile;
    if (fAutoScanPkgEnabled) runInventoryQuery([&] { meanwhile.emplace(prepare); });
    if (meanwhile) {
        meanwhile->get();
    } else {
        prepare();
    }
    if (expected) {
        auto held = lock();
        preparedSessionLines_ = std::move(expected);
    }
    fInitialState_ = true;
    if (!fAutoScanPkgEnabled) {
        iShShItPresent_ =
            CydiaFile::getNameWithPackageName(std::string(kSHSHToolPackage), packageQueryShell()).has_value();
    }
    loadStockAppDefaults();
    // The storage has been listed by now; what a killed backup left goes meanwhile, off the load's path.
    if (supervisor.isCloudStorage()) removeInterruptedBackupSessionInBackground();

    if (fAutoScanPkgEnabled) {
        // The repositories were read meanwhile; a package list that cannot be read leaves them out too.
        if (!readCurrentBackupPackages()) currentUserRepoSources_.clear();
        FND_LOG(fnd::format(kUsingStorageFormat, supervisor.storageEngineName()));
        if (fromStorage) {
            hideStorageProgress();
            showProgressTextOfKey(kProcessingRecentBackupKey);
            processBackupData(newest, true);
            // A history file holding a whole history can end the merge with the all-history notice instead; the
            // load still ends with its lists built and "DATA_LOADED".
            if (fInitialState_) {
                takeBackChosenSession();
                buildOldRepositorySources();
                processLoadedPackages();
                fInitialState_ = false;
            }
            return;
        }
        buildPreviousBackupPackages();
        if (takeBackChosenSession()) buildOldRepositorySources();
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
    auto engine = supervisor.currentStorageEngine();
    if (!engine) return nullptr;
    // Each failed file leaves the list shorter; never more tries than the first listing held files.
    std::optional<size_t> triesLeft;
    bool fallingBack = false;
    bool followedFallBack = false;
    while (true) {
        engine->setSuccessSelector({}, {}, {});
        // The storage's alert speaks its protocol's words: the load tells the user once, in plain words, what the
        // outcome means (processLoadedPackages), and the storage's text goes to the log.
        const bool alerted = runHoldingAlerts([&] {
            if (fallingBack) {
                engine->loadNextNewestBackupSession();
            } else {
                engine->loadMostRecentBackupSession();
            }
        });
        // The storage could not be reached and gave way to the local folder while it was asked (the person has been
        // told so): the load reads the storage that is current now, as a load started after the change would.
        const auto now = supervisor.currentStorageEngine();
        if (now && now != engine && !fallingBack && !followedFallBack) {
            engine = now;
            followedFallBack = true;
            continue;
        }
        const auto files = engine->existingFiles();
        // An alert over a listing that holds nothing is the storage's own way of saying so.
        if (alerted && !(files && files->empty())) fStorageUnread_ = true;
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
        if (--*triesLeft == 0) {
            engine->removeLastExistingFile();
            return nullptr;
        }
        fallingBack = true;
    }
}

void CydiaFileManager::processLoadedPackages() {
    auto held = lock();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::shared_ptr<BackupSession> session = currentBackupSession();

    if (fAutoScanPkgEnabled && fInitialState_) {
        const bool sessionWithoutPackages = session && session->nbPackages() < 1;
        if (!sessionWithoutPackages && (!session || !session->hasRawData())) {
            const std::string problem =
                fStorageUnread_ ? fnd::localizedFormat(kStorageNotReadKey, supervisor.storageEngineName())
                                : fnd::localizedString(kNoPreviousBackupKey);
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
    buildPackageSections();
    if (fAutoScanPkgEnabled && fInitialState_) {
        buildPreferencesData();
        buildSpringboardData();
    }
    backupSessions_.sortByCompare();

    // Measuring below unchooses the kinds that hold nothing, whatever was kept.
    putBackKeptSelection();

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
    // The storage's free space is weighed when a backup is asked for, once it has been read. The rebuild says
    // nothing itself: the start's load warns of the device's room once, and after a run its end alert is the one.
    if (!supervisor.fitsFreeSpace(false)) largest->deselect();
}

void CydiaFileManager::buildCurrentBackupPackages() {
    runInventoryQuery();
    if (readCurrentBackupPackages()) buildCurrentRepositorySources();
}

std::string CydiaFileManager::inventoryOutputPath() {
    return Supervisor::sharedSupervisor().temporaryDirectory() + "/" + kPackageListFileName;
}

void CydiaFileManager::runInventoryQuery(const std::function<void()>& started) {
    Supervisor::sharedSupervisor().systemExecute(
        fnd::format(CydiaFile::kInventoryCommandFormat, dev::shellQuote(inventoryOutputPath())), started);
}

bool CydiaFileManager::readCurrentBackupPackages() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    iShShItPresent_ = false;
    const std::string output = inventoryOutputPath();
    if (!isFileAtPath(output)) {
        FND_LOG(fnd::format(kCouldNotReadFormat, output));
        return false;
    }
    const std::optional<std::string> text = readFileWithoutFollowingLinks(output);
    supervisor.deleteFileAtPath(output);
    if (!text) {
        FND_LOG(fnd::format(kUnableToLoadFormat, output));
        showAlert(fnd::localizedString(kWarningKey), fnd::localizedString(kCydiaCorruptedKey));
        return false;
    }
    const std::vector<std::string_view> pieces = fnd::splitViews(*text, '\n');
    FND_LOG(fnd::format(kPiecesFormat, pieces.size()));
    iShShItPresent_ = std::any_of(pieces.begin(), pieces.end(),
                                  [](std::string_view piece) { return namesPackage(piece, kSHSHToolPackage); });
    const List<CydiaFile> packages = createCydiaFilesFrom(pieces);
    currentPackages_.withItems([&packages](List<CydiaFile>& installed) {
        installed.reserve(installed.size() + packages.size());
        for (const auto& package : packages) {
            if (!package) continue;
            package->setBackupSelected(true);
            installed.push_back(package);
        }
    });
    return true;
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
    return createCydiaFilesFrom({line}).front();
}

CydiaFileManager::List<CydiaFile> CydiaFileManager::createCydiaFilesFrom(const std::vector<std::string_view>& lines) {
    return allPackages_.withItems([&](List<CydiaFile>& table) {
        return table.empty() ? readNewPackages(table, lines) : findOrReadPackages(table, lines, keysOfLines(lines));
    });
}

CydiaFileManager::List<CydiaFile> CydiaFileManager::readNewPackages(List<CydiaFile>& table,
                                                                    const std::vector<std::string_view>& lines) {
    // Into an empty table nearly every line brings a new package: each line is read at once, side by side, and a
    // line that repeats an earlier line's package gives that package.
    List<CydiaFile> packages(lines.size());
    forEachGroup(lines.size(), [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            auto package = std::make_shared<CydiaFile>(lines[i]);
            if (package->hasPackageName()) packages[i] = std::move(package);
        }
    });
    const auto keyAt = [&table](uint32_t position) { return table[position]->identityKey(); };
    table.reserve(lines.size());
    packagesByIdentity_.reserve(lines.size());
    for (auto& package : packages) {
        if (!package) continue;
        if (const auto found = packagesByIdentity_.find(package->identityKey(), package->identityHash(), keyAt)) {
            package = table[*found];
            continue;
        }
        packagesByIdentity_.insert(package->identityHash(), static_cast<uint32_t>(table.size()));
        table.push_back(package);
    }
    return packages;
}

CydiaFileManager::LineKeys CydiaFileManager::keysOfLines(const std::vector<std::string_view>& lines) {
    LineKeys found;
    found.keys.resize(lines.size());
    found.buffers.resize(groupCount(lines.size()));
    forEachGroup(lines.size(), [&](size_t group, size_t begin, size_t end) {
        // Filled apart and moved in at the end: the groups' buffers lie side by side, and threads writing into
        // neighbouring strings would fight over their cache lines.
        std::string buffer;
        std::string key;
        for (size_t i = begin; i < end; ++i) {
            if (!CydiaFile::identityKeyOfLine(lines[i], key)) continue;
            found.keys[i] = {static_cast<uint32_t>(buffer.size()), static_cast<uint32_t>(key.size()),
                             CydiaFile::identityHashOf(key)};
            buffer += key;
        }
        found.buffers[group] = std::move(buffer);
    });
    return found;
}

std::string_view CydiaFileManager::LineKeys::keyOf(size_t line) const {
    return std::string_view(buffers[groupOf(line)]).substr(keys[line].offset, keys[line].length);
}

CydiaFileManager::List<CydiaFile> CydiaFileManager::findOrReadPackages(List<CydiaFile>& table,
                                                                       const std::vector<std::string_view>& lines,
                                                                       const LineKeys& lineKeys) {
    // Most lines name a package the table holds (a session's installed packages): only the lines of new packages
    // are read. A line without a package has an empty key (a package's key holds at least the TAB between id and
    // version).
    const std::vector<LineKeys::Key>& keys = lineKeys.keys;

    // A new package gets the next position at once, so that a later line of the same package finds it before it
    // is read.
    const size_t known = table.size();
    std::vector<size_t> freshLines;
    const auto keyAt = [&](uint32_t position) {
        return position < known ? table[position]->identityKey() : lineKeys.keyOf(freshLines[position - known]);
    };
    packagesByIdentity_.reserve(packagesByIdentity_.size() + lines.size());
    std::vector<uint32_t> positions(lines.size(), UINT32_MAX);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (keys[i].length == 0) continue;
        if (const auto found = packagesByIdentity_.find(lineKeys.keyOf(i), keys[i].hash, keyAt)) {
            positions[i] = *found;
            continue;
        }
        positions[i] = static_cast<uint32_t>(known + freshLines.size());
        packagesByIdentity_.insert(keys[i].hash, positions[i]);
        freshLines.push_back(i);
    }
    table.resize(known + freshLines.size());
    forEachGroup(freshLines.size(), [&](size_t, size_t begin, size_t end) {
        for (size_t j = begin; j < end; ++j) table[known + j] = std::make_shared<CydiaFile>(lines[freshLines[j]]);
    });
    List<CydiaFile> packages(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (positions[i] != UINT32_MAX) packages[i] = table[positions[i]];
    }
    return packages;
}

std::shared_ptr<PackageSection> CydiaFileManager::packageSection(const ManagedList<PackageSection>& sections,
                                                                 const std::string& name) {
    return sections.withItems([&](const List<PackageSection>& items) { return packageSection(items, name); });
}

std::shared_ptr<PackageSection> CydiaFileManager::packageSection(const List<PackageSection>& sections,
                                                                 std::string_view name) {
    for (const auto& section : sections) {
        if (section->name() == name) return section;
    }
    return nullptr;
}

void CydiaFileManager::buildPackageSections() {
    // Both lists sorted and grouped (side by side when they are long), on the items of the held lists (lock order:
    // currentPackages, oldPackages, then their section lists). The installed list's sections are built once.
    const auto currentHeld = currentPackages_.lock();
    const auto oldHeld = oldPackages_.lock();
    const auto currentSectionsHeld = currentPackageSections_.lock();
    const auto oldSectionsHeld = oldPackageSections_.lock();
    const bool withCurrent = currentPackageSections_.empty();
    List<CydiaFile>& current = currentPackages_.itemsHeldBy(currentHeld);
    List<CydiaFile>& old = oldPackages_.itemsHeldBy(oldHeld);
    List<PackageSection>& currentSections = currentPackageSections_.itemsHeldBy(currentSectionsHeld);
    List<PackageSection>& oldSections = oldPackageSections_.itemsHeldBy(oldSectionsHeld);
    runSideBySide(2, current.size() + old.size(), [&](size_t list) {
        if (list == 1) {
            sortIntoSections(old, oldSections);
        } else if (withCurrent) {
            sortIntoSections(current, currentSections);
        } else {
            CydiaFile::sortByName(current);
        }
    });
}

void CydiaFileManager::processRawCydiaFileData() {
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    std::optional<SessionPackageLines> prepared;
    {
        auto held = lock();
        prepared = std::exchange(preparedSessionLines_, std::nullopt);
    }
    // Lock order: currentPackages, then oldPackages (then the package table).
    auto currentHeld = currentPackages_.lock();
    auto oldHeld = oldPackages_.lock();
    oldPackages_.clear();
    if (!session) return;
    // The installed packages' positions in their list by identity key (views into the packages, which the held
    // list keeps alive).
    PackageIdentityIndex installedIdentities;
    const List<CydiaFile> installed = currentPackages_.items();
    installedIdentities.reserve(installed.size());
    for (size_t i = 0; i < installed.size(); ++i)
        installedIdentities.insert(installed[i]->identityHash(), static_cast<uint32_t>(i));
    const auto installedKeyAt = [&installed](uint32_t position) { return installed[position]->identityKey(); };

    if (!prepared || prepared->session != session || !session->hasRawDataEqualTo(*prepared->rawData))
        prepared = sessionPackageLinesOf(session);
    List<CydiaFile> sessionPackages = allPackages_.withItems(
        [&](List<CydiaFile>& table) { return findOrReadPackages(table, prepared->lines, prepared->keys); });
    std::erase(sessionPackages, nullptr);
    for (const auto& package : sessionPackages) {
        const bool isInstalled =
            installedIdentities.find(package->identityKey(), package->identityHash(), installedKeyAt).has_value();
        package->setRestoreSelected(!isInstalled);
    }
    oldPackages_.replace(std::move(sessionPackages));
    session->setNbPackages(static_cast<int64_t>(oldPackages_.size()));
    FND_LOG(fnd::format(kOldPackagesFormat, oldPackages_.size()));
}

CydiaFileManager::SessionPackageLines
CydiaFileManager::sessionPackageLinesOf(const std::shared_ptr<BackupSession>& session) {
    SessionPackageLines read{session, std::make_shared<const std::string>(session->rawData().value_or("")), {}, {}};
    read.lines = fnd::splitViews(*read.rawData, '\n');
    read.keys = keysOfLines(read.lines);
    return read;
}

void CydiaFileManager::buildOldRepositorySources() {
    showProgressTextOfKey(kLoadingRepoSourcesKey);
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    if (!session) return;
    auto sources = session->repositorySources();
    // The device's list before the session's, as a backup takes them.
    auto held = currentUserRepoSources_.lock();
    const auto onDevice = currentUserRepoSources_.items();
    // The session a backup of this run made holds the device's own sources: marked below for a restore (the device
    // has them all, so none would stay chosen), they would leave the next backup without repositories.
    for (auto& source : sources) {
        if (std::find(onDevice.begin(), onDevice.end(), source) != onDevice.end()) source = source->copy();
    }
    sortByCompare(sources);
    session->setRepositorySources(sources);
    for (const auto& source : sources) {
        const bool present = std::any_of(onDevice.begin(), onDevice.end(),
                                         [&](const auto& installed) { return installed->isEqual(*source); });
        source->setSelected(!present);
    }
}

void CydiaFileManager::resetAllData() {
    bool keep = false;
    {
        std::lock_guard held(stateLock_);
        keep = std::exchange(keepSelectionAtReset_, false);
    }
    if (keep) {
        KeptSelection kept = selectionOfMode();
        FND_LOG(fnd::format(kSelectionKeptFormat, kept.lists.size()));
        std::lock_guard held(stateLock_);
        keptSelection_ = std::move(kept);
    }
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
    {
        std::lock_guard held(stateLock_);
        // Another session is on show (an import, or a load since): the earlier choice no longer stands.
        if (currentBackupSession_ && chosenSession_ && !currentBackupSession_->isEqual(*chosenSession_)) {
            chosenSession_.reset();
        }
        currentBackupSession_.reset();
    }
}

void CydiaFileManager::resetOldData() {
    FND_LOG(kResettingOldDataMessage);
    oldPackages_.clear();
    oldPackageSections_.clear();
}

} // namespace tessaly
