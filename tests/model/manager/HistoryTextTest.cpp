// The session-history text in both directions, history files fetched by a storage, the merge of decoded sessions
// into the session list, and the import of a history file the program was handed.
#include "ManagerTestSupport.h"

#include "model/Application.h"
#include "model/PackageSection.h"
#include "model/RepositorySource.h"

#include "contracts/StorageBackendClass.h"

#include "core/DataExtension.h"
#include "engine/PhotoVideoAlbum.h"
#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/values/Base64.h"
#include "fnd/values/PropertyList.h"
#include "fnd/values/Zlib.h"
#include "net/UrlEncoding.h"
#include "storage/AbstractStorageHelper.h"
#include "tests/fakes/ScriptedStorageHelper.h"

#include <algorithm>
#include <any>
#include <thread>

namespace tessaly {
namespace {

using namespace manager_testing;

using SessionPtr = std::shared_ptr<BackupSession>;
using SessionList = CydiaFileManager::SessionList;

// The one session of a decoded history file; none for a list, a failure or nothing.
SessionPtr decodedSession(const std::shared_ptr<DecodedBackupHistory>& data) {
    // The cast gives null both for a null pointer and for data of another type, so one check
    // covers both. A list is refused even when it holds a single session, which keeps the note
    // form and the single-file form apart.
    const auto history = std::dynamic_pointer_cast<DecodedSessionHistory>(data);
    if (!history || history->isList() || history->sessions().size() != 1) return nullptr;
    return history->sessions().front();
}

// A failed result becomes null, so a test can assert on the pointer alone. Converting to the base
// pointer type by hand selects the overload above, which then applies the same single-session
// rule.
SessionPtr decodedSession(const fnd::Result<std::shared_ptr<DecodedSessionHistory>>& result) {
    return result ? decodedSession(std::shared_ptr<DecodedBackupHistory>(result.value())) : nullptr;
}

// Decodes with the context the manager reports at the moment of the call. Tests that depend on
// particular reader settings call decodeHistoryText themselves and pass a context of their own.
fnd::Result<std::shared_ptr<DecodedSessionHistory>> decodedText(const std::string& text) {
    return CydiaFileManager::decodeHistoryText(text, CydiaFileManager::sessionDecodeContext());
}

// What a backend hands over after reading one history file, or a note's list.
std::shared_ptr<DecodedBackupHistory> fetched(SessionPtr session) {
    // The second argument is what isList() reports later. It is false here, so the one session
    // stands for a single history file, while the overload below marks its sessions as a list
    // whatever their number.
    return std::make_shared<DecodedSessionHistory>(SessionList{std::move(session)}, false);
}
std::shared_ptr<DecodedBackupHistory> fetched(SessionList sessions) {
    return std::make_shared<DecodedSessionHistory>(std::move(sessions), true);
}

// Base64 of a zlib stream of the given bytes: the outer layers of a history text around any content.
std::string wrapped(const std::string& bytes) {
    // Both outer layers are valid, so a text built here passes the Base64 and zlib steps and a
    // refusal must come from the content inside.
    return fnd::base64Encode(fnd::zlibDeflate(bytes, 9));
}

// A keyed archive of one object of the given class, written by hand.
std::string archiveOfClass(const std::string& className) {
    // Objects refer to each other by their index in this array: 0 is the "$null" placeholder, 1
    // the object itself and 2 its class description. The order of the appends therefore has to
    // match the uid(2) here and the uid(1) of the root below.
    fnd::Value objects = fnd::Value::array();
    objects.append("$null");
    objects.append(fnd::Value::dictionary({{"$class", fnd::Value::uid(2)}, {"title", "x"}}));
    objects.append(fnd::Value::dictionary(
        {{"$classname", className}, {"$classes", fnd::Value::array({className, "NSObject"})}}));
    const fnd::Value archive = fnd::Value::dictionary({{"$archiver", "NSKeyedArchiver"},
                                                       {"$version", 100000},
                                                       {"$top", fnd::Value::dictionary({{"root", fnd::Value::uid(1)}})},
                                                       {"$objects", objects}});
    // The binary format has a native type for the UID references used above.
    return fnd::writePropertyList(archive, fnd::PlistFormat::Binary);
}

class HistoryTextTest : public ManagerTest {};

TEST_F(HistoryTextTest, SessionTravelsAsStrictBase64OfALevelNineZlibStream) {
    // The quarter second is exactly representable in a double, so the date can be compared for
    // equality after the round trip. It also shows that fractions of a second are not rounded
    // away.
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
    // Base64 writes groups of four characters and fills the last one with padding, so a complete
    // text has a length divisible by four.
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << "no line breaks or other characters";
    const auto compressed = fnd::base64Decode(text, fnd::Base64Decoding::Strict);
    ASSERT_TRUE(compressed);
    // Stops the test before the two header bytes are indexed, should the stream be shorter than
    // that.
    ASSERT_GE(compressed->size(), 2u);
    // A zlib header read as one big-endian number is divisible by 31: 0x78DA is 30938, or 31 times
    // 998. The top two bits of 0xDA are both set, which marks the strongest compression class.
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[1]), 0xDA) << "zlib header of level 9";

    const SessionPtr decoded = decodedSession(decodedText(text));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*original));
    // The fields are compared one by one after isEqual, so a failure names the value that was lost
    // in the text.
    EXPECT_EQ(decoded->sessionDate().timeIntervalSinceReferenceDate(), 500000000.25);
    EXPECT_EQ(decoded->rawData(), original->rawData());
    EXPECT_EQ(decoded->quickDescription(), "all my tweaks");
    EXPECT_EQ(decoded->encryptionKey(), "00FF");
    ASSERT_EQ(decoded->repositorySources().size(), 1u);
    EXPECT_EQ(decoded->repositorySources()[0]->link(), "http://apt.lumora.example/debian/");
    EXPECT_EQ(decoded->cydiaSections(), original->cydiaSections());

    // The note form: every session of a device, oldest first.
    const SessionList several = {session(100, "one"), session(300, "three"), session(200, "two")};
    // The dates go in as 100, 300, 200 and are expected back in that same order. Neither writing
    // nor reading the text sorts; putting sessions in date order is left to the merge into the
    // session list.
    const auto list = decodedText(CydiaFileManager::historyTextOf(several));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list.value()->isList());
    EXPECT_EQ(datesOf(list.value()->sessions()), (std::vector<double>{100, 300, 200}));
}

TEST_F(HistoryTextTest, TheReadersContextDecidesWhatASessionOffers) {
    auto stored = session(700, "with data");
    // Chat, Phone and, further down, Photos get a size, while Notes gets none. That lets the loop
    // tell a kind without data from one that the reader's context turned off.
    stored->stockAppChoices().setSize(StockAppKind::Chat, 3.5);
    stored->stockAppChoices().setSize(StockAppKind::Phone, 1.0);
    stored->addApplication(std::make_shared<Application>("Tides"));
    auto album = std::make_shared<PhotoVideoAlbum>("Sintra");
    album->setPhotos({std::string("IMG_0001.JPG")});
    album->setPhotoSize(2.0);
    album->setPhotoSelected(true);
    stored->addPhotoVideoAlbum(album);
    stored->stockAppChoices().setSize(StockAppKind::Photos, 2.0);
    // The session is encoded once and the same text is decoded under each context, so differences
    // between the cases come from the reader and not from the file.
    const std::string text = CydiaFileManager::historyTextOf(stored);

    SessionDecodeContext cloud;
    cloud.cloudStorage = true;
    cloud.devicePlatform = "iPhone7,2";
    SessionDecodeContext chatDeclined = cloud;
    // Only the Chat entry is set. Phone and Photos have no default in this context and are still
    // expected to be chosen, so a missing default counts as a yes.
    chatDeclined.restoreDefaults[StockAppChoices::index(StockAppKind::Chat)] = false;
    SessionDecodeContext onIPad = cloud;
    onIPad.devicePlatform = "iPad4,1";
    // Copied from the storage context, so the iPhone platform stays and cloudStorage is the one
    // difference. That flag alone has to account for the missing choices, applications and albums.
    SessionDecodeContext addressBook = cloud;
    addressBook.cloudStorage = false;

    const struct {
        const char* label;
        SessionDecodeContext context;
        bool chat, phone, photos;
        size_t applications, albums;
    } cases[] = {
        {"a storage, no restore defaults", cloud, true, true, true, 1, 1},
        {"chat declined by its restore default", chatDeclined, false, true, true, 1, 1},
        {"an iPad has no phone data", onIPad, true, false, true, 1, 1},
        {"the address book keeps none of it", addressBook, false, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const SessionPtr decoded = decodedSession(CydiaFileManager::decodeHistoryText(text, c.context));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->stockAppChoices().has(StockAppKind::Chat), c.chat);
        EXPECT_EQ(decoded->stockAppChoices().has(StockAppKind::Phone), c.phone);
        EXPECT_EQ(decoded->stockAppChoices().has(StockAppKind::Photos), c.photos);
        EXPECT_FALSE(decoded->stockAppChoices().has(StockAppKind::Notes)) << "no data, never chosen";
        EXPECT_EQ(decoded->applications().size(), c.applications);
        EXPECT_EQ(decoded->photoVideoAlbums().size(), c.albums);
    }
}

TEST_F(HistoryTextTest, AlbumsTravelWithTheProgramsOwnRegistration) {
    auto stored = session(800, "albums");
    auto album = std::make_shared<PhotoVideoAlbum>("Market day");
    album->setVideos({std::string("IMG_0004.MOV"), std::string("IMG_0005.MOV")});
    album->setVideoSize(9.0);
    album->setVideoSelected(true);
    stored->addPhotoVideoAlbum(album);

    const SessionPtr decoded = decodedSession(decodedText(CydiaFileManager::historyTextOf(stored)));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->photoVideoAlbums().size(), 1u);
    // Checks the concrete class, since a decoder could also hand back some other album type that
    // merely answers to the same name.
    EXPECT_TRUE(std::dynamic_pointer_cast<PhotoVideoAlbum>(decoded->photoVideoAlbums()[0]));
    EXPECT_EQ(decoded->photoVideoAlbums()[0]->name(), "Market day");
    EXPECT_EQ(decoded->totalVideoCount(), 2);
    EXPECT_EQ(decoded->totalVideoSize(), 9.0);

    // Written again, the album is still there.
    decoded->photoVideoAlbums()[0]->setVideoSelected(true);
    // This time the object being encoded is itself the product of a decode. The second pass shows
    // that a session read from a file can be written again without dropping its album.
    const SessionPtr again = decodedSession(decodedText(CydiaFileManager::historyTextOf(decoded)));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->totalVideoCount(), 2);
}

TEST_F(HistoryTextTest, CorruptAndHostileHistoryFilesReadAsNothingAndAreRemoved) {
    // The damaged texts below that start from this one differ from it by a single change, and the
    // same text is decoded unharmed at the end of the test as a control.
    const std::string good = CydiaFileManager::historyTextOf(session(1000, "good"));
    std::string withBreak = good;
    // Ordinary Base64 readers often skip line breaks. Here one break is enough for the whole file
    // to be refused.
    withBreak.insert(withBreak.size() / 2, "\n");
    const std::string compressedGood = fnd::base64Decode(good).value();
    // A zlib stream ends in a four-byte checksum. Cutting eight bytes removes that and the last
    // four bytes of compressed data, while the Base64 around it is made anew and stays valid.
    const std::string cutShort = fnd::base64Encode(compressedGood.substr(0, compressedGood.size() - 8));
    const fnd::ArchiveObject stringRoot("just a text");
    const SessionList mixed = {session(1, "one")};
    // A session and a text share one list. The whole list has to be refused; returning the one
    // good session and skipping the stranger would fail the test.
    fnd::ArchiveObject mixedRoot =
        fnd::ArchiveObject::array({fnd::ArchiveObject(mixed[0]), fnd::ArchiveObject("stray")});

    // The cases work inwards: first the Base64 text, then the zlib stream, then the archive, its
    // classes and its root. The padding case inserts "====" after eight characters, so the length
    // is still a multiple of four and only the position of the padding is wrong.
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
        // The same path serves each round, because the read is expected to delete the file and the
        // next round writes it afresh.
        const std::string path = temporaryPath("2016-01-01_10~00~00.tessarc");
        writeFile(path, c.text);
        EXPECT_FALSE(manager_->retrieveBackupDataFromPath(path) != nullptr);
        EXPECT_FALSE(fs::exists(path)) << "a read history file is removed whether it decoded or not";
    }

    // The good text itself decodes, and its file goes too.
    const std::string path = temporaryPath("2016-01-01_10~00~00.tessarc");
    // Same path and same call as in the loop, so the refusals above can be put down to the content
    // of the files.
    writeFile(path, good);
    EXPECT_TRUE(decodedSession(manager_->retrieveBackupDataFromPath(path)));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(HistoryTextTest, DecompressionIsCappedByTheSetting) {
    // 200000 equal characters shrink to a very short text. A limit on the size of the file would
    // not notice it, so the test exercises the limit on the inflated size.
    const std::string text = CydiaFileManager::historyTextOf(session(1, "big", std::string(200000, 'x')));
    EXPECT_TRUE(decodedSession(decodedText(text)));
    // 65536 lies below the 200000 characters of raw data. The same text decoded a line earlier, so
    // the setting is looked up at each decode and a change takes effect at once.
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(65536), kMaximumInflatedBytes);
    EXPECT_FALSE(decodedText(text).ok()) << "inflating past the cap gives nothing";
}

TEST_F(HistoryTextTest, PathsThatHoldNoHistoryFile) {
    const std::string text = CydiaFileManager::historyTextOf(session(1, "linked"));
    const std::string target = temporaryPath("target.tessarc");
    writeFile(target, text);
    // The link points at a file that would decode, so a null result can only come from the path
    // being a link.
    const std::string link = temporaryPath("link.tessarc");
    fs::create_symlink(target, link);
    const std::string folder = temporaryPath("folder.tessarc");
    fs::create_directories(folder);

    EXPECT_FALSE(manager_->retrieveBackupDataFromPath(""));
    EXPECT_FALSE(manager_->retrieveBackupDataFromPath(temporaryPath("missing.tessarc")));
    EXPECT_FALSE(manager_->retrieveBackupDataFromPath(folder));
    EXPECT_TRUE(fs::is_directory(folder)) << "a folder is left alone";
    EXPECT_FALSE(manager_->retrieveBackupDataFromPath(link)) << "a link is not followed";
    EXPECT_TRUE(fs::exists(target));
    // Removing a symbolic link deletes the link and not the file behind it, which is why the
    // target is removed separately. The folder can go the same way because nothing was put in it.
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
    // The member initialiser of storage_ has run by the time SetUp is called, so the registered
    // class receives a valid pointer. Registering it under kStorageLocal puts the scripted storage
    // where the manager looks for the local one.
    void SetUp() override {
        ManagerTest::SetUp();
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageLocal, std::make_shared<ListedClass>(storage_));
    }
    struct ListedClass final : StorageBackendClass {
        explicit ListedClass(std::shared_ptr<ListedStorage> storage) : storage(std::move(storage)) {}
        // Hands out the same object on each call, so file names or failures a test sets on
        // storage_ reach the storage the manager works with.
        std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return storage; }
        std::shared_ptr<ListedStorage> storage;
    };
    std::shared_ptr<ListedStorage> storage_ = std::make_shared<ListedStorage>();
};

TEST_F(SessionMergeTest, FirstMergeKeepsTheStoredOrderAndLaterMergesSort) {
    // The list holds 300, 100, 300.4 and 200. The third lies 0.4 seconds from the first and is
    // dropped, and the rest keep their order. The last one added, 200, becomes the current
    // session.
    manager_->processBackupData(fetched(SessionList{session(300, "c"), session(100, "a"), session(300.4, "c again"),
                                            session(200, "b")}), true);
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{300, 100, 200}))
        << "appended in the list's order, a session within a second of a known one left out";
    ASSERT_TRUE(manager_->currentBackupSession());
    EXPECT_EQ(manager_->currentBackupSession()->title(), "b") << "the last one becomes current";

    // 50 is new, while 99.6 is 0.4 seconds from 100 and 200.9 is 0.9 seconds from 200, so both
    // twins are left out. The stored 300, 100, 200 is now sorted as well, and the current session
    // does not move.
    manager_->processBackupData(fetched(SessionList{session(50, "older"), session(99.6, "a twin")}), true);
    manager_->processBackupData(fetched(session(200.9, "b twin")), true);
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{50, 100, 200, 300}));
    EXPECT_EQ(manager_->currentBackupSession()->title(), "b");
    // Finds the stored 300 although the dates differ by 0.4 seconds. The next check is exactly one
    // second away and no longer matches, so the window is less than a full second.
    EXPECT_TRUE(manager_->hasBackupSessionDatedOn(fnd::Date(300.4)));
    EXPECT_FALSE(manager_->hasBackupSessionDatedOn(fnd::Date(301)));
}

TEST_F(SessionMergeTest, FirstMergeOfALoadRebuildsTheListsOnce) {
    NotificationCounter loaded(kDataLoadedNotification);
    // This flag marks a load in progress. The first merge rebuilds the lists and clears it, and a
    // merge that finds it cleared does not post the notification again.
    manager_->setFInitialState(true);
    manager_->processBackupData(fetched(session(300, "newest")), true);
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_FALSE(manager_->fInitialState());
    manager_->processBackupData(fetched(session(100, "older")), true);
    EXPECT_EQ(loaded.count(), 1) << "later merges only add sessions";

    // No history at all still ends the load.
    manager_->resetAllData();
    // Raises the flag again after the reset, so the null history below counts as a first merge. It
    // must still clear the waiting state, or a device without history would never finish loading.
    manager_->setFInitialState(true);
    manager_->processBackupData(nullptr, true);
    EXPECT_EQ(loaded.count(), 2);
    EXPECT_FALSE(manager_->currentBackupSession());
}

TEST_F(SessionMergeTest, HistoryLoadedOnceTheListIsAsLongAsTheStoragesFiles) {
    NotificationCounter historyLoaded(kBackupHistoryLoadedNotification);
    // Three names set the length the session list has to reach. After the first two merges it
    // holds two sessions, one short of the announcement.
    storage_->list({"a.tessarc", "b.tessarc", "c.tessarc"});
    manager_->processBackupData(fetched(session(10, "newest")), true);
    manager_->processBackupData(fetched(session(5, "older")), true);
    EXPECT_EQ(historyLoaded.count(), 0);
    manager_->processBackupData(fetched(session(1, "oldest")), false);
    EXPECT_EQ(historyLoaded.count(), 0) << "only a merge that asks for it announces";
    // This session is already in the list, so the merge adds nothing. The list is three long and
    // the caller asks for the announcement, which shows that the length is checked even when no
    // session was added.
    manager_->processBackupData(fetched(session(1, "oldest")), true);
    EXPECT_EQ(historyLoaded.count(), 1);
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{1, 5, 10}));
}

class ImportTest : public ManagerTest {};

TEST_F(ImportTest, ImportedSessionBecomesCurrentOnceWithOneSuffix) {
    NotificationCounter loaded(kDataLoadedNotification);
    const std::string text = CydiaFileManager::historyTextOf(session(4000, "Holiday"));
    const std::string path = temporaryPath("Inbox-import.tessarc");
    // The file is written inside the loop because a successful import deletes it. The second round
    // brings the same date again: the list stays at one session, yet the lists are reloaded, hence
    // two notifications.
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

// A file opened by the program arrives as a URL: blanks and other bytes escaped, sometimes with the host
// "localhost", and from the application delegate without its "file://".
TEST_F(ImportTest, TheFileURLOfTheImportIsDecoded) {
    const std::string path = temporaryPath("My Backup #1.tessarc");
    // Only the directory goes through the encoder. The file name is escaped by hand, %20 for the
    // blank and %23 for the number sign, so the expected form does not depend on the code that
    // produces such addresses.
    const std::string encoded = net::pathEncoded(Supervisor::sharedSupervisor().temporaryDirectory()) +
                                "/My%20Backup%20%231.tessarc";
    // The first four forms lead to the same local path, with or without scheme and with or without
    // "localhost". A different host is refused, and so is the last address, whose "%2" is an
    // escape missing its second digit.
    const struct {
        std::string address;
        bool imported;
    } cases[] = {
        {"file://" + encoded, true},
        {"file://localhost" + encoded, true},
        {encoded, true},
        {"localhost" + encoded, true},
        {"file://elsewhere.example" + encoded, false},
        {"file://" + encoded + "%2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Clears what earlier rounds left behind, so an alert from one address cannot be taken for
        // the answer to the next.
        gui::Application::shared().resetForTesting();
        // The file is present in the refused cases too. The refusal therefore rests on the
        // address, and the check that the file survives has something to look at.
        writeFile(path, CydiaFileManager::historyTextOf(session(4000, "Holiday")));
        manager_->setDataToImport(c.address);
        manager_->importData();
        EXPECT_EQ(fs::exists(path), !c.imported) << "an imported file is removed, any other left alone";
        if (c.imported) {
            ASSERT_TRUE(manager_->currentBackupSession());
            EXPECT_EQ(manager_->currentBackupSession()->title(), "Holiday [IMPORTED DATA]!");
            EXPECT_FALSE(shownAlertMessage());
        } else {
            EXPECT_EQ(shownAlertMessage(), fnd::localizedString("BACKUP_CORRUPTED"));
        }
    }
}

TEST_F(ImportTest, SecondImportListsOnlyItsOwnPackages) {
    const std::string path = temporaryPath("Inbox-import.tessarc");
    // Reads the manager's sections afresh at each call and flattens them into one list of
    // identifiers, so leftovers show up whichever section they sit in.
    const auto sectionPackages = [&] {
        std::vector<std::string> ids;
        for (const auto& section : manager_->oldPackageSections().items()) {
            for (const auto& package : section->packages()) ids.push_back(package->packageName());
        }
        return ids;
    };
    writeFile(path, CydiaFileManager::historyTextOf(session(100, "first", "First\tcom.example.first\t1\tM\tTweaks\t\n")));
    manager_->setDataToImport(path);
    manager_->importData();
    EXPECT_EQ(sectionPackages(), (std::vector<std::string>{"com.example.first"}));

    // Both sessions put their package in the section "Tweaks". If the old sections were reused,
    // the first package would appear next to the second and the list would have two entries.
    writeFile(path, CydiaFileManager::historyTextOf(session(200, "second", "Second\tcom.example.second\t1\tM\tTweaks\t\n")));
    manager_->setDataToImport(path);
    manager_->importData();
    EXPECT_EQ(sectionPackages(), (std::vector<std::string>{"com.example.second"}));
}

TEST_F(ImportTest, FileThatIsNoSessionStaysAndTheUserIsTold) {
    NotificationCounter loaded(kDataLoadedNotification);
    // The second case is a valid text that decodes, but as a list. An import accepts a single
    // session only, even when the list has just one entry.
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
        // Compares the content, not just the presence, so a file that was emptied or rewritten
        // would fail as well.
        EXPECT_EQ(readFile(path), c.text) << "nothing the user handed in is lost";
        EXPECT_EQ(shownAlertMessage(), fnd::localizedString("BACKUP_CORRUPTED"));
        EXPECT_FALSE(manager_->dataToImport());
        fs::remove(path);
    }
    EXPECT_TRUE(manager_->backupSessions().empty());
    EXPECT_FALSE(manager_->currentBackupSession());
    EXPECT_EQ(loaded.count(), 0);

    // A file that cannot be read changes nothing either, and is told the same way.
    gui::Application::shared().resetForTesting();
    // Nothing was written under this name, so the import fails at reading instead of decoding. The
    // pending path still has to be cleared, or it would be taken up again.
    manager_->setDataToImport(temporaryPath("Inbox-gone.tessarc"));
    manager_->importData();
    EXPECT_FALSE(manager_->dataToImport());
    EXPECT_EQ(shownAlertMessage(), fnd::localizedString("BACKUP_CORRUPTED"));
    EXPECT_TRUE(manager_->backupSessions().empty());
}

// A session handed over by notification is stored on the current storage; one the storage does not take is
// neither kept nor announced as imported, and the person is told.
TEST_F(SessionMergeTest, SessionsHandedOverByNotificationJoinTheListOnceWhenStored) {
    NotificationCounter imported(kDataImportedNotification);
    // Storing blocks: the sessions come from a worker, as a transfer hands them over.
    const auto post = [](const char* name, std::any object) {
        // Joining at once runs the posts strictly one after another and keeps the captured name
        // and object alive until the worker is done with them.
        std::thread([&] { fnd::NotificationCenter::shared().post(name, std::move(object)); }).join();
    };
    // A transfer hands over a session object, a download the history text. The payload travels as
    // std::any, so the handler has to check its type; the plain string posted as a transfer is
    // ignored.
    post(kTransfertDataReceivedNotification, session(20, "mailed"));
    post(kTransfertDataReceivedNotification, session(20.2, "mailed twice"));
    post(kTransfertDataReceivedNotification, std::string("not a session"));
    post(kDropboxFileDownloadedNotification, CydiaFileManager::historyTextOf(session(10, "downloaded")));
    post(kDropboxFileDownloadedNotification, std::string("garbage"));
    // Of the five posts, two add a session: 20.2 is within a second of 20, one payload has the
    // wrong type and one text does not decode. The later arrival, 10, is sorted in front.
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{10, 20}));
    EXPECT_EQ(imported.count(), 1) << "a session already known is neither stored nor announced again";

    // Makes the storage fail for the next session. Its date, 30, is new to the list, so its
    // absence afterwards comes from the failed store and not from the duplicate rule.
    storage_->throwNext();
    post(kTransfertDataReceivedNotification, session(30, "refused by the storage"));
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{10, 20}));
    EXPECT_EQ(imported.count(), 1);
    // The posts ran on worker threads, while alerts are shown by way of the main queue. It has to
    // be drained before the queued dialogs are inspected.
    fnd::MainQueue::runUntilIdle();
    std::vector<std::string> messages;
    for (const auto& dialog : gui::Application::shared().queuedDialogs()) {
        if (auto alert = std::dynamic_pointer_cast<gui::AlertView>(dialog)) messages.push_back(alert->message());
    }
    // Built from the same localisation key and the current storage's name, so the comparison holds
    // in whichever language the tests run. The search covers the whole queue because other dialogs
    // may be waiting too.
    const std::string told =
        fnd::localizedFormat("IMPORT_NOT_STORED", Supervisor::sharedSupervisor().storageEngineName());
    EXPECT_NE(std::find(messages.begin(), messages.end(), told), messages.end()) << "the person is not told";
}

} // namespace
} // namespace tessaly
