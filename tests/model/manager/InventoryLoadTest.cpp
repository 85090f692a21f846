// The inventory load on the device: packages from the real dpkg-query, the package manager's repositories, the
// App Store applications, preference and SpringBoard files, the newest good session from the local folder, the
// marks of what that session holds and the device lacks, and "DATA_LOADED" at the end.
#include "ManagerTestSupport.h"

#include "model/Application.h"
#include "model/ArchivableFolder.h"
#include "model/DefaultSelections.h"
#include "model/PackageSection.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include "core/NotificationNames.h"
#include "fnd/text/TextPieces.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "app/StorageBackends.h"
#include "fnd/values/PropertyList.h"
#include "storage/local/LocalStorageHelper.h"
#include "contracts/StorageBackendClass.h"
#include "fakes/ScriptedStorageHelper.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include <sys/stat.h>
#include <thread>

namespace tessaly {
namespace {

using namespace manager_testing;

// The first of each pair is a path the load must find on the device, the "gone" one has no file
// behind it. A session that lists both must therefore come out with one mark cleared and one set.
constexpr char kStatusTint[] = "/var/mobile/Library/Preferences/com.halvenport.statustint.plist";
constexpr char kGonePreference[] = "/var/mobile/Library/Preferences/com.example.gone.plist";
constexpr char kIconState[] = "/var/mobile/Library/SpringBoard/IconState.plist";
constexpr char kGoneIcons[] = "/var/mobile/Library/SpringBoard/IconGone.plist";
// Seconds since the reference date of fnd::Date. The newer date lies 86400 seconds, one day,
// later, so the two history files get different names and the damaged one counts as the newest.
constexpr double kOlderDate = 480000000;
constexpr double kNewerDate = kOlderDate + 86400;

// The distribution "./" is neither missing nor "stable", so such an entry passes for a repository
// of the user's own and not for one built into the package manager.
fnd::Value repositoryEntry(const std::string& uri) {
    return fnd::Value::dictionary(
        {{"URI", uri}, {"Type", "deb"}, {"Distribution", "./"}, {"Sections", fnd::Value::array()}});
}

// Returns the first item of that name, or null, so a call can itself be the check for presence or
// absence. Preference and SpringBoard files have their full path as name, which is why paths are
// passed for them. A caller that dereferences the result relies on the item being there.
template <class T> std::shared_ptr<T> named(const std::vector<std::shared_ptr<T>>& items, const std::string& name) {
    for (const auto& item : items) {
        if (item->name() == name) return item;
    }
    return nullptr;
}

// Runs the manager's own load against the device's files and the local storage folder. The folder
// is emptied before and after each test, so the history is just what the test itself stored.
class InventoryLoadTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // Package and App Store scans are on and the mode is backup. A test that looks at restore
        // mode, stock apps or the other folders switches those flags itself.
        fAutoScanPkgEnabled = true;
        fAutoScanAppStoreAppsEnabled = true;
        fBackupMode = true;
        registerStorageBackendClasses(Supervisor::sharedSupervisor());
        LocalStorageHelper::createLocalStorageHelper();
        // Both emptyFolder and store build their paths from this, so it has to be set before
        // either is called.
        folder_ = LocalStorageHelper::storageFolder();
        // Sessions left behind by a run that was cut short would otherwise count as history, and
        // the tests that expect no backup, or exactly one good session, would fail.
        emptyFolder();
    }
    // The load runs on a background queue in the program, and storage calls refuse the main thread.
    void load() {
        std::thread loading([this] { manager_->loadPackages(); });
        // The join makes the load synchronous for the test: whatever the loading thread wrote is
        // finished and visible to the checks that follow.
        loading.join();
    }
    void TearDown() override {
        emptyFolder();
        // The default lists are set through static calls on the classes and not on the manager, so
        // they outlast one test's manager. Reading them again here keeps a list that one test put
        // in force from deciding the marks of the next.
        Application::initializeDefaults(&CydiaFileManager::savedDefaultList);
        PreferenceFile::resetDefaultLists(&CydiaFileManager::savedDefaultList);
        ManagerTest::TearDown();
    }

    // With the error code, a folder that does not exist gives an empty iteration instead of an
    // exception, so this can be called before anything has been stored.
    void emptyFolder() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_, ec)) fs::remove_all(entry.path(), ec);
    }

    // The file is named after the date, in the format the session date formatter gives. The
    // damaged file has no readable date in its text, so its name is what carries one.
    void store(double date, const std::string& text) {
        writeFile(folder_ + "/" + sessionDateFormatter().stringFromDate(fnd::Date(date)) + ".tessarc", text);
    }

    // The session line of an installed package, as the device's package database gives it.
    static std::string installedLine(const std::string& id) {
        const std::string output = temporaryPath("installed.txt");
        // The command writes its listing to the file named in it, so the result is read from that
        // file and not from the call.
        Supervisor::sharedSupervisor().systemExecute(fnd::format(CydiaFile::kInventoryCommandFormat, output));
        // If the command wrote no file, the text is empty, no line matches, and the helper ends in
        // the reported failure below.
        const auto text = readFile(output).value_or("");
        fs::remove(output);
        for (const std::string& line : fnd::split(text, "\n")) {
            CydiaFile package(line);
            // The listing is parsed by CydiaFile and handed back through backupData(), so the
            // caller gets the line in the form a session stores, not the raw form of the listing.
            if (package.packageName() == id) return package.backupData();
        }
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // string, so the failure is recorded here and an empty line is returned.
        ADD_FAILURE() << id << " is not installed";
        return {};
    }

    // A good older session and a corrupt newer one.
    void storeHistory() {
        // The session holds one example of each case the marks must tell apart: a package at the
        // installed version, one at another version and one that is not installed, then a present
        // and a missing repository, preference file and icon file.
        auto older = std::make_shared<BackupSession>(fnd::Date(kOlderDate));
        older->setTitle("Before the update");
        std::vector<std::string> otherVersion = fnd::split(installedLine("com.halvenport.weatherglance"), "\t");
        // The fields of a line are name, id, version, maintainer and section, separated by tabs,
        // so index 2 is the version. Changing it alone keeps the id equal to that of the installed
        // package.
        otherVersion[2] = "0.1-old";
        older->setRawData(installedLine("com.halvenport.statustint") + "\n" + fnd::joined(otherVersion, "\t") +
                          "\nGhost\tcom.example.ghost\t1.0\tNobody <n@example.com>\tTweaks\t\n");
        // The count is stored beside the raw lines and not derived from them here, so it has to
        // agree with the three lines set above. The load test checks both.
        older->setNbPackages(3);
        // The device has the first repository and lacks the second, so just the second may come
        // out marked for restore.
        older->addRepositorySource(std::make_shared<RepositorySource>(repositoryEntry("http://apt.halvenport.example/")));
        older->addRepositorySource(std::make_shared<RepositorySource>(repositoryEntry("http://repo.gone.example/")));
        // The paths are the keys and the contents stay empty. That is enough here, because the
        // marks depend on whether a file exists at the path and not on what the session saved of
        // it.
        older->setPreferencesData(fnd::Value::dictionary({{kStatusTint, fnd::Value()}, {kGonePreference, fnd::Value()}}));
        older->setSpringBoardData(fnd::Value::dictionary({{kIconState, fnd::Value()}, {kGoneIcons, fnd::Value()}}));
        // The record has just a name and a bundle identifier. A home path found on it after the
        // load can therefore only have come from the installed copy.
        auto lumen = std::make_shared<Application>("Lumen");
        lumen->setBundleIdentifier("com.brightfold.lumen");
        older->setApplications(std::vector{lumen});
        store(kOlderDate, CydiaFileManager::historyTextOf(older));
        // This is plain text and no session, under the newest date. The load must pass over it and
        // go on to the older file.
        store(kNewerDate, "this newest file was damaged on the way");
    }

    std::string folder_;
};

// One full load checked list by list. Each list is tested for what it holds, for its order, and
// for the marks it leaves on the session's matching entries.
TEST_F(InventoryLoadTest, LoadFillsTheInventoryAndMarksWhatTheNewestGoodSessionHoldsAndTheDeviceLacks) {
    storeHistory();
    NotificationCounter loaded(kDataLoadedNotification);
    load();
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_FALSE(manager_->errorMsg()) << "the older good session stands in for the damaged newest one";
    EXPECT_FALSE(manager_->fInitialState());

    // The session.
    const auto current = manager_->currentBackupSession();
    ASSERT_TRUE(current);
    // The date tells which file was taken: the older one, since the newer could not be read.
    EXPECT_EQ(current->sessionDate().timeIntervalSinceReferenceDate(), kOlderDate);
    EXPECT_EQ(manager_->backupSessions().size(), 1u);
    EXPECT_EQ(sharedLocalStorageHelper()->existingFiles()->size(), 1u) << "the damaged file is dropped from the list";

    // Packages: one object per package, the installed version shared with the session's list.
    const auto installed = manager_->currentPackages().items();
    // This is a lower bound, not the exact number of packages on the device. As an ASSERT it also
    // stops the test before the later checks run on an empty list, where they would pass without
    // proving anything.
    ASSERT_GE(installed.size(), 25u);
    EXPECT_TRUE(std::all_of(installed.begin(), installed.end(), [](const auto& p) { return p->isBackupSelected(); }));
    // With a strict comparison two neighbours of equal name pass in either order. The check fails
    // only where a package sorts strictly before the one in front of it.
    EXPECT_TRUE(std::is_sorted(installed.begin(), installed.end(),
                               [](const auto& a, const auto& b) { return a->compareByName(*b) < 0; }));
    std::map<std::string, std::shared_ptr<CydiaFile>> byKey;
    // Two objects for the same id and version would fall on one key, so the map would be smaller
    // than the list and the size check below would fail.
    for (const auto& p : installed) byKey[p->packageName() + " " + p->version()] = p;
    EXPECT_EQ(byKey.size(), installed.size());
    EXPECT_EQ(byKey.count("cydia"), 0u);

    const auto old = manager_->oldPackages().items();
    ASSERT_EQ(old.size(), 3u);
    EXPECT_EQ(current->nbPackages(), 3);
    std::map<std::string, std::shared_ptr<CydiaFile>> oldById;
    for (const auto& p : old) oldById[p->packageName()] = p;
    // at() throws for a missing id, which fails the test here instead of quietly adding a null
    // entry as operator[] would.
    const auto statusTint = oldById.at("com.halvenport.statustint");
    // This compares pointers. An equal copy is not enough: the session's list must refer to the
    // very object in the installed list.
    EXPECT_TRUE(std::any_of(installed.begin(), installed.end(), [&](const auto& p) { return p == statusTint; }))
        << "the installed version is the installed object";
    EXPECT_FALSE(statusTint->isRestoreSelected());
    // The session has 0.1-old, which differs from the installed version, so the package counts as
    // lacking although its id is on the device.
    EXPECT_TRUE(oldById.at("com.halvenport.weatherglance")->isRestoreSelected()) << "another version is offered";
    EXPECT_TRUE(oldById.at("com.example.ghost")->isRestoreSelected());

    // Every section's packages are sorted by name, a list's only section too, and each top-level package is in one.
    for (const auto* list : {&manager_->currentPackageSections(), &manager_->oldPackageSections()}) {
        // The section sizes are added up and compared with the length of the flat list. A package
        // that grouping left out, or put into two sections, would change the sum.
        size_t grouped = 0;
        for (const auto& section : list->items()) {
            const auto packages = section->packages();
            grouped += packages.size();
            EXPECT_TRUE(std::is_sorted(packages.begin(), packages.end(),
                                       [](const auto& a, const auto& b) { return a->compareByName(*b) < 0; }))
                << section->name();
        }
        // The loop runs over two lists, so the address tells which flat list the sum belongs to:
        // the session's three packages or the installed ones.
        EXPECT_EQ(grouped, list == &manager_->oldPackageSections() ? old.size() : installed.size());
    }
    const auto sections = manager_->currentPackageSections().items();
    ASSERT_FALSE(sections.empty());
    EXPECT_TRUE(std::is_sorted(sections.begin(), sections.end(),
                               [](const auto& a, const auto& b) { return a->compare(*b) < 0; }));
    EXPECT_FALSE(manager_->oldPackageSections().empty());

    // Repositories: the package manager's built-in ("stable" in any case) are left out.
    std::vector<std::string> links;
    for (const auto& source : manager_->currentUserRepoSources().items()) links.push_back(source->link());
    EXPECT_EQ(links.size(), 8u);
    for (const char* builtIn : {"http://apt.velmor.example/", "http://apt.oldmill.example/",
                                "http://packages.grovehaven.example/repofiles/cydia/"}) {
        EXPECT_EQ(std::count(links.begin(), links.end(), builtIn), 0) << builtIn;
    }
    for (const auto& source : current->repositorySources()) {
        // Comparing the two truth values tests both directions at once: the repository the device
        // lacks must be marked, and the one it has must not be.
        EXPECT_EQ(source->isSelected(), source->link() == "http://repo.gone.example/") << source->link();
    }

    // Applications.
    const auto applications = manager_->currentApplications().items();
    std::map<std::string, std::shared_ptr<Application>> apps;
    // Applications without a bundle identifier share the empty key and replace one another there.
    // The lookups below all use real identifiers, so this does not affect them.
    for (const auto& a : applications) apps[a->bundleIdentifier().value_or("")] = a;
    EXPECT_EQ(apps.count("com.apple.mobileme.fmip1"), 0u) << "the system's own applications are left out";
    ASSERT_EQ(apps.count("net.orbitway.starchart"), 1u);
    // The dot inside the name must survive, so a name taken from the bundle may not be cut at its
    // first dot.
    EXPECT_EQ(apps.at("net.orbitway.starchart")->displayName(), "Star.Chart") << "no names: the whole bundle name";
    EXPECT_EQ(apps.at("net.orbitway.starchart")->name(), "Star.Chart");
    ASSERT_EQ(apps.count("com.orbitway.transitpal"), 1u);
    const auto icon = apps.at("com.orbitway.transitpal")->iconPath();
    ASSERT_TRUE(icon);
    // Only the tail is compared, as the beginning of the path depends on where the application is
    // installed.
    EXPECT_TRUE((*icon).ends_with("TransitPal.app/Icon-60@2x.png")) << *icon;
    EXPECT_TRUE(std::is_sorted(applications.begin(), applications.end(),
                               [](const auto& a, const auto& b) { return a->compareByDisplayName(*b) < 0; }));
    const auto sessionLumen = current->applications().at(0);
    EXPECT_TRUE(sessionLumen->isInstalled()) << "the session's record points at the installed copy";
    EXPECT_EQ(sessionLumen->homePath(), apps.at("com.brightfold.lumen")->homePath());

    // Preference files of the three folders, the package manager's settings chosen.
    const auto preferences = manager_->currentPreferencesFiles().items();
    // This is an ASSERT because the next line dereferences the same lookup.
    ASSERT_TRUE(named(preferences, RepositorySource::kPackageManagerSettingsPath));
    EXPECT_TRUE(named(preferences, RepositorySource::kPackageManagerSettingsPath)->isSelected());
    EXPECT_TRUE(named(preferences, "/var/preferences/SystemConfiguration/preferences.plist"));
    EXPECT_TRUE(named(preferences, "/var/preferences/com.apple.networkd.plist"));
    EXPECT_TRUE(std::is_sorted(preferences.begin(), preferences.end(),
                               [](const auto& a, const auto& b) { return a->compare(*b) < 0; }));
    EXPECT_FALSE(named(current->preferencesFileObjects(), kStatusTint)->isSelected()) << "present on the device";
    EXPECT_TRUE(named(current->preferencesFileObjects(), kGonePreference)->isSelected()) << "missing on the device";

    // SpringBoard files: only icon and application-state lists.
    const auto springBoard = manager_->currentSpringBoardData().items();
    EXPECT_TRUE(named(springBoard, kIconState));
    EXPECT_TRUE(named(springBoard, "/var/mobile/Library/SpringBoard/applicationstate.plist"));
    EXPECT_FALSE(named(springBoard, "/var/mobile/Library/SpringBoard/TodayViewArchive.plist"));
    // Together with the two lookups above, the exact size shows that nothing else from the folder
    // got in.
    EXPECT_EQ(springBoard.size(), 2u);
    EXPECT_FALSE(named(current->springboardDataObjects(), kIconState)->isSelected());
    EXPECT_TRUE(named(current->springboardDataObjects(), kGoneIcons)->isSelected());

    // Something is chosen in both modes.
    EXPECT_TRUE(manager_->hasAnythingSelected());
    // The same call now has to find its answer among the restore marks, such as the missing
    // packages and files of the session, and no longer among the backup lists.
    fBackupMode = false;
    EXPECT_TRUE(manager_->hasAnythingSelected());
    // The reset drops the lists and with them the marks, so nothing is left that could count as
    // chosen.
    manager_->resetAllData();
    EXPECT_FALSE(manager_->hasAnythingSelected());
}

// Two lines that name the same package and version, with case ignored, must give one shared
// object. This is checked for single lines, for long lists read at once, and for a session line
// set against an installed package.
TEST_F(InventoryLoadTest, PackagesEqualWithCaseIgnoredAreOneObjectBeyondAsciiToo) {
    // Session texts come from other devices and earlier versions, so ids and versions need not be ASCII.
    const auto line = [](const std::string& id, const std::string& version) {
        // The trailing tab leaves an empty last field, the same shape as the ghost package's line
        // in storeHistory.
        return "Name\t" + id + "\t" + version + "\tM\tTweaks\t";
    };
    // The last field says whether the two lines must give the same object. "straße" and "STRASSE"
    // differ in length, so lowering letter by letter does not make them equal; ß has to fold to
    // ss. The two spellings of "café" are one code point against a letter plus combining accent,
    // so they need normalizing as well. A different accent or version must keep objects apart.
    const struct {
        const char* name;
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {"ASCII case", line("com.example.Flex", "1.0-A"), line("com.example.flex", "1.0-a"), true},
        {"accented capitals", line("com.example.ÉCLAIR", "1.0-Ü"), line("com.example.éclair", "1.0-ü"), true},
        {"sharp s", line("com.example.straße", "1"), line("com.example.STRASSE", "1"), true},
        {"composed and decomposed", line("com.example.caf\u00e9", "1"), line("com.example.cafe\u0301", "1"), true},
        {"accents count", line("com.example.éclair", "1"), line("com.example.eclair", "1"), false},
        {"versions count", line("com.example.éclair", "1"), line("com.example.éclair", "2"), false},
    };
    for (const auto& c : cases) {
        const auto first = manager_->createCydiaFileFrom(c.a);
        const auto second = manager_->createCydiaFileFrom(c.b);
        ASSERT_TRUE(first && second) << c.name;
        // Pointers are compared, so the test is for one shared object and not for equal contents.
        EXPECT_EQ(first == second, c.same) << c.name;
    }

    // Whole lists, long enough to be read in groups side by side: into the empty table and into one that holds the
    // first list. In each list the second half repeats the first with other capitals, and every third line names no
    // package.
    constexpr size_t kLines = 7500, kHalf = kLines / 2;
    manager_->resetAllData();
    std::vector<CydiaFileManager::List<CydiaFile>> lists;
    for (const std::string prefix : {"com.example.first", "com.example.second"}) {
        std::vector<std::string> texts;
        for (size_t i = 0; i < kLines; ++i) {
            const size_t n = i % kHalf;
            // A line for "cydia" itself must give no package, and a null takes its place in the
            // result.
            texts.push_back(n % 3 == 2 ? "cydia\tcydia\t1\tM\tS\t\tinstall ok installed"
                                       : line(prefix + (i < kHalf ? "É" : "é") + std::to_string(n), "1.0-B"));
        }
        // The views point into texts, so texts must stay alive and unchanged while they are in
        // use.
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        const size_t before = manager_->allPackages().size();
        const auto packages = manager_->createCydiaFilesFrom(views);
        // There is one result per line, nulls included, so index i of the result belongs to line
        // i. The checks below depend on this.
        ASSERT_EQ(packages.size(), views.size()) << prefix;
        std::set<const CydiaFile*> distinct;
        for (size_t i = 0; i < kLines; ++i) {
            // The remainders are taken from left to right: for i = 3752, 3752 % 3750 is 2 and 2 %
            // 3 is 2, so a null is expected there.
            ASSERT_EQ(packages[i] == nullptr, i % kHalf % 3 == 2) << prefix << " " << i;
            if (!packages[i]) continue;
            // The raw addresses can be counted as distinct objects because packages keeps each of
            // them alive, so no address is used twice.
            distinct.insert(packages[i].get());
            if (i >= kHalf) {
                EXPECT_EQ(packages[i], packages[i - kHalf]) << prefix << " " << i;
            }
        }
        EXPECT_EQ(distinct.size(), kLines / 3) << prefix;
        // The table may grow by 2500 only. More would mean that groups read side by side had each
        // made their own object for the same package.
        EXPECT_EQ(manager_->allPackages().size(), before + kLines / 3) << prefix;
        // A single lookup after the bulk read must find the object the bulk read put in. Index 1
        // is used because its line names a package.
        EXPECT_EQ(manager_->createCydiaFileFrom(texts[1]), packages[1]) << "found again by itself";
        lists.emplace_back();
        // The first half already holds each distinct package once, so copying it without the nulls
        // gives a list of 2500 with no repeats.
        std::copy_if(packages.begin(), packages.begin() + kHalf, std::back_inserter(lists.back()),
                     [](const auto& package) { return package != nullptr; });
    }
    // Lists this long are sorted and grouped side by side: each section comes out sorted, holding its own packages.
    manager_->currentPackages().replace(lists[0]);
    manager_->oldPackages().replace(lists[1]);
    manager_->buildPackageSections();
    for (const auto* sections : {&manager_->currentPackageSections(), &manager_->oldPackageSections()}) {
        ASSERT_EQ(sections->size(), 1u) << "every line's section is Tweaks";
        const auto packages = sections->items().front()->packages();
        EXPECT_EQ(packages.size(), kLines / 3);
        EXPECT_TRUE(std::is_sorted(packages.begin(), packages.end(),
                                   [](const auto& a, const auto& b) { return a->compareByName(*b) < 0; }));
    }
    EXPECT_EQ(manager_->oldPackageSections().items().front()->packages().front()->packageName(),
              "com.example.secondÉ0");

    // The session's line of an installed package is the installed object, and is not offered for restore.
    manager_->resetAllData();
    const auto installed = manager_->createCydiaFileFrom(line("com.example.éclair", "1.0-ü"));
    // The installed package has to be in the list before the session's lines are processed, since
    // the restore mark depends on whether the device has it.
    manager_->currentPackages().append(installed);
    auto current = session(kOlderDate, "Before the update",
                           line("com.example.ÉCLAIR", "1.0-Ü") + "\n" + line("com.example.ghost", "1") + "\n");
    manager_->setCurrentBackupSession(current);
    // Turns the session's raw text into the list of old packages and sets their restore marks. It
    // works on the current session, which is why that is set first.
    manager_->processRawCydiaFileData();
    const auto old = manager_->oldPackages().items();
    // There are two packages, so the line break at the end of the text did not produce a third,
    // empty one.
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[0], installed);
    EXPECT_FALSE(old[0]->isRestoreSelected());
    EXPECT_TRUE(old[1]->isRestoreSelected());
}

// The largest application is taken among the chosen ones. The test loads three times: with no
// saved choice, with the largest left out, and with none chosen.
TEST_F(InventoryLoadTest, FreeSpaceGateWeighsTheLargestChosenApplication) {
    load();
    auto applications = manager_->currentApplications().items();
    ASSERT_GE(applications.size(), 3u);
    std::stable_sort(applications.begin(), applications.end(),
                     [](const auto& a, const auto& b) { return a->totalSize() > b->totalSize(); });
    // With a tie for the first place, either application could rightly be returned and the
    // comparison below would prove nothing.
    ASSERT_GT(applications[0]->totalSize(), applications[1]->totalSize()) << "the device needs one largest application";
    // The manager returns a more general type. Should the object not be an Application, the cast
    // gives null and the comparison fails.
    EXPECT_EQ(std::dynamic_pointer_cast<Application>(manager_->largestApplication()), applications[0]);

    // Choose every application but the largest by default.
    fnd::Value chosen = fnd::Value::array();
    // Starts at 1 to leave out the largest, which the sort put at index 0. The application at
    // index 1 must then take its place.
    for (size_t i = 1; i < applications.size(); ++i) {
        chosen.append(applications[i]->bundleIdentifier().value_or("") + ",1,1");
    }
    // The flag true selects the key for backup mode. The restore defaults are stored under the
    // same kind of key with false.
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(chosen, defaultSelectionKey(kDefaultAppsStem, true));
    load();
    const auto reloaded = manager_->currentApplications().items();
    const auto largest = std::dynamic_pointer_cast<Application>(manager_->largestApplication());
    ASSERT_TRUE(largest);
    EXPECT_TRUE(largest->isSelected());
    // The identifiers are compared because applications comes from the earlier load, while the
    // result belongs to the new one.
    EXPECT_EQ(largest->bundleIdentifier(), applications[1]->bundleIdentifier())
        << "the largest chosen one, not the largest listed";

    // With none chosen, no application weighs on the gate.
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value::array(),
                                                                defaultSelectionKey(kDefaultAppsStem, true));
    // The empty list that was stored means "none chosen". It must not be taken for "nothing
    // saved", for which the first load above had the largest application chosen.
    load();
    EXPECT_FALSE(manager_->largestApplication());
}

// A missing history leaves a warning for the user, but not when an automatic backup has been
// requested. In both cases the load finishes and posts its notification.
TEST_F(InventoryLoadTest, WithoutAHistoryTheUserIsToldUnlessAnAutomaticBackupWaits) {
    NotificationCounter loaded(kDataLoadedNotification);
    load();
    EXPECT_EQ(manager_->errorMsg(), fnd::localizedString("NO_PREVIOUS_BACKUP"));
    EXPECT_FALSE(manager_->currentBackupSession());

    fAutobackupRequested = true;
    load();
    EXPECT_FALSE(manager_->errorMsg());
    // The counter has been running since the start, so 2 means one notification for each of the
    // two loads.
    EXPECT_EQ(loaded.count(), 2);

    // A warning no screen took (a run went on meanwhile) is no warning of the next load, which finds a history.
    fAutobackupRequested = false;
    load();
    // The warning must really be there at this point, or its absence at the end would not show
    // that the next load cleared it.
    ASSERT_TRUE(manager_->errorMsg());
    storeHistory();
    // The session files were written straight to the folder after earlier loads had looked there.
    // Flushing the engine's cache makes the next load see them.
    Supervisor::sharedSupervisor().currentStorageEngine()->flushCache();
    load();
    EXPECT_FALSE(manager_->errorMsg());
}

// The chosen storage cannot be reached and gives way to the local folder while the load asks it (the fall-back
// tells the person so): the load reads the local folder, which holds a good session, and warns of nothing, never
// that the local folder's backups could not be read.
TEST_F(InventoryLoadTest, ALoadWhoseStorageGaveWayToTheLocalFolderReadsTheLocalFolder) {
    // Stands for a storage that fails while it is being asked for the newest session, after the
    // program has already fallen back to the local folder.
    class Unreached final : public testing::ScriptedStorageHelper {
    public:
        void loadMostRecentBackupSession() override {
            // The order matters: the storage is switched first and the failure comes second, so
            // when the manager hears of the failure, the local folder is already the current
            // storage.
            Supervisor::sharedSupervisor().setStorageToLocal();
            failNext(1);
            ScriptedStorageHelper::loadMostRecentBackupSession();
        }
    };
    // Hands out the same instance on each call, so the attempts counted at the end are those the
    // manager made.
    struct UnreachedClass final : StorageBackendClass {
        std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return storage; }
        std::shared_ptr<Unreached> storage = std::make_shared<Unreached>();
    };
    const auto unreached = std::make_shared<UnreachedClass>();
    // The scripted class is put under the key before the storage is switched to it, so the load
    // meets this instance.
    Supervisor::sharedSupervisor().setStorageBackendClass(kStorageOwnCloud, unreached);
    Supervisor::sharedSupervisor().setStorageToOwnCloud();
    storeHistory();
    load();
    // The failed storage was asked once and not again; what follows came from the local folder.
    EXPECT_EQ(unreached->storage->attempts().size(), 1u);
    EXPECT_FALSE(manager_->errorMsg());
    const auto current = manager_->currentBackupSession();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->sessionDate().timeIntervalSinceReferenceDate(), kOlderDate);
}

// A saved list for restore mode takes precedence over the comparison with the device: the file it
// names is marked although present, and the missing one is left unmarked.
TEST_F(InventoryLoadTest, SavedRestoreDefaultsDecideTheSessionsFileMarks) {
    storeHistory();
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value::array({kStatusTint}),
                                                                defaultSelectionKey(kDefaultPreferencesFilesStem, false));
    // The class has already taken in its default lists, so a list stored afterwards has no effect
    // until they are read again.
    PreferenceFile::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    load();
    const auto current = manager_->currentBackupSession();
    ASSERT_TRUE(current);
    // Both marks are the reverse of what the load gives without a saved list.
    EXPECT_TRUE(named(current->preferencesFileObjects(), kStatusTint)->isSelected());
    EXPECT_FALSE(named(current->preferencesFileObjects(), kGonePreference)->isSelected());
    // The SpringBoard files have no saved list: their marks stand.
    EXPECT_TRUE(named(current->springboardDataObjects(), kGoneIcons)->isSelected());
}

// The two build steps sort the session's own lists as well as marking them. They are called
// directly here, with no load and no history file.
TEST_F(InventoryLoadTest, TheSessionsFileListsAreSortedBeforeTheyAreMarked) {
    const std::vector<std::string> files = {"/var/mobile/Library/Preferences/zz.example.last.plist",
                                            "/var/mobile/Library/Preferences/aa.example.first.plist",
                                            "/var/mobile/Library/SpringBoard/IconZ.plist",
                                            "/var/mobile/Library/SpringBoard/IconA.plist"};
    const std::string plist = fnd::writePropertyList(fnd::Value::dictionary({{"k", 1}}), fnd::PlistFormat::Binary);
    // The files are really on the device, so the build steps must find them and leave the
    // session's entries unmarked.
    for (const std::string& file : files) writeFile(file, plist);
    auto current = session(kOlderDate, "Before the update");
    // Added in the order the backup met them, which is not the display order.
    current->addPreferenceFile(std::make_shared<PreferenceFile>(files[0]));
    current->addPreferenceFile(std::make_shared<PreferenceFile>(files[1]));
    current->addSpringboardFile(std::make_shared<PreferenceFile>(files[2]));
    current->addSpringboardFile(std::make_shared<PreferenceFile>(files[3]));
    // Both build steps work on the manager's current session, so it has to be set before they run.
    manager_->setCurrentBackupSession(current);
    manager_->buildPreferencesData();
    manager_->buildSpringboardData();
    // The marks are set by now, so the files can go before the checks. A failing check then leaves
    // nothing behind.
    for (const std::string& file : files) fs::remove(file);

    // Checks the marks while it collects the display names, so each call below tests the order and
    // the marks of one list together.
    const auto names = [](const std::vector<std::shared_ptr<PreferenceFile>>& items) {
        std::vector<std::string> shown;
        for (const auto& item : items) {
            EXPECT_FALSE(item->isSelected()) << item->name() << " is on the device";
            shown.push_back(item->displayName().value_or(""));
        }
        return shown;
    };
    // The display name is the last part of the path. The entries were added as zz, then aa, and
    // must come out the other way round.
    EXPECT_EQ(names(current->preferencesFileObjects()),
              (std::vector<std::string>{"aa.example.first.plist", "zz.example.last.plist"}));
    EXPECT_EQ(names(current->springboardDataObjects()), (std::vector<std::string>{"IconA.plist", "IconZ.plist"}));
}

// A reload sees data containers made since the last one (an application installed or restored meanwhile), so that
// a newcomer's data folders are backed up too.
TEST_F(InventoryLoadTest, AReloadFindsTheDataOfAnApplicationInstalledSinceTheLastLoad) {
    // The first load fills the list of containers while the newcomer does not exist. Without it
    // the second load would have no outdated list to replace.
    load();
    // The bundle folder and the data folder have unrelated names. What ties them together is the
    // identifier, which stands in the bundle's Info.plist and in the metadata file of the data
    // container.
    const std::string bundle = "/var/mobile/Containers/Bundle/Application/5E1F0A2B-NEW/Newcomer.app";
    const std::string container = "/var/mobile/Containers/Data/Application/7C3D9E4F-NEW";
    writeFile(bundle + "/Info.plist",
              fnd::writePropertyList(fnd::Value::dictionary({{"CFBundleIdentifier", "com.example.newcomer"},
                                                             {"CFBundleDisplayName", "Newcomer"}}),
                                     fnd::PlistFormat::Xml));
    writeFile(container + "/.com.apple.mobile_container_manager.metadata.plist",
              fnd::writePropertyList(fnd::Value::dictionary({{"MCMMetadataIdentifier", "com.example.newcomer"}}),
                                     fnd::PlistFormat::Xml));
    // Gives the Documents folder some content, so its size can be told from that of a missing or
    // empty folder.
    writeFile(container + "/Documents/notes.txt", std::string(4096, 'n'));
    load();
    // Removes the whole container folder above the application, not just the .app folder.
    fs::remove_all(fs::path(bundle).parent_path());
    fs::remove_all(container);
    // The container list is reached through a static call, so it is read again after the removal.
    // Otherwise it would still name a folder that no longer exists.
    Application::reloadContainerList();

    const auto newcomer = named(manager_->currentApplications().items(), std::string("Newcomer"));
    ASSERT_TRUE(newcomer);
    // The files are already deleted here, so the path and the size must have been recorded during
    // the load.
    EXPECT_EQ(newcomer->documentPath(), container + "/Documents");
    EXPECT_GT(newcomer->documentsDirSize(), 0);
}

// An install or removal from a package row reloads everything; the ticks the user has not saved come back on the
// rebuilt lists, by identity, in the mode they were made in, once: the load after that starts from the defaults.
TEST_F(InventoryLoadTest, AReloadAfterAPackageCommandKeepsTheUnsavedTicksOfTheMode) {
    storeHistory();
    fAutoScanStockAppsEnabled = true;
    fAutoScanOtherOptionsEnabled = true;
    // Rebuilds the folder catalogue and returns it, or an empty one if there is none, so the
    // callers can loop over it without a check.
    const auto catalogue = [] {
        ArchivableFolder::resetFolder(CydiaFileManager::folderCatalogueContext());
        const auto folders = ArchivableFolder::folders();
        return folders ? *folders : ArchivableFolder::Catalogue{};
    };
    const auto reload = [&](bool keep) {
        // Has to come before the reset, which drops the very lists whose ticks are to be kept.
        if (keep) manager_->keepSelectionAcrossNextReload();
        // As the main screen's reload: a reset on the main thread, the load, then the folder catalogue.
        manager_->resetAllData();
        load();
        // The catalogue is built outside the load, so the ticks of folders and their items come
        // back in this last step.
        return catalogue();
    };
    // Returns an empty pointer of the same type when nothing matches. A plain nullptr would give
    // the lambda two different return types and not compile.
    const auto byId = [](const std::vector<std::shared_ptr<CydiaFile>>& packages, const std::string& id) {
        for (const auto& package : packages) {
            if (package->packageName() == id) return package;
        }
        return std::shared_ptr<CydiaFile>();
    };
    // Looks for an existing folder that is ticked as a whole. As it must be ticked, unticking it
    // is a real change, and finding it again later shows that the tick is back.
    const auto plainFolder = [](const ArchivableFolder::Catalogue& folders) {
        for (const auto& folder : folders) {
            if (!folder->canSelectContent() && folder->exists() && folder->isSelected()) return folder;
        }
        return std::shared_ptr<ArchivableFolder>();
    };
    // Two items or more are needed, so that one can stay ticked while at least one other is
    // unticked.
    const auto itemFolder = [](const ArchivableFolder::Catalogue& folders) {
        for (const auto& folder : folders) {
            if (folder->canSelectContent() && folder->defaultKey() && folder->contentItems().size() >= 2) return folder;
        }
        return std::shared_ptr<ArchivableFolder>();
    };

    // Backup mode: one of each list unticked.
    load();
    // Taken after the load, in the same order as in reload.
    auto folders = catalogue();
    const std::string statusTintId = "com.halvenport.statustint";
    byId(manager_->currentPackages().items(), statusTintId)->setBackupSelected(false);
    const auto source = manager_->currentUserRepoSources().items().front();
    source->setSelected(false);
    named(manager_->currentApplications().items(), std::string("Star.Chart"))->deselect();
    named(manager_->currentPreferencesFiles().items(), std::string(kStatusTint))->setSelected(false);
    named(manager_->currentSpringBoardData().items(), std::string(kIconState))->setSelected(false);
    std::optional<StockAppKind> keptKind;
    for (StockAppKind kind : {StockAppKind::Notes, StockAppKind::Safari, StockAppKind::Calendar}) {
        // There is no break, so the last of the three kinds that the device holds is kept.
        if (manager_->stockAppChoices().has(kind)) keptKind = kind;
    }
    ASSERT_TRUE(keptKind) << "the sample device holds stock-app data";
    manager_->stockAppChoices().setHas(*keptKind, false);
    ASSERT_TRUE(plainFolder(folders) && itemFolder(folders));
    // The type is remembered and not the object, since the catalogue is rebuilt on each reload. It
    // is read before the folder is unticked, because plainFolder would no longer return that
    // folder afterwards.
    const auto plainType = plainFolder(folders)->folderType();
    plainFolder(folders)->setSelected(false);
    const auto items = itemFolder(folders);
    // All items are unticked and then the first is ticked again, so the choice differs from all
    // and from none. It is recognised later by the item's name.
    for (const auto& item : items->contentItems()) item->setSelected(false);
    const std::string keptItem = items->contentItems().front()->name();
    items->contentItems().front()->setSelected(true);

    folders = reload(true);
    EXPECT_FALSE(byId(manager_->currentPackages().items(), statusTintId)->isBackupSelected());
    EXPECT_TRUE(byId(manager_->currentPackages().items(), "com.halvenport.weatherglance")->isBackupSelected());
    for (const auto& repository : manager_->currentUserRepoSources().items()) {
        // Each repository must be ticked except the one unticked above. The old object is used
        // just for its key, as the list holds new ones.
        EXPECT_EQ(repository->isSelected(), repository->metadataKey() != source->metadataKey()) << repository->link();
    }
    EXPECT_FALSE(named(manager_->currentApplications().items(), std::string("Star.Chart"))->isSelected());
    EXPECT_FALSE(named(manager_->currentPreferencesFiles().items(), std::string(kStatusTint))->isSelected());
    EXPECT_FALSE(named(manager_->currentSpringBoardData().items(), std::string(kIconState))->isSelected());
    EXPECT_FALSE(manager_->stockAppChoices().has(*keptKind));
    for (const auto& folder : folders) {
        if (folder->folderType() == plainType) {
            EXPECT_FALSE(folder->isSelected()) << folder->name();
        }
        if (folder->folderType() != items->folderType()) continue;
        // Here too both directions are tested: the kept item must be ticked and its neighbours
        // must not be.
        for (const auto& item : folder->contentItems()) EXPECT_EQ(item->isSelected(), item->name() == keptItem) << item->name();
    }

    // Only once: the next reload starts from the defaults again.
    folders = reload(false);
    EXPECT_TRUE(byId(manager_->currentPackages().items(), statusTintId)->isBackupSelected());
    EXPECT_TRUE(manager_->stockAppChoices().has(*keptKind));
    EXPECT_TRUE(plainFolder(folders) && plainFolder(folders)->folderType() == plainType);

    // Restore mode: the choices belong to the session on show.
    fBackupMode = false;
    const auto session = manager_->currentBackupSession();
    ASSERT_TRUE(session);
    // Each change goes against the default: the ghost package is offered by default and the
    // installed one is not. A reload that merely recomputed the marks would fail on both.
    byId(manager_->oldPackages().items(), "com.example.ghost")->setRestoreSelected(false);
    byId(manager_->oldPackages().items(), statusTintId)->setRestoreSelected(true);
    for (const auto& repository : session->repositorySources()) {
        if (repository->link() == "http://repo.gone.example/") repository->setSelected(false);
    }
    named(session->preferencesFileObjects(), std::string(kStatusTint))->setSelected(true);
    reload(true);
    const auto reloaded = manager_->currentBackupSession();
    ASSERT_TRUE(reloaded);
    // The session is a new object, so the ticks below were carried over to it and did not simply
    // survive on the old one.
    EXPECT_NE(reloaded, session) << "the session was read again";
    EXPECT_FALSE(byId(manager_->oldPackages().items(), "com.example.ghost")->isRestoreSelected());
    EXPECT_TRUE(byId(manager_->oldPackages().items(), statusTintId)->isRestoreSelected());
    // This mark was not touched, so it stays at its default while the changed ones around it are
    // kept.
    EXPECT_TRUE(byId(manager_->oldPackages().items(), "com.halvenport.weatherglance")->isRestoreSelected());
    // Neither repository is ticked, for different reasons: one is on the device, the other was
    // unticked above.
    for (const auto& repository : reloaded->repositorySources()) EXPECT_FALSE(repository->isSelected()) << repository->link();
    EXPECT_TRUE(named(reloaded->preferencesFileObjects(), std::string(kStatusTint))->isSelected());
    EXPECT_TRUE(named(reloaded->preferencesFileObjects(), std::string(kGonePreference))->isSelected());
    // The backup list was rebuilt from its defaults.
    EXPECT_TRUE(byId(manager_->currentPackages().items(), statusTintId)->isBackupSelected());
    fAutoScanOtherOptionsEnabled = false;
    // The folder class holds its default lists behind static calls too, so they are read again for
    // the tests that follow.
    ArchivableFolder::resetDefaultLists(&CydiaFileManager::savedDefaultList);
}

TEST_F(InventoryLoadTest, OlderSystemsKeepTheirApplicationsInOneFolder) {
    // The system version comes from the device's own file; before iOS 8 bundles lie in /var/mobile/Applications.
    const std::string versionFile = "/System/Library/CoreServices/SystemVersion.plist";
    // The original text is kept as it was read, so the file can be put back byte for byte.
    const std::optional<std::string> original = readFile(versionFile);
    ASSERT_TRUE(original);
    fnd::Value version = fnd::readPropertyList(*original);
    // Just the version is replaced; the other entries of the file stay as the device has them.
    version.set("ProductVersion", "7.1.2");
    writeFile(versionFile, fnd::writePropertyList(version, fnd::PlistFormat::Xml));
    writeFile("/var/mobile/Applications/0D1E2F30-OLD/Almanac.app/Info.plist",
              fnd::writePropertyList(fnd::Value::dictionary({{"CFBundleIdentifier", "com.example.almanac"},
                                                             {"CFBundleDisplayName", "Almanac"}}),
                                     fnd::PlistFormat::Xml));
    {
        // The list's lock is held for the rebuild alone, and the inner scope gives it up before
        // the list is read below.
        auto held = manager_->currentApplications().lock();
        manager_->buildListOfApplications();
    }
    // Put back before any check runs, since a failing ASSERT leaves the test at once and would
    // leave the device at version 7.1.2.
    writeFile(versionFile, *original);
    fs::remove_all("/var/mobile/Applications/0D1E2F30-OLD");

    const auto applications = manager_->currentApplications().items();
    for (const auto& application : applications) {
        // An application without a home path yields the empty string and so fails the check too.
        EXPECT_TRUE(application->homePath().value_or("").starts_with("/var/mobile/Applications/"))
            << application->name() << ": the containers of later systems are not looked at";
    }
    const auto almanac = named(applications, std::string("Almanac"));
    ASSERT_TRUE(almanac);
    EXPECT_EQ(almanac->bundleIdentifier(), "com.example.almanac");
    EXPECT_EQ(almanac->displayName(), "Almanac");
}

// One of the preference folders is moved away during the load. Just its own files may be missing;
// the other folders, the sorting and the session's marks must come out as usual.
TEST_F(InventoryLoadTest, APreferenceFolderThatCannotBeListedHidesNothingElse) {
    storeHistory();
    fs::rename("/var/preferences", "/var/preferences-away");
    load();
    // Moved back before the checks, so that a failing one does not leave the device without the
    // folder.
    fs::rename("/var/preferences-away", "/var/preferences");
    const auto preferences = manager_->currentPreferencesFiles().items();
    EXPECT_FALSE(named(preferences, "/var/preferences/com.apple.networkd.plist"));
    EXPECT_TRUE(named(preferences, kStatusTint));
    EXPECT_TRUE(std::is_sorted(preferences.begin(), preferences.end(),
                               [](const auto& a, const auto& b) { return a->compare(*b) < 0; }));
    const auto current = manager_->currentBackupSession();
    ASSERT_TRUE(current);
    EXPECT_TRUE(named(current->preferencesFileObjects(), kGonePreference)->isSelected()) << "still marked";
    EXPECT_FALSE(named(current->preferencesFileObjects(), kStatusTint)->isSelected());
}

// The entries have names that would qualify, with the right endings and the Icon and
// applicationstate beginnings, so only the kind of file can keep them out.
TEST_F(InventoryLoadTest, LinksAndFifosAmongTheFilesAreNotOffered) {
    const std::string rootOnly = "/var/root/secret.plist";
    writeFile(rootOnly, "<plist><dict/></plist>");
    // The links' target may be read by its owner alone. Offering a link would put a file from
    // outside the scanned folders into the backup list.
    fs::permissions(rootOnly, fs::perms::owner_read | fs::perms::owner_write);
    const std::string linkedPreference = "/var/mobile/Library/Preferences/com.example.linked.plist";
    const std::string fifoPreference = "/var/mobile/Library/Preferences/com.example.fifo.plist";
    const std::string linkedIcons = "/var/mobile/Library/SpringBoard/IconLinked.plist";
    const std::string fifoState = "/var/mobile/Library/SpringBoard/applicationstate-fifo.plist";
    fs::create_symlink(rootOnly, linkedPreference);
    fs::create_symlink(rootOnly, linkedIcons);
    // Opening a fifo for reading blocks until somebody writes to it. A load that tried to read one
    // of these would therefore hang, not merely list a file too many.
    ASSERT_EQ(::mkfifo(fifoPreference.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(fifoState.c_str(), 0644), 0);

    load();
    // Removing a link removes the link itself and not its target, so the target is deleted
    // separately below.
    for (const auto& path : {linkedPreference, fifoPreference, linkedIcons, fifoState}) fs::remove(path);
    fs::remove(rootOnly);
    const auto preferences = manager_->currentPreferencesFiles().items();
    const auto springBoard = manager_->currentSpringBoardData().items();
    EXPECT_FALSE(named(preferences, linkedPreference));
    EXPECT_FALSE(named(preferences, fifoPreference));
    EXPECT_FALSE(named(springBoard, linkedIcons));
    EXPECT_FALSE(named(springBoard, fifoState));
    EXPECT_TRUE(named(preferences, kStatusTint)) << "the plain files are still offered";
}

TEST_F(InventoryLoadTest, TheSettingsFileDecidesWhichRepositoriesAreTheUsers) {
    const std::string path = temporaryPath("settings.plist");
    // Writes the settings to a file and reads the user's repositories back from it. The result is
    // optional, which keeps "no list at all" apart from an empty list.
    const auto sourcesOf = [&](const fnd::Value& settings) {
        writeFile(path, fnd::writePropertyList(settings, fnd::PlistFormat::Xml));
        return RepositorySource::userSourcesFromSettingsFile(path);
    };
    // Without a value the Distribution key is left out altogether, while an empty string is stored
    // as such. The test needs both, as they lead to different answers.
    const auto entry = [](const char* uri, std::optional<const char*> distribution) {
        fnd::Value value = fnd::Value::dictionary({{"URI", uri}, {"Type", "deb"}, {"Sections", fnd::Value::array()}});
        if (distribution) value.set("Distribution", *distribution);
        return value;
    };
    // Of the four entries, a has no distribution and b has "stable" in capitals, so both count as
    // built in. The empty string of c and the "./" of d make those two the user's.
    const auto sources = sourcesOf(fnd::Value::dictionary({{"CydiaSources", fnd::Value::dictionary({
        {"a", entry("http://built.in.example/", std::nullopt)},
        {"b", entry("http://loud.example/", "STABLE")},
        {"c", entry("http://empty.example/", "")},
        {"d", entry("http://mine.example/", "./")},
    })}}));
    ASSERT_TRUE(sources);
    std::vector<std::string> links;
    for (const auto& source : *sources) links.push_back(source->link());
    // Sorted first, so the comparison does not depend on the order in which the dictionary's
    // entries are visited.
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{"http://empty.example/", "http://mine.example/"}))
        << "an empty distribution is a value; a missing one or \"stable\" is the package manager's own";

    // The result must have no value. An optional that held an empty list would count as true here
    // and fail.
    EXPECT_FALSE(sourcesOf(fnd::Value::dictionary({{"Other", 1}}))) << "no \"CydiaSources\" is as good as no file";
    fs::remove(path);
}

} // namespace
} // namespace tessaly
