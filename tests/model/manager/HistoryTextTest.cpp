// The session-history text in both directions, history files fetched by a storage, the merge of decoded sessions
// into the session list, and the import of a history file the program was handed.
#include "ManagerTestSupport.h"

#include "model/RepositorySource.h"

#include "core/DataExtension.h"
#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "fnd/Localization.h"
#include "fnd/values/Base64.h"
#include "fnd/values/PropertyList.h"
#include "fnd/values/Zlib.h"
#include "storage/AbstractStorageHelper.h"
#include "tests/fakes/ScriptedStorageHelper.h"

#include <algorithm>

namespace tessaly {
namespace {

using namespace manager_testing;

using SessionPtr = std::shared_ptr<BackupSession>;
using SessionList = CydiaFileManager::SessionList;

SessionPtr decodedSession(const std::any& data) {
    const auto* session = std::any_cast<SessionPtr>(&data);
    return session ? *session : nullptr;
}

// Base64 of a zlib stream of the given bytes: the outer layers of a history text around any content.
std::string wrapped(const std::string& bytes) {
    return fnd::base64Encode(fnd::zlibDeflate(bytes, 9));
}

// A keyed archive of one object of the given class, written by hand.
std::string archiveOfClass(const std::string& className) {
    fnd::Value objects = fnd::Value::array();
    objects.append("$null");
    objects.append(fnd::Value::dictionary({{"$class", fnd::Value::uid(2)}, {"title", "x"}}));
    objects.append(fnd::Value::dictionary(
        {{"$classname", className}, {"$classes", fnd::Value::array({className, "NSObject"})}}));
    const fnd::Value archive = fnd::Value::dictionary({{"$archiver", "NSKeyedArchiver"},
                                                       {"$version", 100000},
                                                       {"$top", fnd::Value::dictionary({{"root", fnd::Value::uid(1)}})},
                                                       {"$objects", objects}});
    return fnd::writePropertyList(archive, fnd::PlistFormat::Binary);
}

class HistoryTextTest : public ManagerTest {};

TEST_F(HistoryTextTest, SessionTravelsAsStrictBase64OfALevelNineZlibStream) {
    auto original = session(500000000.25, "Before the update", "A\tcom.a\t1\tM\tS\t\nB\tcom.b\t2\tM\tS\tcom.a\n");
    original->setQuickDescription("all my tweaks");
    original->setEncryptionKey("00FF");
    fnd::Value entry = fnd::Value::dictionary({{"URI", "http://apt.lumora.example/debian/"},
                                               {"Type", "deb"},
                                               {"Distribution", "tweaks"},
                                               {"Sections", fnd::Value::array({"main"})}});
    original->addRepositorySource(std::make_shared<RepositorySource>(entry));
    original->setCydiaSections(fnd::Value::dictionary({{"Tweaks", fnd::Value::dictionary({{"Hidden", false}})}}));

    const std::string text = CydiaFileManager::historyTextOf(original);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << "no line breaks or other characters";
    const auto compressed = fnd::base64Decode(text, fnd::Base64Decoding::Strict);
    ASSERT_TRUE(compressed);
    ASSERT_GE(compressed->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[1]), 0xDA) << "zlib header of level 9";

    const SessionPtr decoded = decodedSession(CydiaFileManager::decodeHistoryText(text));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*original));
    EXPECT_EQ(decoded->sessionDate().timeIntervalSinceReferenceDate(), 500000000.25);
    EXPECT_EQ(decoded->rawData(), original->rawData());
    EXPECT_EQ(decoded->quickDescription(), "all my tweaks");
    EXPECT_EQ(decoded->encryptionKey(), "00FF");
    ASSERT_EQ(decoded->repositorySources().size(), 1u);
    EXPECT_EQ(decoded->repositorySources()[0]->link(), "http://apt.lumora.example/debian/");
    EXPECT_EQ(decoded->cydiaSections(), original->cydiaSections());

    // The note form: every session of a device, oldest first.
    const SessionList several = {session(100, "one"), session(300, "three"), session(200, "two")};
    const std::any list = CydiaFileManager::decodeHistoryText(CydiaFileManager::historyTextOf(several));
    const auto* sessions = std::any_cast<SessionList>(&list);
    ASSERT_TRUE(sessions);
    EXPECT_EQ(datesOf(*sessions), (std::vector<double>{100, 300, 200}));
}

TEST_F(HistoryTextTest, CorruptAndHostileHistoryFilesReadAsNothingAndAreRemoved) {
    const std::string good = CydiaFileManager::historyTextOf(session(1000, "good"));
    std::string withBreak = good;
    withBreak.insert(withBreak.size() / 2, "\n");
    const std::string compressedGood = fnd::base64Decode(good).value();
    const std::string cutShort = fnd::base64Encode(compressedGood.substr(0, compressedGood.size() - 8));
    const fnd::ArchiveObject stringRoot("just a text");
    const SessionList mixed = {session(1, "one")};
    fnd::ArchiveObject mixedRoot =
        fnd::ArchiveObject::array({fnd::ArchiveObject(mixed[0]), fnd::ArchiveObject("stray")});

    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"a line break inside", withBreak},
        {"a blank at the end", good + " "},
        {"padding in the middle", good.substr(0, 8) + "====" + good.substr(8)},
        {"not a zlib stream", fnd::base64Encode("plainly not compressed")},
        {"a zlib stream cut short", cutShort},
        {"not an archive", wrapped("hello")},
        {"a property list that is no archive", wrapped(fnd::writePropertyList(fnd::Value::dictionary({{"a", 1}}),
                                                                              fnd::PlistFormat::Binary))},
        {"a class outside the allow-list", wrapped(archiveOfClass("NSURLSessionEvil"))},
        {"a text as root", CydiaFileManager::historyTextOf(stringRoot)},
        {"a list with a stranger", CydiaFileManager::historyTextOf(mixedRoot)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = temporaryPath("2016-01-01_10~00~00.tessarc");
        writeFile(path, c.text);
        EXPECT_FALSE(manager_->retrieveBackupDataFromPath(path).has_value());
        EXPECT_FALSE(fs::exists(path)) << "a read history file is removed whether it decoded or not";
    }

    // The good text itself decodes, and its file goes too.
    const std::string path = temporaryPath("2016-01-01_10~00~00.tessarc");
    writeFile(path, good);
    EXPECT_TRUE(decodedSession(manager_->retrieveBackupDataFromPath(path)));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(HistoryTextTest, DecompressionIsCappedByTheSetting) {
    const std::string text = CydiaFileManager::historyTextOf(session(1, "big", std::string(200000, 'x')));
    EXPECT_TRUE(decodedSession(CydiaFileManager::decodeHistoryText(text)));
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(65536), kMaximumInflatedBytes);
    EXPECT_FALSE(CydiaFileManager::decodeHistoryText(text).has_value()) << "inflating past the cap gives nothing";
}

TEST_F(HistoryTextTest, PathsThatHoldNoHistoryFile) {
    const std::string text = CydiaFileManager::historyTextOf(session(1, "linked"));
    const std::string target = temporaryPath("target.tessarc");
    writeFile(target, text);
    const std::string link = temporaryPath("link.tessarc");
    fs::create_symlink(target, link);
    const std::string folder = temporaryPath("folder.tessarc");
    fs::create_directories(folder);

    EXPECT_FALSE(manager_->retrieveBackupDataFromPath("").has_value());
    EXPECT_FALSE(manager_->retrieveBackupDataFromPath(temporaryPath("missing.tessarc")).has_value());
    EXPECT_FALSE(manager_->retrieveBackupDataFromPath(folder).has_value());
    EXPECT_TRUE(fs::is_directory(folder)) << "a folder is left alone";
    EXPECT_FALSE(manager_->retrieveBackupDataFromPath(link).has_value()) << "a link is not followed";
    EXPECT_TRUE(fs::exists(target));
    fs::remove(link);
    fs::remove(target);
    fs::remove(folder);
}

// A storage whose list of history files a test sets.
class ListedStorage : public testing::ScriptedStorageHelper {
public:
    void list(std::vector<std::string> names) { setExistingFiles(std::move(names)); }
};

class SessionMergeTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        StorageBackendEntry entry;
        entry.sharedInstance = [this] { return std::static_pointer_cast<StorageHelperProtocol>(storage_); };
        StorageEngineRegistry::shared().registerBackend(kStorageLocal, std::move(entry));
    }
    std::shared_ptr<ListedStorage> storage_ = std::make_shared<ListedStorage>();
};

TEST_F(SessionMergeTest, FirstMergeKeepsTheStoredOrderAndLaterMergesSort) {
    manager_->processBackupData(SessionList{session(300, "c"), session(100, "a"), session(300.4, "c again"),
                                            session(200, "b")},
                                true);
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{300, 100, 200}))
        << "appended in the list's order, a session within a second of a known one left out";
    ASSERT_TRUE(manager_->currentBackupSession());
    EXPECT_EQ(manager_->currentBackupSession()->title(), "b") << "the last one becomes current";

    manager_->processBackupData(SessionList{session(50, "older"), session(99.6, "a twin")}, true);
    manager_->processBackupData(session(200.9, "b twin"), true);
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{50, 100, 200, 300}));
    EXPECT_EQ(manager_->currentBackupSession()->title(), "b");
    EXPECT_TRUE(manager_->hasBackupSessionDatedOn(fnd::Date(300.4)));
    EXPECT_FALSE(manager_->hasBackupSessionDatedOn(fnd::Date(301)));
}

TEST_F(SessionMergeTest, FirstMergeOfALoadRebuildsTheListsOnce) {
    NotificationCounter loaded(kDataLoadedNotification);
    manager_->setFInitialState(true);
    manager_->processBackupData(session(300, "newest"), true);
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_FALSE(manager_->fInitialState());
    manager_->processBackupData(session(100, "older"), true);
    EXPECT_EQ(loaded.count(), 1) << "later merges only add sessions";

    // No history at all still ends the load.
    manager_->resetAllData();
    manager_->setFInitialState(true);
    manager_->processBackupData(std::any(), true);
    EXPECT_EQ(loaded.count(), 2);
    EXPECT_FALSE(manager_->currentBackupSession());
}

TEST_F(SessionMergeTest, HistoryLoadedOnceTheListIsAsLongAsTheStoragesFiles) {
    NotificationCounter historyLoaded(kBackupHistoryLoadedNotification);
    storage_->list({"a.tessarc", "b.tessarc", "c.tessarc"});
    manager_->processBackupData(session(10, "newest"), true);
    manager_->processBackupData(session(5, "older"), true);
    EXPECT_EQ(historyLoaded.count(), 0);
    manager_->processBackupData(session(1, "oldest"), false);
    EXPECT_EQ(historyLoaded.count(), 0) << "only a merge that asks for it announces";
    manager_->processBackupData(session(1, "oldest"), true);
    EXPECT_EQ(historyLoaded.count(), 1);
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{1, 5, 10}));
}

class ImportTest : public ManagerTest {};

TEST_F(ImportTest, ImportedSessionBecomesCurrentOnceWithOneSuffix) {
    NotificationCounter loaded(kDataLoadedNotification);
    const std::string text = CydiaFileManager::historyTextOf(session(4000, "Holiday"));
    const std::string path = temporaryPath("Inbox-import.tessarc");
    for (int round = 0; round < 2; ++round) {
        writeFile(path, text);
        manager_->setDataToImport(path);
        manager_->importData();
        EXPECT_FALSE(manager_->dataToImport());
        EXPECT_FALSE(fs::exists(path)) << "a decoded import is removed";
    }
    ASSERT_EQ(manager_->backupSessions().size(), 1u);
    ASSERT_TRUE(manager_->currentBackupSession());
    EXPECT_EQ(manager_->currentBackupSession()->title(), "Holiday [IMPORTED DATA]!");
    EXPECT_EQ(loaded.count(), 2);

    // Importing the session already imported keeps its one suffix.
    writeFile(path, CydiaFileManager::historyTextOf(manager_->currentBackupSession()));
    manager_->setDataToImport(path);
    manager_->importData();
    EXPECT_EQ(manager_->currentBackupSession()->title(), "Holiday [IMPORTED DATA]!");
}

TEST_F(ImportTest, FileThatIsNoSessionStaysAndTheUserIsTold) {
    NotificationCounter loaded(kDataLoadedNotification);
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"corrupt", "definitely not a history"},
        {"a whole note instead of one session", CydiaFileManager::historyTextOf(SessionList{session(1, "x")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        gui::Application::shared().resetForTesting();
        const std::string path = temporaryPath("Inbox-bad.tessarc");
        writeFile(path, c.text);
        manager_->setDataToImport(path);
        manager_->importData();
        EXPECT_EQ(readFile(path), c.text) << "nothing the user handed in is lost";
        EXPECT_EQ(shownAlertMessage(), fnd::localizedString("BACKUP_CORRUPTED"));
        EXPECT_FALSE(manager_->dataToImport());
        fs::remove(path);
    }
    EXPECT_TRUE(manager_->backupSessions().empty());
    EXPECT_FALSE(manager_->currentBackupSession());
    EXPECT_EQ(loaded.count(), 0);

    // A file that is not there changes nothing either.
    manager_->setDataToImport(temporaryPath("Inbox-gone.tessarc"));
    manager_->importData();
    EXPECT_FALSE(manager_->dataToImport());
}

TEST_F(ImportTest, SessionsHandedOverByNotificationJoinTheListOnce) {
    NotificationCounter imported(kDataImportedNotification);
    auto& center = fnd::NotificationCenter::shared();
    center.post(kTransfertDataReceivedNotification, session(20, "mailed"));
    center.post(kTransfertDataReceivedNotification, session(20.2, "mailed twice"));
    center.post(kTransfertDataReceivedNotification, std::string("not a session"));
    center.post(kDropboxFileDownloadedNotification, CydiaFileManager::historyTextOf(session(10, "downloaded")));
    center.post(kDropboxFileDownloadedNotification, std::string("garbage"));
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{10, 20}));
    EXPECT_EQ(imported.count(), 1) << "a session already known is neither stored nor announced again";
}

} // namespace
} // namespace tessaly
