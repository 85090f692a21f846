// Selectable items that need no device: names, order, blob names, archive names, and the size measure.
#include "model/Application.h"
#include "model/FileMeasure.h"
#include "model/SHSHBlob.h"
#include "model/SelectableItem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessaly {
namespace {

// Pins down what items, blobs and application records derive from plain strings, and then how
// files on disk are measured and read. The record tests build an object from a name and compare
// its answers, with no file behind it. FileMeasureTest works in a scratch folder of its own, which
// it fills with files of known length so that the total can be worked out by hand. Measured sizes
// are doubles in MiB, and negative values mark a size that was not taken.
TEST(SelectableItemTest, NewItemIsSelectedAndNotMeasured) {
    SelectableItem item("/var/mobile/Library/Preferences/a.plist");
    EXPECT_TRUE(item.isSelected());
    // This is minus 2 to the power of 63, which a double holds exactly, so a plain comparison is
    // enough.
    EXPECT_EQ(item.size(), -9223372036854775808.0);
}

// Order and equality differ on purpose here: "Notes" and "notes" tie in compare but are not equal,
// so a tie must not be read as the same item.
TEST(SelectableItemTest, EqualityByExactNameOrderWithCaseIgnored) {
    SelectableItem a("Notes"), b("Notes"), c("notes");
    b.setSize(12);
    EXPECT_TRUE(a.isEqual(b)) << "sizes do not matter";
    EXPECT_FALSE(a.isEqual(c));
    EXPECT_EQ(a.compare(c), std::weak_ordering::equivalent);
    EXPECT_EQ(SelectableItem("alpha").compare(SelectableItem("Beta")), std::weak_ordering::less);
}

TEST(SelectableItemTest, DescriptionShowsMiBOrBytes) {
    SelectableItem big("big");
    big.setSize(2.5);
    EXPECT_EQ(big.description(), "SelectableItem -> big [1] {2.500Mb}");
    SelectableItem small("small");
    // 512 / 1048576 is a power of two, so the division loses nothing and the text can show exactly
    // 512 bytes.
    small.setSize(512.0 / 1048576.0);
    small.setSelected(false);
    EXPECT_EQ(small.description(), "SelectableItem -> small [0] {512b}");
}

TEST(SHSHBlobTest, ChipIdAndDeviceTypeFromTheFileName) {
    SHSHBlob blob("1234-iPhone3,1-5.1.shsh");
    EXPECT_EQ(blob.chipId(), "1234");
    EXPECT_EQ(blob.deviceType(), "iPhone3,1-5.1");
    EXPECT_EQ(blob.displayName(), "1234-iPhone3,1-5.1.shsh");
}

TEST(ApplicationRecordTest, ArchiveNames) {
    // Letters, digits and - _ . ~ stay, and other characters become the percent codes of their
    // UTF-8 bytes: é is C3 A9. The slash is encoded too, so "../up" gives one file name and not a
    // path into the parent folder.
    const std::pair<const char*, const char*> cases[] = {
        {"My App", "My%20App.tbz"},
        {"Café", "Caf%C3%A9.tbz"},
        {"A&B", "A%26B.tbz"},
        {"Plain-Name_1.0~x", "Plain-Name_1.0~x.tbz"},
        {"../up", "..%2Fup.tbz"},
    };
    for (const auto& [name, archive] : cases) EXPECT_EQ(Application(name).archiveName(), archive) << name;
}

TEST(ApplicationRecordTest, NewRecordIncludesBothFoldersUnmeasured) {
    Application app("Fieldnote");
    EXPECT_TRUE(app.isSelected());
    EXPECT_TRUE(app.hasDocumentsDir());
    EXPECT_TRUE(app.hasLibraryDir());
    EXPECT_EQ(app.documentsDirSize(), -1);
    EXPECT_EQ(app.libraryDirSize(), -1);
    app.deselect();
    EXPECT_FALSE(app.isSelected());
    EXPECT_FALSE(app.hasDocumentsDir());
    EXPECT_FALSE(app.hasLibraryDir());
}

TEST(ApplicationRecordTest, SavedDefaultEntries) {
    // An entry is the bundle id, then the documents flag, then the library flag. Just the form
    // with two flags yields flags; with none or with three the id is still a key, but its list is
    // empty.
    const auto defaults =
        Application::setDefaultsFrom({"com.example.app,1,0", "com.example.whole", "com.example.odd,1,0,1"});
    EXPECT_EQ(defaults.at("com.example.app"), (std::vector<std::string>{"1", "0"}));
    EXPECT_TRUE(defaults.at("com.example.whole").empty());
    EXPECT_TRUE(defaults.at("com.example.odd").empty());

    Application app("Example");
    app.setBundleIdentifier("com.example.app");
    app.setFLibraryDir(false);
    EXPECT_EQ(app.defaultSelectionEntry(), "com.example.app,1,0");
}

TEST(ApplicationRecordTest, OrderByDisplayNameOrName) {
    Application alpha("zzz"), beta("Beta"), unnamed("Alpha2");
    // The name "zzz" would sort last, so the display name must win. The record without one falls
    // back to its name, which gives alpha, Alpha2, Beta with case ignored.
    alpha.setDisplayName("alpha");
    EXPECT_EQ(alpha.compareByDisplayName(beta), std::weak_ordering::less);
    EXPECT_EQ(unnamed.compareByDisplayName(beta), std::weak_ordering::less);
    EXPECT_EQ(alpha.compareByDisplayName(unnamed), std::weak_ordering::less);
}

TEST(ApplicationRecordTest, UnitTexts) {
    EXPECT_EQ(Application::unitToString(Application::kKiB), "Kb");
    EXPECT_EQ(Application::unitToString(7), "b");
    EXPECT_EQ(Application::stringToUnit("GB"), Application::kGiB);
    EXPECT_EQ(Application::stringToUnit(std::nullopt), Application::kBytes);
}

class FileMeasureTest : public testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        root_ = fs::path(tmp && *tmp ? tmp : "/tmp") / ("model-measure-" + std::to_string(getpid()));
        // An interrupted run with the same process id may have left its files, which would add to
        // the sizes.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Parent folders are made first, because an ofstream does not create them and would fail
    // without a word.
    void write(const fs::path& relative, size_t bytes) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << std::string(bytes, 'x');
    }

    fs::path root_;
};

TEST_F(FileMeasureTest, FolderSizeLeavesOutCachesCookiesAndFinderFiles) {
    write("data/Documents/a.txt", 1000);
    write("data/Caches/big.bin", 500000);
    write("data/Cookies/c.bin", 70000);
    write("data/Documents/Caches/kept.bin", 3000);
    write("data/.DS_Store", 6000);
    fs::create_symlink("/usr", root_ / "data/usr-link");

    // Folders and links count with the size of their own entry, which depends on the file system
    // and is therefore asked for here. The top-level Caches and Cookies folders add their entries
    // but not their contents, and the measured folder itself adds nothing.
    uint64_t expected = 1000 + 3000 + *entrySizeAtPath((root_ / "data/usr-link").string());
    for (const char* folder : {"data/Documents", "data/Caches", "data/Cookies", "data/Documents/Caches"}) {
        expected += *entrySizeAtPath((root_ / folder).string());
    }
    EXPECT_DOUBLE_EQ(measuredSizeAtPath((root_ / "data").string()) * 1048576.0, static_cast<double>(expected))
        << "inner caches count, the top-level ones and the link's target do not";
}

TEST_F(FileMeasureTest, FilesMissingPathsAndUnlistableFolders) {
    write("one.bin", 524288);
    EXPECT_DOUBLE_EQ(measuredSizeAtPath((root_ / "one.bin").string()), 0.5);
    EXPECT_EQ(measuredSizeAtPath((root_ / "missing").string()), 0);
    // Root can list a folder whatever its permissions, so the marker could not be provoked.
    if (geteuid() != 0) {
        write("locked/inner/x.bin", 10);
        fs::permissions(root_ / "locked/inner", fs::perms::none);
        EXPECT_EQ(measuredSizeAtPath((root_ / "locked").string()), kUnlistableFolderSize);
        // Without its permissions back, the folder could not be emptied by TearDown.
        fs::permissions(root_ / "locked/inner", fs::perms::owner_all);
    }
}

TEST_F(FileMeasureTest, ReadingNeverFollowsALink) {
    write("real.plist", 0);
    std::ofstream(root_ / "real.plist") << "bplist00";
    fs::create_symlink(root_ / "real.plist", root_ / "link.plist");
    EXPECT_EQ(readFileWithoutFollowingLinks((root_ / "real.plist").string()), "bplist00");
    std::string error;
    EXPECT_FALSE(readFileWithoutFollowingLinks((root_ / "link.plist").string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(readFileWithoutFollowingLinks(root_.string()));
    EXPECT_FALSE(readFileWithoutFollowingLinks((root_ / "missing").string()));
}

} // namespace
} // namespace tessaly
