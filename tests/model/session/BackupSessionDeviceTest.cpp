// The session record in the device: its archive read back by our unarchiver and by Python's plistlib, archives
// written by Python in the platform's layout (older keys included), the decoder's rules and the filling and sizes.
#include "model/Application.h"
#include "model/ArchivableFolder.h"
#include "model/BackupSession.h"
#include "model/CydiaFile.h"
#include "model/CydiaFileManager.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"
#include "model/SHSHBlob.h"
#include "model/WebClip.h"

#include "app/ArchiveClasses.h"
#include "dev/ShellText.h"
#include "core/Mirrors.h"
#include "engine/PhotoVideoAlbum.h"
#include "core/Supervisor.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/values/Json.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace tessaly {
namespace {

// An album as a session keeps it: file names and sizes, chosen for what was backed up.
std::shared_ptr<PhotoVideoAlbum> albumOf(const std::string& name, const std::vector<std::string>& photos,
                                         double photoSize, const std::vector<std::string>& videos, double videoSize) {
    auto album = std::make_shared<PhotoVideoAlbum>(name);
    album->setPhotos(PhotoVideoAlbum::Entries(photos.begin(), photos.end()));
    album->setVideos(PhotoVideoAlbum::Entries(videos.begin(), videos.end()));
    album->setPhotoSize(photoSize);
    album->setVideoSize(videoSize);
    // The three sizes are set independently, so the total has to be given here as the sum: 4.5 for
    // photos and 0 for videos make 4.5.
    album->setSize(photoSize + videoSize);
    // A half without file names stays unchosen. Tests that need another choice set it on the
    // returned album afterwards, as the size test does with its video album.
    album->setPhotoSelected(!photos.empty());
    album->setVideoSelected(!videos.empty());
    return album;
}

constexpr char kScript[] = TESSALY_SOURCE_DIR "/tests/model/session/session_archive.py";
constexpr char kWeather[] = "/var/mobile/Library/Preferences/com.apple.weather.plist";
constexpr char kIconState[] = "/var/mobile/Library/SpringBoard/IconState.plist";
// Settings that decide what is chosen when a session is decoded. They are cleared around each
// test, because a value left by one test would change the choices the next one sees. A test that
// stores another restore setting should add its key here.
constexpr const char* kRestoreDefaultKeys[] = {"Calendar_Restore", "Chat_Restore",   "Contacts_Restore",
                                               "Health_Restore",   "Maps_Restore",   "Notes_Restore",
                                               "Phone_Restore",    "Photos_Restore", "Videos_Restore",
                                               "Safari_Restore",   "Restore_ArchivableFolders"};

// What a command prints; the test fails when it does not exit with 0.
std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        // ADD_FAILURE records the failure and lets the function go on to return a string; the
        // ASSERT macros cannot be used in a function that returns a value.
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    // The output is read in blocks and appended with its count, so output longer than one buffer,
    // or with NUL bytes in it, arrives whole.
    std::array<char, 4096> buffer{};
    size_t count;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), count);
    // pclose waits for the command to end, so files the command writes are complete once this
    // function returns. Its result is a wait status, which is 0 only for a normal exit with code
    // 0.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

// The session script, quoted for the shell: the checkout's path may hold blanks.
std::string python() { return "python3 " + dev::shellQuote(kScript); }

// The names are fixed, so a later write under the same name replaces the earlier file.
std::string temporaryPath(const std::string& name) { return (fs::temp_directory_path() / name).string(); }

// The tests share one supervisor, whose current storage and stored settings steer both building
// and archiving a session. The fixture therefore puts that state back before and after each test,
// and its helpers lead a session through our archiver, our unarchiver or the Python script.
class BackupSessionTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Once for the suite is enough, but it must come before the first archive: the tests write
        // and read the program's own classes by their registered names.
        registerProgramArchiveClasses();
    }

    void SetUp() override {
        supervisor().setStorageToLocal();
        // A null value stands for "no setting", which is not the same as a stored false or an
        // empty list; the table of restore defaults below tells these apart.
        for (const char* key : kRestoreDefaultKeys) store(fnd::Value(), key);
        ArchivableFolder::resetDefaultLists(&CydiaFileManager::savedDefaultList);
        // A flag outside the fixture, set here so that each test starts in the same mode.
        fBackupMode = true;
    }
    // The supervisor outlives the fixture, so the same reset runs again at the end. Otherwise a
    // test that switched to the address book or stored a restore default would leave that behind
    // for other suites in the process.
    void TearDown() override { SetUp(); }

    static Supervisor& supervisor() { return Supervisor::sharedSupervisor(); }
    static void store(const fnd::Value& value, const std::string& key) {
        supervisor().lowLevelStorePreferencesData(value, key);
    }

    // Written for the current storage, as the data manager writes history texts.
    static std::string archive(const std::shared_ptr<BackupSession>& session) {
        // The scope object must live until the archiver returns, because the session's encoder
        // takes the target storage from it. The context is fetched at this moment, so a test has
        // to switch the supervisor's storage before it calls archive.
        const ScopedSessionEncodeContext scope(CydiaFileManager::sessionEncodeContext());
        return fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject(session));
    }
    static std::shared_ptr<BackupSession> unarchive(const std::string& bytes) {
        // Decoding has two steps. The unarchiver builds the record from the allowed classes, then
        // completeDecoding is given the device's context. A root of another class gives a null
        // session, which is reported here and returned, so callers assert the result before they
        // use it.
        auto session = fnd::KeyedUnarchiver::unarchiveObjectWithData(bytes, archivableClassNames()).as<BackupSession>();
        EXPECT_TRUE(session) << "the root is not a session";
        if (session) session->completeDecoding(CydiaFileManager::sessionDecodeContext());
        return session;
    }

    // The object graph of an archive as Python's plistlib sees it.
    static fnd::Value readWithPython(const std::string& bytes) {
        const std::string path = temporaryPath("session-read.tessarc");
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before Python opens the file. Binary mode keeps them unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return fnd::readJson(commandOutput(python() + " read " + dev::shellQuote(path)));
    }
    // Path to "$classes" of every collection and instance of an archive, as Python's plistlib sees them.
    static fnd::Value classesWithPython(const std::string& bytes) {
        // The answer is one flat dictionary. Its keys are paths such as
        // ".webclips[0].preferencePlistData" and its values are lists of class names, the object's
        // own class first.
        const std::string path = temporaryPath("session-classes.tessarc");
        std::ofstream(path, std::ios::binary) << bytes;
        return fnd::readJson(commandOutput(python() + " classes " + dev::shellQuote(path)));
    }
    // A session that Python wrote in the platform's layout.
    static std::shared_ptr<BackupSession> pythonSession(const std::string& name) {
        const std::string path = temporaryPath(name + ".tessarc");
        // The name picks the layout that the script writes and also names the file. The command
        // has ended by the time the file is opened below.
        commandOutput(python() + " write " + dev::shellQuote(name) + " " + dev::shellQuote(path));
        std::ifstream in(path, std::ios::binary);
        return unarchive(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    // The names come back in the order the script lists them, which is what lets a test compare
    // the order of keys and not just their presence.
    static std::vector<std::string> keysOf(const fnd::Value& object) {
        std::vector<std::string> keys;
        for (const fnd::Value& key : object["$keys"].asArray()) keys.push_back(key.asString());
        return keys;
    }
    static std::vector<std::string> classesOf(const fnd::Value& object) {
        std::vector<std::string> classes;
        for (const fnd::Value& name : object["$classes"].asArray()) classes.push_back(name.asString());
        return classes;
    }

    // A session with a value in every field kind, all ten kinds backed up.
    static std::shared_ptr<BackupSession> fullSession() {
        // The quarter second has an exact binary form, so tests can compare the decoded date with
        // plain equality. sessionOrigin is asked while the session is built: a test about another
        // storage must switch to it before calling fullSession.
        auto session = std::make_shared<BackupSession>(fnd::Date(495000000.25), CydiaFileManager::sessionOrigin());
        session->setTitle("Before the trip");
        session->setQuickDescription("Zwölf Boxkämpfer");
        // A session with a key counts as encrypted, which is why its decoded title carries the
        // lock. The password test hands out this same text as the token for its right password.
        session->setEncryptionKey("dG9rZW4=");
        session->setRawData(std::string("Flex 2\tcom.pembrik.flex2\t2.9\tPembrik\tTweaks\t\n"));
        // The package count is stored on its own and not worked out from the text above, so it is
        // set to match the one line there.
        session->setNbPackages(1);
        session->setCydiaSections(fnd::Value::dictionary({{"Tweaks", fnd::Value::dictionary({{"Visible", true}})}}));
        session->addRepositorySource(std::make_shared<RepositorySource>(fnd::Value::dictionary(
            {{"URI", "http://apt.example.net/"}, {"Type", "deb"}, {"Distribution", "stable"},
             {"Sections", fnd::Value::array({"main"})}})));
        // The explicit length of 8 keeps the NUL and the byte after it; a string made from the
        // literal alone would end after six characters. The second entry is null, which stands for
        // a file listed without its bytes.
        session->setPreferencesData(fnd::Value::dictionary(
            {{RepositorySource::kPackageManagerSettingsPath, fnd::Value::data(std::string("bplist\0\x01", 8))},
             {kWeather, fnd::Value()}}));
        session->setSpringBoardData(fnd::Value::dictionary({{kIconState, fnd::Value()}}));
        session->setPermissionsData(fnd::Value::dictionary(
            {{kWeather, fnd::Value::dictionary({{"NSFilePosixPermissions", 0600}, {"NSFileOwnerAccountName", "mobile"}})}}));
        // Sizes run from 0.5 for the first kind to 9.5 for the tenth, so a size stored under the
        // wrong kind shows up. Halves are exact in binary and can be compared with plain equality.
        double size = 0.5;
        for (int kind = 0; kind < kStockAppKindCount; ++kind, size += 1) {
            session->stockAppChoices().setHas(static_cast<StockAppKind>(kind), true);
            session->stockAppChoices().setSize(static_cast<StockAppKind>(kind), size);
        }
        auto application = std::make_shared<Application>("Fieldnote");
        application->setBundleIdentifier("com.example.fieldnote");
        session->addApplication(application);
        session->setSHSHBlobs(BackupSession::List<SHSHBlob>{std::make_shared<SHSHBlob>("1234-iPhone5,2-7.0.shsh")});
        session->setWebclips(BackupSession::List<WebClip>{
            std::make_shared<WebClip>("tides.webclip", fnd::Value::dictionary({{"Title", "Tides"}}))});
        // This album has photos only, so albumOf leaves its video half unchosen. Tests on totals
        // count on two photos of 4.5 together.
        session->addPhotoVideoAlbum(albumOf("Sintra", {"IMG_0001.JPG", "IMG_0002.JPG"}, 4.5, {}, 0));
        session->addArchivableFolder(std::make_shared<ArchivableFolder>(
            CydiaFileManager::folderCatalogueContext(), "Hosts file", std::nullopt, 33, "/private/etc/hosts", true, false, false));
        return session;
    }
};

TEST_F(BackupSessionTest, RoundTripKeepsEveryFieldKind) {
    const auto original = fullSession();
    const auto decoded = unarchive(archive(original));
    ASSERT_TRUE(decoded);

    // The checks after this one look at the fields one by one, so they do not depend on what
    // isEqual compares, and a failure names the field.
    EXPECT_TRUE(decoded->isEqual(*original));
    EXPECT_EQ(decoded->sessionDate().timeIntervalSinceReferenceDate(), 495000000.25);
    EXPECT_EQ(decoded->version(), original->version());
    EXPECT_EQ(decoded->deviceName(), original->deviceName());
    // A literal and not the original's value, so this line needs a test device that reports this
    // model.
    EXPECT_EQ(decoded->deviceFirmware(), "iPhone7,2");
    EXPECT_EQ(decoded->title(), "🔒 Before the trip") << "an encrypted session shows the lock";
    EXPECT_EQ(decoded->quickDescription(), "Zwölf Boxkämpfer");
    EXPECT_TRUE(decoded->isEncrypted());
    EXPECT_EQ(decoded->rawData(), original->rawData());
    EXPECT_EQ(decoded->nbPackages(), 1);
    EXPECT_EQ(decoded->cydiaSections(), original->cydiaSections());
    EXPECT_EQ(decoded->preferencesData(), original->preferencesData()) << "bytes with NUL and null entries";
    EXPECT_EQ(decoded->springBoardData(), original->springBoardData());
    EXPECT_EQ(decoded->permissionsData(), original->permissionsData());
    ASSERT_EQ(decoded->repositorySources().size(), 1u);
    EXPECT_EQ(decoded->repositorySources()[0]->link(), "http://apt.example.net/");
    EXPECT_EQ(decoded->repositorySources()[0]->sections(), std::vector<std::string>{"main"});
    ASSERT_EQ(decoded->applications().size(), 1u);
    EXPECT_EQ(decoded->applications()[0]->bundleIdentifier(), "com.example.fieldnote");
    ASSERT_EQ(decoded->SHSHBlobs().size(), 1u);
    // The chip id is taken from the file name: "1234-iPhone5,2-7.0.shsh" gives the part before the
    // first hyphen.
    EXPECT_EQ(decoded->SHSHBlobs()[0]->chipId(), "1234");
    ASSERT_EQ(decoded->webclips().size(), 1u);
    // The title in the clip's property list is shown, not the file name "tides.webclip".
    EXPECT_EQ(decoded->webclips()[0]->displayName(), "Tides");
    ASSERT_EQ(decoded->archivableFolders().size(), 1u);
    EXPECT_EQ(decoded->archivableFolders()[0]->folderContents()->entries,
              std::vector<std::string>{"/private/etc/hosts"});
    ASSERT_EQ(decoded->photoVideoAlbums().size(), 1u);
    EXPECT_EQ(decoded->totalPhotoCount(), 2);
    EXPECT_EQ(decoded->totalPhotoSize(), 4.5);

    // Without restore defaults every kind with data is chosen (Phone too: this device is an iPhone).
    EXPECT_TRUE(decoded->hasAppDataIndexed());
    // Start and step must match the loop in fullSession, since the expected size of each kind is
    // worked out again here and not read from the original.
    double size = 0.5;
    for (int kind = 0; kind < kStockAppKindCount; ++kind, size += 1) {
        EXPECT_TRUE(decoded->stockAppChoices().has(static_cast<StockAppKind>(kind))) << kind;
        EXPECT_EQ(decoded->stockAppChoices().size(static_cast<StockAppKind>(kind)), size) << kind;
    }
    // The weather entry is null and still gets an object, so both listed files appear.
    EXPECT_EQ(decoded->preferencesFileObjects().size(), 2u);
    EXPECT_EQ(decoded->springboardDataObjects().size(), 1u);
}

TEST_F(BackupSessionTest, PythonFindsTheClassNamesAndKeysInTheirOrder) {
    const fnd::Value root = readWithPython(archive(fullSession()));
    EXPECT_EQ(root["$classname"].asString(), "BackupSession");
    EXPECT_EQ(classesOf(root), (std::vector<std::string>{"BackupSession", "NSObject"}));
    // The whole list is compared, so a key that is added, dropped or moved fails here. The first
    // 17 keys, up to permissionsData, are what an address book archive holds. Local storage adds
    // the index flag, ten choices, ten sizes, the albums and the folders, which makes 40.
    EXPECT_EQ(keysOf(root), (std::vector<std::string>{
                                "version", "deviceName", "title", "quickDescription", "encryptionKey", "sessionDate",
                                "nbPackages", "repositorySources", "rawData", "deviceFirmware", "applications",
                                "SHSHBlobs", "webclips", "cydiaSections", "preferencesData", "springBoardData",
                                "permissionsData", "fAppDataIndexed", "fCalendar", "fChat", "fContacts", "fHealth",
                                "fMaps", "fNotes", "fPhone", "fPhotos", "fVideos", "fSafari", "calendarDataSize",
                                "chatDataSize", "contactsDataSize", "healthDataSize", "mapsDataSize", "notesDataSize",
                                "phoneDataSize", "photosDataSize", "safariDataSize", "videosDataSize",
                                "photoVideoAlbums", "archivableFolders"}));
    EXPECT_EQ(root["sessionDate"]["$date"].asReal(), 495000000.25);
    EXPECT_EQ(root["nbPackages"].asInteger(), 1);
    // The size keys stand in another order than the choice keys: safariDataSize comes before
    // videosDataSize. The value still belongs to the tenth kind, 0.5 + 9 = 9.5, so keys and kinds
    // are matched by name and not by position.
    EXPECT_EQ(root["safariDataSize"].asReal(), 9.5) << "sizes follow the record's order of kinds";
    EXPECT_EQ(root["preferencesData"]["$dictionary"][kWeather]["$null"].asBool(), true);
    // The script gives data as hexadecimal text, two digits a byte. Sixteen digits prove that all
    // eight bytes were stored, the NUL among them.
    EXPECT_EQ(root["preferencesData"]["$dictionary"][RepositorySource::kPackageManagerSettingsPath]["$data"].asString(),
              "62706c6973740001");

    const struct {
        const char* key;
        std::vector<std::string> classes;
    } items[] = {
        {"repositorySources", {"RepositorySource", "SelectableItem", "NSObject"}},
        {"applications", {"Application", "SelectableItem", "NSObject"}},
        {"SHSHBlobs", {"SHSHBlob", "SelectableItem", "NSObject"}},
        {"webclips", {"WebClip", "PreferenceFile", "SelectableItem", "NSObject"}},
        {"photoVideoAlbums", {"PhotoVideoAlbum", "SelectableItem", "NSObject"}},
        {"archivableFolders", {"ArchivableFolder", "SelectableItem", "NSObject"}},
    };
    for (const auto& [key, classes] : items) {
        // The list must hold its one record before element 0 is looked at, so this has to stop the
        // test and not merely note a failure.
        ASSERT_EQ(root[key].size(), 1u) << key;
        EXPECT_EQ(classesOf(root[key][0]), classes) << key;
    }
    // The keys of a folder record are fixed in order as well. The choice made on the folder is not
    // among them.
    EXPECT_EQ(keysOf(root["archivableFolders"][0]),
              (std::vector<std::string>{"name", "size", "packageName", "dataFolderPath", "fExists",
                                        "fSelectableContent", "folderType", "folderContents"}));
}

// What the backup stored of each archive travels under keys of their own after every earlier key: the bytes as the
// version that began measuring wrote them, so that it (and every earlier version) reads the session as before, then
// the member counts. A reader takes only whole positive counts, and a member count only beside its bytes.
TEST_F(BackupSessionTest, StoredArchiveMeasuresTravelUnderNewLastKeys) {
    const auto original = fullSession();
    original->setArchiveMeasure("NOTES", ArchiveMeasure{3 * 1024 * 1024, 40});
    original->setArchiveMeasure("APPLICATIONS_DATA/Fieldnote.tbz", ArchiveMeasure{10240, std::nullopt});
    // Setting a measure and then setting nullopt takes it away again, so SAFARI must be missing
    // after decoding and not come back as a zero.
    original->setArchiveMeasure("SAFARI", ArchiveMeasure{2048, 3});
    original->setArchiveMeasure("SAFARI", std::nullopt);
    const auto stored = archive(original);
    const fnd::Value root = readWithPython(stored);
    const auto keys = keysOf(root);
    // Stops the test before the subtraction below: with fewer than two keys the unsigned index
    // would wrap round to a huge number.
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "archiveMeasures");
    EXPECT_EQ(keys.back(), "archiveMemberCounts");
    EXPECT_EQ(root["archiveMeasures"]["$dictionary"]["NOTES"].asInteger(), 3 * 1024 * 1024);
    EXPECT_EQ(root["archiveMemberCounts"]["$dictionary"]["NOTES"].asInteger(), 40);
    // An archive measured without a member count has no entry in the second dictionary. The reader
    // gets nullopt from that absence, so writing 0 in its place would blur "unknown" with a count.
    EXPECT_FALSE(root["archiveMemberCounts"]["$dictionary"].contains("APPLICATIONS_DATA/Fieldnote.tbz"));

    const auto decoded = unarchive(stored);
    ASSERT_TRUE(decoded);
    // 3 shifted left by 20 is 3145728, the same number of bytes as the 3 * 1024 * 1024 stored
    // above.
    EXPECT_EQ(decoded->archiveMeasure("NOTES"), (ArchiveMeasure{uint64_t{3} << 20, 40}));
    EXPECT_EQ(decoded->archiveMeasure("APPLICATIONS_DATA/Fieldnote.tbz"), (ArchiveMeasure{10240, std::nullopt}));
    EXPECT_EQ(decoded->archiveMeasure("SAFARI"), std::nullopt);
    // A session without measures (an earlier version's) records none.
    const auto plain = unarchive(archive(fullSession()));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->archiveMeasure("NOTES"), std::nullopt);
}

TEST_F(BackupSessionTest, NestedCollectionsKeepTheirClassesMutableWhereTheSessionMadeThem) {
    supervisor().setStorageToAddressbook();  // where the SpringBoard dictionaries themselves are kept
    auto session = fullSession();
    // The inner list holds another list, so the check reaches three levels below the session's own
    // dictionary.
    session->setSpringBoardData(fnd::Value::dictionary(
        {{kIconState, fnd::Value::dictionary({{"iconLists", fnd::Value::array({fnd::Value::array({"a"})})}})}}));
    const fnd::Value found = classesWithPython(archive(session));

    const std::vector<std::string> mutableDictionary = {"NSMutableDictionary", "NSDictionary", "NSObject"};
    const std::vector<std::string> dictionary = {"NSDictionary", "NSObject"};
    const std::vector<std::string> mutableArray = {"NSMutableArray", "NSArray", "NSObject"};
    const std::vector<std::string> array = {"NSArray", "NSObject"};
    const std::string weather = std::string("[") + kWeather + "]";
    const std::string icons = std::string("[") + kIconState + "]";
    // In a path a dot leads to an archived key and brackets to a dictionary key or an array index.
    // Collections the session puts together itself are mutable, down to the permissions of one
    // file. What was handed to it ready made, such as the contents of the icon state or the
    // sections, stays immutable at each level.
    const struct {
        std::string path;
        std::vector<std::string> classes;
    } cases[] = {
        {".permissionsData", mutableDictionary},
        {".permissionsData" + weather, mutableDictionary},
        {".preferencesData", mutableDictionary},
        {".springBoardData", mutableDictionary},
        {".springBoardData" + icons, dictionary},
        {".springBoardData" + icons + "[iconLists]", array},
        {".springBoardData" + icons + "[iconLists][0]", array},
        {".cydiaSections", dictionary},
        {".cydiaSections[Tweaks]", dictionary},
        {".repositorySources", mutableArray},
        {".applications", mutableArray},
        {".SHSHBlobs", mutableArray},
        {".webclips", mutableArray},
        {".webclips[0].preferencePlistData", dictionary},
    };
    for (const auto& c : cases) {
        // A missing path stops the test with its name, instead of going on to compare an empty
        // class list.
        ASSERT_TRUE(found.contains(c.path)) << c.path;
        // The class list is wrapped under "$classes" because classesOf expects an object of that
        // shape.
        EXPECT_EQ(classesOf(fnd::Value::dictionary({{"$classes", found[c.path]}})), c.classes) << c.path;
    }
}

TEST_F(BackupSessionTest, TheAddressBookGetsNoKindsAlbumsOrFolders) {
    supervisor().setStorageToAddressbook();
    const auto session = fullSession();
    // The session was built for the address book and is written for it too, since archive follows
    // the supervisor's storage.
    const std::string bytes = archive(session);
    const std::vector<std::string> keys = keysOf(readWithPython(bytes));
    EXPECT_EQ(keys.back(), "permissionsData");
    EXPECT_EQ(keys.size(), 17u);

    supervisor().setStorageToLocal();
    // Goes through local storage first, so that the session written for the address book next is
    // one decoded from a full local archive, with kinds, albums and folders in it.
    const auto onLocal = unarchive(archive(session));
    // The switch comes before both calls on the next line: archive and unarchive each ask for
    // their context when they run.
    supervisor().setStorageToAddressbook();
    const auto decoded = unarchive(archive(onLocal));
    // Counting keys would not show whether a list under a remaining key was emptied, so the
    // decoded content is checked as well.
    EXPECT_EQ(decoded->countAppleStockApps(), 0);
    EXPECT_EQ(decoded->appleStockAppsSize(), 0);
    EXPECT_TRUE(decoded->applications().empty());
    EXPECT_TRUE(decoded->archivableFolders().empty());
    EXPECT_TRUE(decoded->photoVideoAlbums().empty());
    EXPECT_EQ(decoded->repositorySources().size(), 1u) << "what the address book keeps still decodes";

    // Without albums the local archive has no "photoVideoAlbums" key but keeps the folder list.
    supervisor().setStorageToLocal();
    // nullopt means that the session has no album list at all, and the encoder then leaves the key
    // out.
    onLocal->setPhotoVideoAlbums(std::nullopt);
    const std::vector<std::string> localKeys = keysOf(readWithPython(archive(onLocal)));
    EXPECT_EQ(std::count(localKeys.begin(), localKeys.end(), "photoVideoAlbums"), 0);
    EXPECT_EQ(localKeys.back(), "archivableFolders");
}

TEST_F(BackupSessionTest, CurrentLayoutFromPythonDecodes) {
    // These bytes do not come from our encoder, so a mistake made alike in our writing and our
    // reading cannot hide here as it could in a round trip.
    const auto session = pythonSession("current");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->title(), "Before the trip");
    // Without an encryption key the title above is shown as stored, with no lock in front.
    EXPECT_FALSE(session->isEncrypted());
    EXPECT_EQ(session->sessionDate().timeIntervalSinceReferenceDate(), 495000000.5);
    ASSERT_EQ(session->repositorySources().size(), 2u);
    EXPECT_EQ(session->repositorySources()[1]->link(), "https://repo.example.org/");

    // A file of the SpringBoard folder that is no SpringBoard file is dropped.
    EXPECT_EQ(session->springBoardData().size(), 1u);
    EXPECT_TRUE(session->springBoardData().contains(kIconState));

    // Chosen kinds: those with data (the archived flags do not count).
    EXPECT_TRUE(session->hasCalendarData());
    EXPECT_FALSE(session->hasContactsData()) << "size 0";
    EXPECT_FALSE(session->hasSafariData()) << "size 0";
    EXPECT_TRUE(session->hasHealthData());
    EXPECT_TRUE(session->hasVideosData());
    // Three of the ten kinds are not chosen, Contacts and Safari among them because their size is
    // 0.
    EXPECT_EQ(session->countAppleStockApps(), 7);
    // The seven sizes add up to 21. The sum covers unchosen kinds as well, but those with size 0
    // add nothing.
    EXPECT_DOUBLE_EQ(session->appleStockAppsSize(), 1.25 + 3.5 + 2.0 + 0.5 + 0.75 + 4.0 + 9.0);

    // Albums: the photo album without videos reads back with its photo size alone.
    ASSERT_EQ(session->photoVideoAlbums().size(), 2u);
    EXPECT_EQ(session->totalPhotoCount(), 2);
    EXPECT_EQ(session->totalVideoCount(), 1);
    EXPECT_EQ(session->totalVideoSize(), 9.0);
    EXPECT_EQ(session->photoVideoAlbums()[0]->size(), 4.0);

    // Folders: the one of a type this version never archives is left out; the rest sorted by name, case ignored.
    const auto folders = session->archivableFolders();
    // The elements are read by index below, so a wrong count has to end the test here.
    ASSERT_EQ(folders.size(), 2u);
    // Ignoring case puts b before W. A comparison by character code would give the opposite order,
    // because capital letters have the lower codes.
    EXPECT_EQ(folders[0]->name(), "biteSMS");
    EXPECT_EQ(folders[1]->name(), "WEB_CLIPS");
    EXPECT_EQ(folders[0]->folderContents()->entries, (std::vector<std::string>{"QuickReply.plist", "Settings.plist"}));
    // The two folders get their sizes in different ways: this one lists plain names, which have no
    // sizes to add up, while the web clips below are items with sizes of their own.
    EXPECT_EQ(folders[0]->size(), 0.01) << "entry lists keep the stored size";
    const auto clips = folders[1]->contentItems();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0]->name(), "A.webclip");
    EXPECT_EQ(folders[1]->size(), 0.75) << "item lists total their items";
    EXPECT_FALSE(folders[0]->isSelected()) << "no restore default list: nothing is chosen";
}

TEST_F(BackupSessionTest, LegacyLayoutFromPythonDecodes) {
    const auto session = pythonSession("legacy");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->quickDescription(), "before the update") << "the old memo key";
    // The expected text is made with the same format as the program uses, so time zone and
    // language of the machine affect both sides alike.
    const std::string date = fnd::DateFormatter::withFormat(fnd::displayDateFormat).stringFromDate(fnd::Date(400000000));
    // A session without a title falls back to its date, and the lock is put in front of that just
    // as it is before a real title.
    EXPECT_EQ(session->title(), "🔒 " + date) << "untitled and encrypted";

    const auto sources = session->repositorySources();
    ASSERT_EQ(sources.size(), 3u) << "the comment line is dropped";
    EXPECT_EQ(sources[0]->link(), "http://apt.example.net/");
    EXPECT_EQ(sources[1]->link(), "http://repo.example.org/cydia") << "a bare host gets the web scheme";
    EXPECT_EQ(sources[2]->link(), "https://secure.example.com/debs") << "a named scheme is kept";
    // The old layout names only the address of a source, so the other fields take these fixed
    // values.
    for (const auto& source : sources) {
        EXPECT_EQ(source->distribution(), "./");
        EXPECT_EQ(source->type(), "deb");
        EXPECT_TRUE(source->sections().empty());
    }

    EXPECT_TRUE(session->springBoardData().contains("SPRINGBOARD")) << "the oldest layout decodes unchanged";
    EXPECT_TRUE(session->hasChatData());
    EXPECT_FALSE(session->hasNotesData()) << "size 0";
    EXPECT_FALSE(session->hasPhotosData()) << "no albums";
    // A session without stored permissions answers null here, not an empty dictionary.
    EXPECT_TRUE(session->permissionsData().isNull());
    EXPECT_TRUE(session->applications().empty());
    EXPECT_EQ(session->getPackagesNameList(), (std::vector<std::string>{"Flex 2", "biteSMS"}));
}

TEST_F(BackupSessionTest, RestoreDefaultsDecideTheKindsWithData) {
    // A kind is chosen when it has data and its setting does not decline it. The chat setting is a
    // plain yes or no, while the photo setting is a list of album names, so an empty list is how
    // photos are declined. In the last row the chat setting says yes but the size is 0, and chat
    // stays unchosen.
    const struct {
        const char* name;
        fnd::Value chatDefault;    // null: no setting
        double chatSize;
        fnd::Value photosDefault;
        bool chat;
        bool photos;
    } cases[] = {
        {"no settings", fnd::Value(), 3.5, fnd::Value(), true, true},
        {"declined", false, 3.5, fnd::Value::array(), false, false},
        {"chosen", true, 3.5, fnd::Value::array({"Sintra"}), true, true},
        {"chosen without data", true, 0, fnd::Value::array({"Sintra"}), false, true},
    };
    // One session serves all rows. Each row sets the chat size, the chat flag and both settings
    // anew, so nothing carries over from the row before.
    auto session = fullSession();
    for (const auto& c : cases) {
        session->stockAppChoices().setSize(StockAppKind::Chat, c.chatSize);
        // The flag is archived as the opposite of the expected answer. If decoding ever trusted
        // it, each row would fail.
        session->setHasChatData(!c.chat);  // the archived flag never decides
        // The settings have to be stored before the session is decoded, because the choices are
        // made at that point and not when they are asked for.
        store(c.chatDefault, "Chat_Restore");
        store(c.photosDefault, "Photos_Restore");
        const auto decoded = unarchive(archive(session));
        EXPECT_EQ(decoded->hasChatData(), c.chat) << c.name;
        EXPECT_EQ(decoded->hasPhotosData(), c.photos) << c.name;
        if (c.photosDefault.isNull()) {
            // Without this the loop below would pass on an empty list and prove nothing.
            ASSERT_FALSE(decoded->photoVideoAlbums().empty());
            for (const auto& album : decoded->photoVideoAlbums())
                EXPECT_EQ(album->isPhotoSelected(), album->photoCount() > 0)
                    << album->name() << ": without a saved list the photos counted are the albums' photos";
        }
    }
}

TEST_F(BackupSessionTest, FillingFromTheDevice) {
    auto session = std::make_shared<BackupSession>(CydiaFileManager::sessionOrigin());
    // Starts from an empty text, so that what rawData holds later is exactly what addCydiaFile
    // appended.
    session->setRawData(std::string());

    auto selected = std::make_shared<CydiaFile>("Flex 2\tcom.pembrik.flex2\t2.9\tPembrik\tTweaks\t\tinstall ok installed");
    selected->setBackupSelected(true);
    auto unselected = std::make_shared<CydiaFile>("biteSMS\tbitesms\t8.0\tteam\tSocial\t\tinstall ok installed");
    EXPECT_TRUE(session->addCydiaFile(selected));
    // A refused package, whether unchosen or null, is reported by false and must leave the text
    // alone. The comparison of rawData below confirms that only the first call wrote a line.
    EXPECT_FALSE(session->addCydiaFile(unselected));
    EXPECT_FALSE(session->addCydiaFile(nullptr));
    EXPECT_EQ(session->rawData(), selected->backupData() + "\n");

    const fnd::Value entry = fnd::Value::dictionary(
        {{"URI", "http://apt.example.net/"}, {"Type", "deb"}, {"Distribution", "stable"}, {"Sections", fnd::Value::array()}});
    // Two separate objects are made from one entry, so the second is recognised by its content and
    // not by its address.
    session->addRepositorySource(std::make_shared<RepositorySource>(entry));
    session->addRepositorySource(std::make_shared<RepositorySource>(entry));
    EXPECT_EQ(session->repositorySources().size(), 1u) << "an equal source is skipped";

    // Four calls leave two entries: the second weather file is a duplicate and the last path has
    // no file behind it.
    session->addPreferenceFile(std::make_shared<PreferenceFile>(kWeather));
    session->addPreferenceFile(std::make_shared<PreferenceFile>(kWeather));
    session->addPreferenceFile(std::make_shared<PreferenceFile>(RepositorySource::kPackageManagerSettingsPath));
    session->addPreferenceFile(std::make_shared<PreferenceFile>("/var/mobile/Library/Preferences/missing.plist"));
    EXPECT_EQ(session->preferencesFileObjects().size(), 2u);
    const fnd::Value preferences = session->preferencesData();
    EXPECT_EQ(preferences.size(), 2u);
    EXPECT_TRUE(preferences[kWeather].isNull()) << "its bytes travel in the data archive";
    // The package manager's settings are the exception in a session for local storage: their bytes
    // are kept in the record itself. In a session for the address book the weather file carries
    // its bytes too.
    EXPECT_TRUE(preferences[RepositorySource::kPackageManagerSettingsPath].isData());

    session->addSpringboardFile(std::make_shared<PreferenceFile>(kIconState));
    const std::string notAList = temporaryPath("not-a-plist.plist");
    // The stream closes at the end of the statement, so the text is on disk before the file is
    // offered to the session.
    std::ofstream(notAList) << "plain text";
    session->addSpringboardFile(std::make_shared<PreferenceFile>(notAList));
    // The text file adds neither an object nor an entry, so the object list and the dictionary
    // stay in step at one each.
    EXPECT_EQ(session->springboardDataObjects().size(), 1u);
    EXPECT_EQ(session->springBoardData().size(), 1u);

    const fnd::Value permissions = session->permissionsData()[kWeather];
    // lstat describes the path itself and does not follow a symbolic link. It has to succeed
    // before info is used for the comparison.
    struct stat info {};
    ASSERT_EQ(::lstat(kWeather, &info), 0);
    // The mask takes off the file type and keeps the permission and special bits: a regular file's
    // mode 0100600 becomes 0600.
    EXPECT_EQ(permissions["NSFilePosixPermissions"].asInteger(), static_cast<int64_t>(info.st_mode & 07777));
    EXPECT_EQ(permissions["NSFileOwnerAccountName"].asString(), "mobile");
    // One entry for each file taken in: weather, package manager settings and icon state.
    // Duplicates and refused files leave none.
    EXPECT_EQ(session->permissionsData().size(), 3u);
}

// The restore lists show what the backup holds of each file, not what this phone has at its path: a file that
// shrank since, and one the phone no longer has, keep the sizes they were backed up with.
TEST_F(BackupSessionTest, TheRestoreListsShowTheSizesTheFilesWereBackedUpWith) {
    // The test alters and removes files that other tests in this suite read, so copies are kept to
    // put back.
    const std::string kept = temporaryPath("icon-state.kept");
    const std::string weatherKept = temporaryPath("weather.kept");
    fs::copy_file(kIconState, kept, fs::copy_options::overwrite_existing);
    fs::copy_file(kWeather, weatherKept, fs::copy_options::overwrite_existing);
    // Both sizes are measured before the files change; they are the only record of what the backup
    // saw.
    const auto iconBytes = fs::file_size(kIconState);
    const auto weatherBytes = fs::file_size(kWeather);
    auto session = std::make_shared<BackupSession>(fnd::Date(496000000.0), CydiaFileManager::sessionOrigin());
    session->addPreferenceFile(std::make_shared<PreferenceFile>(kWeather));
    session->addSpringboardFile(std::make_shared<PreferenceFile>(kIconState));
    const std::string stored = archive(session);
    // The changes must come after archive, so that the archive describes the old files, and before
    // unarchive, so that a size read from the disk while decoding would come out wrong.
    std::ofstream(kIconState, std::ios::trunc) << "<plist>short</plist>";
    fs::remove(kWeather);

    const auto decoded = unarchive(stored);
    // The files go back before the assertion, which would leave the test at once and let the
    // changed files stay for the tests after it.
    fs::copy_file(kept, kIconState, fs::copy_options::overwrite_existing);
    fs::copy_file(weatherKept, kWeather, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(decoded);
    // Sizes are kept in MiB as doubles, so they are multiplied back and rounded to whole bytes:
    // 1536 bytes are 0.00146484375 MiB and give 1536 again. A path that is not in the list gives
    // -1, which no file size can equal. Both returns have to be long long for the lambda's type to
    // be deduced.
    const auto bytesOf = [](const auto& items, const std::string& path) {
        for (const auto& item : items) {
            if (item && item->name() == path) return std::llround(item->size() * SelectableItem::kBytesPerMiB);
        }
        return -1LL;
    };
    EXPECT_EQ(bytesOf(decoded->springboardDataObjects(), kIconState), static_cast<long long>(iconBytes));
    EXPECT_EQ(bytesOf(decoded->preferencesFileObjects(), kWeather), static_cast<long long>(weatherBytes));
}

TEST_F(BackupSessionTest, WhatIsKeptFollowsTheStorageTheSessionIsMadeAndWrittenFor) {
    // The control centre's storage stays the local folder throughout: the caller's word decides.
    SessionOrigin forAddressBook = CydiaFileManager::sessionOrigin();
    // Only this field of the origin is changed; the rest is what the device reports.
    forAddressBook.forAddressBook = true;
    auto session = std::make_shared<BackupSession>(fnd::Date(1), forAddressBook);
    session->addPreferenceFile(std::make_shared<PreferenceFile>(kWeather));
    EXPECT_TRUE(session->preferencesData()[kWeather].isData()) << "the note carries the file's bytes";

    // Sets the encode context by hand, because the archive helper would take it from the
    // supervisor. The same session is written both ways, which shows that the choice made at
    // encoding does not depend on the origin it was built with.
    const auto keysWrittenFor = [&](bool cloudStorage) {
        const ScopedSessionEncodeContext scope(SessionEncodeContext{cloudStorage});
        return keysOf(readWithPython(fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject(session))));
    };
    EXPECT_EQ(keysWrittenFor(false).size(), 17u);
    // The folder list has its key here although this session holds no folders, so the last key
    // tells the two layouts apart.
    EXPECT_EQ(keysWrittenFor(true).back(), "archivableFolders");
}

TEST_F(BackupSessionTest, PackageNamesLeaveOutTheProgramAndAreBuiltOnce) {
    BackupSession session(fnd::Date(1));
    // Five lines give two names. The program's own package, the gsc.64-bit line and the line
    // without tabs are passed over. The order is that of the lines; a sort that ignores case would
    // put alpha first.
    session.setRawData(std::string("Zeta\tz.pkg\t1\tm\ts\t\n"
                                   "Tessaly\tcom.ondrevo.tessaly\t7\tm\ts\t\n"
                                   "64-bit\tgsc.64-bit\t1\tm\ts\t\n"
                                   "broken line\n"
                                   "alpha\ta.pkg\t1\tm\ts\t\n"));
    EXPECT_EQ(session.getPackagesNameList(), (std::vector<std::string>{"Zeta", "alpha"}));
    session.setRawData(std::string("Other\to.pkg\t1\tm\ts\t\n"));
    // The list is made on the first call and kept, so replacing the text afterwards does not
    // change it. Code that sets the raw text must do so before anyone asks for the names.
    EXPECT_EQ(session.getPackagesNameList(), (std::vector<std::string>{"Zeta", "alpha"}));
}

TEST_F(BackupSessionTest, SizesCountEveryKindAndNothingUnmeasured) {
    BackupSession session(fnd::Date(1));
    // A size without a choice counts in the totals but not in the selected size, so both are
    // checked before and after Health is chosen.
    session.stockAppChoices().setSize(StockAppKind::Health, 2.0);
    EXPECT_EQ(session.appleStockAppsSize(), 2.0) << "Health counts like every kind";
    EXPECT_EQ(session.backupTotalSize(), 2.0);
    EXPECT_EQ(session.selectedAppleStockAppsSize(), 0) << "not chosen";
    session.setHasHealthData(true);
    // A negative size must not be added as it is: with Health's 2.0 it would pull the sum far
    // below zero.
    session.stockAppChoices().setSize(StockAppKind::Notes, -2147483648.0);
    session.setHasNotesData(true);
    EXPECT_EQ(session.selectedAppleStockAppsSize(), 2.0) << "an unmeasurable size counts as 0";
    // The count goes by choice and not by size, so Notes counts although it adds nothing to the
    // sum.
    EXPECT_EQ(session.countAppleStockApps(), 2);

    auto photos = albumOf("Sintra", {"a.jpg", "b.jpg", "c.jpg"}, 3.0, {}, 0);
    photos->setPhotoSelected(true);
    auto videos = albumOf("Market day", {}, 0, {"v.mov"}, 5.0);
    // albumOf has chosen the videos because the list is not empty, so the choice has to be taken
    // back here.
    videos->setVideoSelected(false);
    session.setPhotoVideoAlbums(BackupSession::List<BackupSessionAlbum>{photos, videos});
    EXPECT_EQ(session.totalPhotoSize(), 3.0);
    EXPECT_EQ(session.selectedPhotoCount(), 3);
    // Totals take in each album whether chosen or not, which is why the one video counts here
    // while the selected size on the next line is 0.
    EXPECT_EQ(session.totalVideoCount(), 1);
    EXPECT_EQ(session.selectedVideoSize(), 0) << "the video album is not chosen";
}

TEST_F(BackupSessionTest, PasswordTokenAndDropboxAnswerThroughTheirOwners) {
    auto session = fullSession();
    // Stands in for the owner that turns a password into a token. The session compares that token
    // with its stored key, so "Secret" fails for its capital letter alone.
    const auto tokenOf = [](const std::string& password) {
        return password == "secret" ? std::string("dG9rZW4=") : std::string("other");
    };
    EXPECT_TRUE(session->isValidEncryptionKey("secret", tokenOf));
    EXPECT_FALSE(session->isValidEncryptionKey("Secret", tokenOf));
    // With no function to make a token, no password can be confirmed, and the answer is false
    // instead of a call through an empty function.
    EXPECT_FALSE(session->isValidEncryptionKey("secret", nullptr));

    EXPECT_FALSE(session->isInDropbox(nullptr));
    // The session hands its own date to the function and returns the verdict, so a match needs the
    // exact date given in fullSession, fraction included.
    EXPECT_TRUE(session->isInDropbox([](fnd::Date date) { return date == fnd::Date(495000000.25); }));
    EXPECT_FALSE(session->isInDropbox([](fnd::Date) { return false; }));
}

TEST_F(BackupSessionTest, ARecordOfAnotherClassInAListIsLeftOutAlone) {
    const auto session = pythonSession("strangers");
    ASSERT_TRUE(session) << "one stranger must not make the whole session unreadable";
    // The lists whose records are of a foreign class end up empty, while the lists checked after
    // them still have their two entries each.
    EXPECT_TRUE(session->applications().empty());
    EXPECT_TRUE(session->webclips().empty());
    EXPECT_TRUE(session->SHSHBlobs().empty());
    EXPECT_EQ(session->archivableFolders().size(), 2u) << "the folders beside it stay";
    EXPECT_EQ(session->photoVideoAlbums().size(), 2u);
    EXPECT_EQ(session->repositorySources().size(), 2u);
}

TEST_F(BackupSessionTest, HostileArchivesAreErrors) {
    // An archive whose session holds a record of a class nobody allowed, and one whose fields have the wrong kind.
    const auto session = fullSession();
    std::string bytes = archive(session);
    // The bytes are sound here and only the list of allowed classes is short: it lacks
    // BackupSession, the class of the root. The refusal has to be a FormatError and not a null
    // result.
    EXPECT_THROW(fnd::KeyedUnarchiver::unarchiveObjectWithData(bytes, {"RepositorySource"}), fnd::FormatError);
    // The reverse case: the full list of classes is allowed and half of the bytes are gone, so
    // only the cut can be the cause of the error.
    EXPECT_THROW(fnd::KeyedUnarchiver::unarchiveObjectWithData(bytes.substr(0, bytes.size() / 2), archivableClassNames()),
                 fnd::FormatError);
}

} // namespace
} // namespace tessaly
