// The album record on a library of the test's own: measuring, the export in chunks (short reads, failed reads,
// names shared by two assets), and the archive as Python's plistlib reads and writes it.
#include "engine/AlbumTestSupport.h"

#include "fnd/threads/NotificationCenter.h"
#include "fnd/values/Json.h"
#include "fnd/values/PropertyList.h"

#include <gmock/gmock.h>

#include <cmath>

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using photos::AssetType;
using photos::testing::fileContents;
using photos::testing::mediaBytes;
using photos::testing::ScriptedReader;
using photos::testing::TemporaryFolder;
using photos::testing::TestLibrary;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// 1024 * 1024, written out here so that the expected sizes do not lean on the constant of the
// class under test.
constexpr double kMiB = 1048576.0;

// A library with camera files, and an album "name" of the library holding the given files in that order.
class AlbumLibrary {
public:
    // The library and this object share one reader, so a test can script short or failed reads
    // after the library is built and look at the recorded requests afterwards.
    explicit AlbumLibrary(std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>())
        : reader_(reader), test_(reader) {}

    // The path is relative to the media folder, the same form in which album() compares it with an
    // asset's record.
    fs::path addFile(const std::string& relativePath, const std::string& bytes) {
        const fs::path path = test_.mediaFolder() / relativePath;
        photos::testing::writeFile(path, bytes);
        return path;
    }

    // Needs the files in place already, since it finds each one by its path among the assets of
    // the saved photos group. A path that matches no asset is passed over, and a group that cannot
    // be created gives null along with a failed expectation.
    std::shared_ptr<PhotoVideoAlbum> album(const std::string& name, const std::vector<std::string>& paths) {
        auto group = photos::testing::createAlbum(test_.library(), name).group;
        EXPECT_TRUE(group) << name;
        if (!group) return nullptr;
        const auto roll = photos::testing::listGroups(test_.library()).named(photos::kSavedPhotosName);
        // The given paths form the outer loop so that assets join the album in the caller's order
        // and not in the order of the camera roll.
        for (const std::string& path : paths) {
            for (const auto& asset : photos::testing::assetsOf(*roll)) {
                if (asset->record().path == path) {
                    EXPECT_TRUE(group->addAsset(*asset));
                }
            }
        }
        return albumOf(group);
    }

    // Puts the files (camera path, bytes) in place and makes an album of them in that order.
    std::shared_ptr<PhotoVideoAlbum> albumWith(const std::string& name,
                                               const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::string> paths;
        // All files are written before the album is made, because album() can add only what the
        // library already lists.
        for (const auto& [path, bytes] : files) {
            addFile(path, bytes);
            paths.push_back(path);
        }
        return album(name, paths);
    }

    ScriptedReader& reader() { return *reader_; }
    const fs::path& mediaFolder() const { return test_.mediaFolder(); }

private:
    // Held here too, so that reader() can hand it out while the library goes on reading through
    // it.
    std::shared_ptr<ScriptedReader> reader_;
    TestLibrary test_;
};

// With the error code a missing folder gives an empty list instead of an exception. An empty
// result therefore does not prove that the folder exists, and tests that care check is_directory
// as well.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Counts the accounted notifications during a test and gives it an export folder of its own. The
// parameterised suites below build on it.
class AlbumTest : public ::testing::Test {
protected:
    void SetUp() override {
        token_ = fnd::NotificationCenter::shared().addObserver(kAlbumAccountedNotification,
                                                               [this](const fnd::Notification&) { ++accounted_; });
    }
    // The callback holds this fixture's address and the notification center is shared by the whole
    // process, so the observer must go before the fixture does.
    void TearDown() override { fnd::NotificationCenter::shared().removeObserver(token_); }

    // Atomic, so that the count holds whichever thread posts the notification.
    std::atomic<int> accounted_{0};
    fnd::NotificationCenter::Token token_ = 0;
    TemporaryFolder exportFolder_{"album-export"};
};

TEST_F(AlbumTest, MeasuresOnceClearsAKindOfSizeZeroAndPostsOnce) {
    AlbumLibrary library;
    const auto album = library.albumWith("Sintra", {{"DCIM/100APPLE/IMG_0001.JPG", mediaBytes(AssetType::Photo, 5000, 1)},
                                                    {"DCIM/100APPLE/IMG_0002.JPG", mediaBytes(AssetType::Photo, 7000, 2)}});
    const auto empty = library.album("To print", {});
    // One album with two photos and one with nothing. Both start with both kinds chosen, so a
    // choice that is gone afterwards was cleared by the measuring.
    for (const auto& a : {album, empty}) {
        a->setPhotoSelected(true);
        a->setVideoSelected(true);
        EXPECT_FALSE(a->isAllAcccounted());
        a->calculateSize();
    }
    // One post for each album: the empty one is reported as measured too.
    EXPECT_EQ(accounted_.load(), 2);

    EXPECT_TRUE(album->isAllAcccounted());
    // 5000 + 7000 bytes, expressed in MiB.
    EXPECT_DOUBLE_EQ(album->photoSize(), 12000 / kMiB);
    EXPECT_DOUBLE_EQ(album->videoSize(), 0);
    EXPECT_DOUBLE_EQ(album->size(), 12000 / kMiB);
    EXPECT_TRUE(album->isPhotoSelected());
    EXPECT_FALSE(album->isVideoSelected()) << "no video bytes, no video choice";
    EXPECT_TRUE(album->isSelected());

    EXPECT_FALSE(empty->isPhotoSelected());
    EXPECT_FALSE(empty->isVideoSelected());
    EXPECT_FALSE(empty->isSelected());

    // 99 serves as a marker. Measuring again would replace it with 12000 / 1048576, about 0.011,
    // so finding it unchanged shows that the second call left the sizes alone.
    album->setPhotoSize(99);
    album->calculateSize();
    EXPECT_EQ(accounted_.load(), 2) << "a measured album posts nothing";
    EXPECT_DOUBLE_EQ(album->photoSize(), 99);
}

// A file size with the read lengths the export should ask for, in order. The stream operator gives
// GoogleTest a readable name for a failing case.
struct ChunkCase {
    size_t size;
    std::vector<size_t> reads;
    friend std::ostream& operator<<(std::ostream& out, const ChunkCase& c) { return out << c.size << " bytes"; }
};

class AlbumChunkTest : public AlbumTest, public ::testing::WithParamInterface<ChunkCase> {};

// The album holds a single asset, so the recorded requests belong to one file and their order is
// fixed even if assets are exported on several threads.
TEST_P(AlbumChunkTest, ExportsEachAssetInChunksByteForByte) {
    AlbumLibrary library;
    const std::string bytes = mediaBytes(AssetType::Photo, GetParam().size, 9);
    const auto album = library.albumWith("Sintra", {{"DCIM/100APPLE/IMG_0001.JPG", bytes}});

    EXPECT_TRUE(album->prepareBackupInDirectory(exportFolder_.path().string(), true));
    const fs::path exported = exportFolder_.path() / "Sintra/IMG_0001.JPG";
    // Checked before the contents, since a photo of zero bytes must still give a file although
    // nothing is read for it.
    ASSERT_TRUE(fs::exists(exported));
    EXPECT_TRUE(fileContents(exported) == bytes) << "the copy differs from the asset";
    EXPECT_EQ(library.reader().requests(), GetParam().reads);
}

// The cases sit around the chunk length of 10485760 bytes. An exact fit takes one read with no
// empty one after it, one byte more adds a read of 1, and 20971521 is two full chunks plus 1.
INSTANTIATE_TEST_SUITE_P(Sizes, AlbumChunkTest,
                         ::testing::Values(ChunkCase{0, {}}, ChunkCase{5000, {5000}},
                                           ChunkCase{10485760, {10485760}}, ChunkCase{10485761, {10485760, 1}},
                                           ChunkCase{20971521, {10485760, 10485760, 1}}));

TEST_F(AlbumTest, ShortReadsStillGiveTheWholeFile) {
    AlbumLibrary library;
    // The reader hands out at most 4096 bytes a call, however much is asked for, so the export has
    // to go on from where each short read ended.
    library.reader().maxChunk = 4096;
    const std::string photo = mediaBytes(AssetType::Photo, 100000, 3);
    const std::string video = mediaBytes(AssetType::Video, 50001, 4);
    const auto album =
        library.albumWith("Market day", {{"DCIM/100APPLE/IMG_0001.JPG", photo}, {"DCIM/100APPLE/IMG_0002.MOV", video}});

    // Photos and videos go to the same root here, so both files end up in the one folder named
    // after the album.
    EXPECT_TRUE(album->prepareBackupInDirectory(exportFolder_.path().string(), true));
    EXPECT_TRUE(album->prepareBackupInDirectory(exportFolder_.path().string(), false));
    EXPECT_THAT(entriesOf(exportFolder_.path() / "Market day"), ElementsAre("IMG_0001.JPG", "IMG_0002.MOV"));
    EXPECT_TRUE(fileContents(exportFolder_.path() / "Market day/IMG_0001.JPG") == photo);
    EXPECT_TRUE(fileContents(exportFolder_.path() / "Market day/IMG_0002.MOV") == video);
    // 100000 bytes at 4096 a call need 25 calls (24 full ones and 1696 bytes), and 50001 need 13
    // (12 full ones and 849 bytes). This is a lower bound, as further calls would do no harm.
    EXPECT_GE(library.reader().calls(), 25 + 13);
}

// The two ways a read can fail: with an error reported, or with no bytes and no error although the
// asset has more to give.
struct FailedReadCase {
    const char* what;
    bool withError;
    friend std::ostream& operator<<(std::ostream& out, const FailedReadCase& c) { return out << c.what; }
};

class AlbumFailedReadTest : public AlbumTest, public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(AlbumFailedReadTest, EndsThatAssetLeavesNoFileAndGoesOnWithTheOthers) {
    AlbumLibrary library;
    // At 1000 bytes a call the photos need 8 and 9 reads. Call number 3 therefore comes before
    // either can be complete, and it cuts one of them short whichever thread makes it.
    library.reader().maxChunk = 1000;
    (GetParam().withError ? library.reader().failingCalls : library.reader().emptyCalls) = {3};
    const std::string first = mediaBytes(AssetType::Photo, 8000, 5);
    const std::string second = mediaBytes(AssetType::Photo, 9000, 6);
    const auto album =
        library.albumWith("Sintra", {{"DCIM/100APPLE/IMG_0001.JPG", first}, {"DCIM/100APPLE/IMG_0002.JPG", second}});

    // One failed asset makes the whole result false, even though the other one is exported.
    EXPECT_FALSE(album->prepareBackupInDirectory(exportFolder_.path().string(), true)) << GetParam().what;
    // Which asset the failed read hit depends on the threads; the other one is whole, and nothing else is there.
    const auto entries = entriesOf(exportFolder_.path() / "Sintra");
    // A fatal check, because the lines below use the first entry. A second entry would be the
    // partial file that the failed asset must not leave behind.
    ASSERT_EQ(entries.size(), 1u) << ::testing::PrintToString(entries);
    const std::string& kept = entries.front() == "IMG_0001.JPG" ? first : second;
    EXPECT_TRUE(fileContents(exportFolder_.path() / "Sintra" / entries.front()) == kept);
}

INSTANTIATE_TEST_SUITE_P(Reads, AlbumFailedReadTest,
                         ::testing::Values(FailedReadCase{"a read error", true}, FailedReadCase{"no bytes", false}));

TEST_F(AlbumTest, TwoAssetsOfOneNameLeaveOneWholeFile) {
    AlbumLibrary library;
    // Small reads stretch each export over 46 and 48 calls, which gives two writers to the same
    // target plenty of chances to overlap.
    library.reader().maxChunk = 65536;
    const std::string first = mediaBytes(AssetType::Photo, 3000000, 7);
    const std::string second = mediaBytes(AssetType::Photo, 3100000, 8);
    const auto album =
        library.albumWith("Sintra", {{"DCIM/100APPLE/IMG_0001.JPG", first}, {"DCIM/101APPLE/IMG_0001.JPG", second}});

    // The shared name counts as success, not as a failure. Either photo may be the one that stays,
    // so the test asks only that the file equals one of them from end to end.
    EXPECT_TRUE(album->prepareBackupInDirectory(exportFolder_.path().string(), true));
    EXPECT_THAT(entriesOf(exportFolder_.path() / "Sintra"), ElementsAre("IMG_0001.JPG"));
    const std::string exported = fileContents(exportFolder_.path() / "Sintra/IMG_0001.JPG");
    EXPECT_TRUE(exported == first || exported == second) << "the two copies were mixed";
}

TEST_F(AlbumTest, AnAlbumWithNothingOfTheKindGetsAnEmptyFolder) {
    AlbumLibrary library;
    const auto album = library.albumWith("Sintra", {{"DCIM/100APPLE/IMG_0001.JPG", mediaBytes(AssetType::Photo, 100, 1)}});
    // The flag asks for videos, and the album holds a photo only.
    EXPECT_TRUE(album->prepareBackupInDirectory(exportFolder_.path().string(), false));
    EXPECT_TRUE(fs::is_directory(exportFolder_.path() / "Sintra"));
    EXPECT_THAT(entriesOf(exportFolder_.path() / "Sintra"), IsEmpty());

    // An album that has neither a library group nor any listed assets still gets its folder.
    PhotoVideoAlbum readBack("Market day");
    EXPECT_TRUE(readBack.prepareBackupInDirectory(exportFolder_.path().string(), true));
    EXPECT_TRUE(fs::is_directory(exportFolder_.path() / "Market day"));
}

TEST_F(AlbumTest, AnAlbumNameThatIsNoPlainFileNameWritesNothing) {
    AlbumLibrary library;
    library.addFile("DCIM/100APPLE/IMG_0001.JPG", mediaBytes(AssetType::Photo, 100, 1));
    // The export root lies one level below the folder that is checked at the end. A name such as
    // "../escaped" would land beside it and be seen there.
    const fs::path inside = exportFolder_.path() / "Photos";
    for (const std::string name : {"../escaped", "a/b", "..", ""}) {
        const auto album = library.album(name.empty() ? "placeholder" : name, {"DCIM/100APPLE/IMG_0001.JPG"});
        // The name is set on the record after the library group exists, so the export meets the
        // bad name itself. For the empty name the group is called "placeholder".
        album->setName(name);
        EXPECT_FALSE(album->prepareBackupInDirectory(inside.string(), true)) << name;
    }
    // Not even the export root may appear, so the name has to be refused before any folder is
    // created.
    EXPECT_THAT(entriesOf(exportFolder_.path()), IsEmpty());
}

// --- the archive ---

std::shared_ptr<PhotoVideoAlbum> measuredAlbum(AlbumLibrary& library, const std::string& name) {
    // The sizes are exact fractions of a MiB: 524288 + 262144 bytes of photos give 0.75, the video
    // gives 1.0, and the total is 1.75. The archive tests compare with these numbers. The three
    // paths are the same on each call, so a second album needs a library of its own.
    const auto album = library.albumWith(name, {{"DCIM/100APPLE/IMG_0001.JPG", mediaBytes(AssetType::Photo, 524288, 1)},
                                                {"DCIM/100APPLE/IMG_0002.JPG", mediaBytes(AssetType::Photo, 262144, 2)},
                                                {"DCIM/100APPLE/IMG_0003.MOV", mediaBytes(AssetType::Video, 1048576, 3)}});
    album->setPhotoSelected(true);
    album->setVideoSelected(true);
    album->calculateSize();
    return album;
}

// Takes the archive through a file to the Python script and parses the JSON it prints. The
// contents are thus judged by a reader that shares no code with the archiver.
fnd::Value readWithPlistlib(const std::string& archive, const TemporaryFolder& folder) {
    const std::string path = (folder.path() / "albums.archive").string();
    photos::testing::writeFile(path, archive);
    return fnd::readJson(runAlbumArchiveScript("read", path));
}

std::vector<std::string> textsOf(const fnd::Value& array) {
    std::vector<std::string> texts;
    for (const fnd::Value& item : array.asArray()) texts.push_back(item.asString());
    return texts;
}

// Which kinds are chosen, and the keys the archived record must then have, in the order they are
// written.
struct KeysCase {
    bool photos;
    bool videos;
    std::vector<std::string> keys;
    friend std::ostream& operator<<(std::ostream& out, const KeysCase& c) {
        return out << "photos " << c.photos << ", videos " << c.videos;
    }
};

class AlbumArchiveKeysTest : public AlbumTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(AlbumArchiveKeysTest, PlistlibFindsTheClassAndTheKeysInTheirOrder) {
    AlbumLibrary library;
    const auto album = measuredAlbum(library, "Sintra");
    // The choices change after measuring, so the sizes stay as they were. That is why the stored
    // size is 1.75 in each case, even with neither kind chosen.
    album->setPhotoSelected(GetParam().photos);
    album->setVideoSelected(GetParam().videos);

    const fnd::Value root = readWithPlistlib(
        fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject::arrayOf(std::vector{album})), exportFolder_);
    ASSERT_EQ(root.size(), 1u);
    const fnd::Value& stored = root[0];
    // The class comes first and its ancestors follow, the order in which a keyed archive lists a
    // class chain.
    EXPECT_THAT(textsOf(stored["$classes"]), ElementsAre("PhotoVideoAlbum", "SelectableItem", "NSObject"));
    EXPECT_THAT(textsOf(stored["$keys"]), ElementsAreArray(GetParam().keys));
    EXPECT_EQ(stored["name"].asString(), "Sintra");
    EXPECT_DOUBLE_EQ(stored["size"].asReal(), 1.75);
    EXPECT_TRUE(stored["fEditable"].asBool());
    if (GetParam().photos) {
        EXPECT_THAT(textsOf(stored["photos"]), ElementsAre("IMG_0001.JPG", "IMG_0002.JPG"));
        EXPECT_DOUBLE_EQ(stored["photoSize"].asReal(), 0.75);
    }
    if (GetParam().videos) {
        EXPECT_THAT(textsOf(stored["videos"]), ElementsAre("IMG_0003.MOV"));
        EXPECT_DOUBLE_EQ(stored["videoSize"].asReal(), 1.0);
    }
}

// A kind that is not chosen leaves out both its list and its size, while name, size and fEditable
// are there in all four cases.
INSTANTIATE_TEST_SUITE_P(
    Choices, AlbumArchiveKeysTest,
    ::testing::Values(
        KeysCase{true, true, {"name", "size", "photos", "photoSize", "videos", "videoSize", "fEditable"}},
        KeysCase{false, true, {"name", "size", "videos", "videoSize", "fEditable"}},
        KeysCase{true, false, {"name", "size", "photos", "photoSize", "fEditable"}},
        KeysCase{false, false, {"name", "size", "fEditable"}}));

// The album class is the only one on the allow-list, and the root must be an array whose elements
// are albums.
std::vector<std::shared_ptr<PhotoVideoAlbum>> unarchiveAlbums(const std::string& archive) {
    const fnd::ArchiveObject root =
        fnd::KeyedUnarchiver::unarchiveObjectWithData(archive, {PhotoVideoAlbum::kArchiveClassName});
    std::vector<std::shared_ptr<PhotoVideoAlbum>> albums;
    for (const auto& element : root.elements()) albums.push_back(element.as<PhotoVideoAlbum>());
    return albums;
}

// "Sintra" is in the restore defaults for photos (see EngineTestEnvironment.cpp); there is no list for videos.
TEST_F(AlbumTest, ReadsBackMeasuredAndChosenByTheRestoreDefaults) {
    AlbumLibrary library;
    const auto sintra = measuredAlbum(library, "Sintra");
    // A second library, because measuredAlbum writes the same three paths each time and would
    // otherwise overwrite the files of the first album.
    AlbumLibrary other;
    const auto market = measuredAlbum(other, "Market day");
    // Leaves the photos and their size out of this album's archived record.
    market->setPhotoSelected(false);

    const auto albums = unarchiveAlbums(
        fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject::arrayOf(std::vector{sintra, market})));
    ASSERT_EQ(albums.size(), 2u);
    const auto& readSintra = *albums[0];
    // Sizes from the archive count as measured, so a read-back album needs no library to be
    // accounted for.
    EXPECT_TRUE(readSintra.isAllAcccounted());
    EXPECT_TRUE(readSintra.isPhotoSelected());
    EXPECT_FALSE(readSintra.isVideoSelected()) << "no video defaults: nothing is chosen";
    // The photos are chosen but the video is not, and the album holds both. In the measuring test
    // an album with photos alone did count as selected.
    EXPECT_FALSE(readSintra.isSelected());
    EXPECT_THAT(PhotoVideoAlbum::asssetsNameFrom(readSintra.photos()), ElementsAre("IMG_0001.JPG", "IMG_0002.JPG"));
    EXPECT_DOUBLE_EQ(readSintra.size(), 1.75);
    // The library group is not part of the archive; after reading, the assets are known by their
    // file names only.
    EXPECT_FALSE(readSintra.assetsGroup());

    // The stored size of such an album is still 1.75, as the keys test shows, yet it reads back as
    // 1.0. The total therefore follows from the sizes of the kinds that were read, 0 + 1.0, and
    // not from the stored number.
    const auto& readMarket = *albums[1];
    EXPECT_FALSE(readMarket.isPhotoSelected());
    EXPECT_EQ(readMarket.photoCount(), 0u) << "archived for its videos only";
    EXPECT_DOUBLE_EQ(readMarket.photoSize(), 0);
    EXPECT_DOUBLE_EQ(readMarket.size(), 1.0) << "the size is what was read: the video size alone";
    EXPECT_EQ(readMarket.videoCount(), 1u);

    // Stored again, a read-back album keeps its file names.
    const auto again = unarchiveAlbums(
        fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject::arrayOf(std::vector{albums[0]})));
    EXPECT_THAT(PhotoVideoAlbum::asssetsNameFrom(again.at(0)->photos()), ElementsAre("IMG_0001.JPG", "IMG_0002.JPG"));
}

TEST_F(AlbumTest, AnArchiveWrittenInThePlatformsLayoutReadsBack) {
    const std::string path = (exportFolder_.path() / "platform.archive").string();
    // The script builds this archive without the program's own archiver, so the reader is tested
    // on a layout that the archiver had no part in.
    runAlbumArchiveScript("write", path);
    const auto albums = unarchiveAlbums(fileContents(path));
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(albums[0]->name(), "Sintra");
    // The choice comes from the restore defaults, which name "Sintra" for photos.
    EXPECT_TRUE(albums[0]->isPhotoSelected());
    EXPECT_TRUE(albums[0]->isEditable());
    EXPECT_THAT(PhotoVideoAlbum::asssetsNameFrom(albums[0]->photos()), ElementsAre("IMG_0001.JPG", "IMG_0002.JPG"));
    EXPECT_DOUBLE_EQ(albums[0]->photoSize(), 0.5);
    EXPECT_EQ(albums[1]->name(), "Market day");
    EXPECT_FALSE(albums[1]->isEditable());
    EXPECT_EQ(albums[1]->photoCount(), 0u);
    EXPECT_THAT(PhotoVideoAlbum::asssetsNameFrom(albums[1]->videos()), ElementsAre("IMG_0004.MOV"));
    EXPECT_DOUBLE_EQ(albums[1]->size(), 0.25);
}

// An archive of one album record with the given fields (values inline, or uids of the objects that follow).
std::string albumArchive(const std::vector<std::pair<std::string, fnd::Value>>& fields,
                         const std::vector<fnd::Value>& extraObjects = {}) {
    // An inline value or a uid goes into the record unchecked, which lets the tests build archives
    // that the archiver itself would not write.
    fnd::Value record = fnd::Value::dictionary({{"$class", fnd::Value::uid(2)}});
    for (const auto& [key, value] : fields) record.set(key, value);
    // Uids are positions in this array: 0 is "$null", 1 the album record that "$top" points to, 2
    // its class, and 3 the text "Sintra". Callers pass uid 3 as the name for that reason, and a
    // new fixed entry would shift the numbers they use.
    fnd::Value objects = fnd::Value::array({"$null", record,
                                            fnd::Value::dictionary({{"$classname", "PhotoVideoAlbum"},
                                                                    {"$classes", fnd::Value::array({"PhotoVideoAlbum",
                                                                                                    "SelectableItem",
                                                                                                    "NSObject"})}}),
                                            "Sintra"});
    // The extra objects follow the four fixed ones, so the first has uid 4 and the second uid 5.
    for (const fnd::Value& extra : extraObjects) objects.append(extra);
    return fnd::writePropertyList(fnd::Value::dictionary({{"$archiver", "NSKeyedArchiver"},
                                                          {"$version", 100000},
                                                          {"$top", fnd::Value::dictionary({{"root", fnd::Value::uid(1)}})},
                                                          {"$objects", objects}}),
                                  fnd::PlistFormat::Binary);
}

TEST_F(AlbumTest, APosterImageIsReadAsAnImageNameOrAsThePicturesBytes) {
    // The length is given because the text contains zero bytes; without it the string would end at
    // the first of them.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // Each case puts one value in the poster's place and tells which bytes should come out, with
    // nullopt where the value is no picture data.
    const struct {
        const char* name;
        fnd::Value poster;
        std::optional<std::string> data;
    } cases[] = {
        {"bytes", fnd::Value::data(png), png},
        {"an image name", fnd::Value("Sintra-poster"), std::nullopt},
        {"a name that is a path", fnd::Value("../../etc/passwd"), std::nullopt},
        {"a number", fnd::Value(7), std::nullopt},
    };
    for (const auto& c : cases) {
        const fnd::ArchiveObject root = fnd::KeyedUnarchiver::unarchiveObjectWithData(
            albumArchive({{"name", fnd::Value::uid(3)}, {"posterImage", fnd::Value::uid(4)}}, {c.poster}),
            {PhotoVideoAlbum::kArchiveClassName});
        const auto album = root.as<PhotoVideoAlbum>();
        ASSERT_TRUE(album) << c.name;
        EXPECT_EQ(album->posterImageData(), c.data) << c.name;
        // Picture bytes must not turn up as an image name as well. For the other cases only the
        // absence of bytes is checked.
        if (c.data) {
            EXPECT_TRUE(album->posterImage().isEmpty()) << c.name;
        }
    }
}

TEST_F(AlbumTest, OutsideArchivesFailClearlyOrReadAsSafeValues) {
    const fnd::Value name = fnd::Value::uid(3);
    // The photos field holds a plain number where a list of names is expected.
    EXPECT_THROW(fnd::KeyedUnarchiver::unarchiveObjectWithData(
                     albumArchive({{"name", name}, {"photos", 42}}), {PhotoVideoAlbum::kArchiveClassName}),
                 fnd::FormatError);
    // Here the field is a valid reference, but it leads to the text "Sintra" and not to a list.
    EXPECT_THROW(fnd::KeyedUnarchiver::unarchiveObjectWithData(albumArchive({{"name", name}, {"photos", name}}),
                                                               {PhotoVideoAlbum::kArchiveClassName}),
                 fnd::FormatError);
    // The same record without the photos field, read with an empty allow-list, so that the refused
    // class is the only reason left to throw.
    EXPECT_THROW(fnd::KeyedUnarchiver::unarchiveObjectWithData(albumArchive({{"name", name}}), {}), fnd::FormatError)
        << "the class is not on the allow-list";

    // Sizes that are no sizes read as 0; a poster image of a class nobody knows is not read at all.
    const fnd::ArchiveObject root = fnd::KeyedUnarchiver::unarchiveObjectWithData(
        albumArchive({{"name", name},
                      {"photoSize", std::nan("")},
                      {"videoSize", -5.0},
                      {"posterImage", fnd::Value::uid(4)}},
                     {fnd::Value::dictionary({{"$class", fnd::Value::uid(5)}}),
                      fnd::Value::dictionary({{"$classname", "UIImage"}, {"$classes", fnd::Value::array({"UIImage"})}})}),
        {PhotoVideoAlbum::kArchiveClassName});
    const auto album = root.as<PhotoVideoAlbum>();
    // The album is read even though its poster is an object of class UIImage, which is not on the
    // allow-list. An unknown class in this field costs only the poster, while one at the root
    // makes the whole reading fail.
    ASSERT_TRUE(album);
    // A NaN has to be replaced as it is read, since it would turn every sum it enters into NaN,
    // the total below included. The -5.0 of the videos becomes 0 in the same way, and so the total
    // is 0 too.
    EXPECT_DOUBLE_EQ(album->photoSize(), 0);
    EXPECT_DOUBLE_EQ(album->videoSize(), 0);
    EXPECT_DOUBLE_EQ(album->size(), 0);
}

} // namespace
} // namespace tessaly::testing
