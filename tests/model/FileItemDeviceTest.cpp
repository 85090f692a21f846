// Preference and SpringBoard files, web clips and blobs of the device: sizes, default selections, archives.
#include "model/CydiaFileManager.h"
#include "model/DefaultSelections.h"
#include "model/ItemArchiveClasses.h"
#include "model/PreferenceFile.h"
#include "model/SHSHBlob.h"
#include "model/WebClip.h"

#include "SavedDefaults.h"

#include "fnd/values/PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tessaly {
namespace {

using testing_support::storeDefaultList;

// Checks how preference files, web clips and blobs on the device become items, which of them start
// selected, and what an archive keeps. A preference file built from its path takes its selection
// from the saved backup lists, one decoded by roundTrip from the restore lists. Those lists
// outlive a single test, so the fixture clears them before and after it. Paths are read for real,
// and the expected counts describe the device's own folders.
constexpr char kAccessibility[] = "/var/mobile/Library/Preferences/com.apple.Accessibility.plist";
constexpr char kWeather[] = "/var/mobile/Library/Preferences/com.apple.weather.plist";
constexpr char kIconState[] = "/var/mobile/Library/SpringBoard/IconState.plist";
constexpr char kAppState[] = "/var/mobile/Library/SpringBoard/applicationstate.plist";
constexpr char kWebClips[] = "/var/mobile/Library/WebClips/";

class FileItemTest : public testing::Test {
protected:
    void SetUp() override { clearDefaults(); }
    void TearDown() override { clearDefaults(); }

    // No list and an empty list mean different things: without a backup list a new preference file
    // is selected, with an empty one it is not. So the four keys, two stems times backup and
    // restore, are set to nothing.
    static void clearDefaults() {
        for (const char* stem : {kDefaultPreferencesFilesStem, kDefaultSpringboardFilesStem}) {
            storeDefaultList(defaultSelectionKey(stem, true), std::nullopt);
            storeDefaultList(defaultSelectionKey(stem, false), std::nullopt);
        }
        PreferenceFile::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    }

    // Replaces one list and leaves the other three alone, so a test can build up its state call by
    // call. The lookup is handed over again after the store, so that PreferenceFile decides by the
    // new list.
    static void saveDefaults(const char* stem, bool forBackup, std::vector<std::string> paths) {
        storeDefaultList(defaultSelectionKey(stem, forBackup), paths);
        PreferenceFile::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    }

    // Encodes the items and builds new ones from the bytes. Registration comes before decoding,
    // because the archive refers to classes by name. The result has one entry for each decoded
    // element, in archive order, so callers can compare it with their input by index.
    template <class T> static std::vector<std::shared_ptr<T>> roundTrip(const std::vector<std::shared_ptr<T>>& items) {
        registerSelectableItemArchiveClasses();
        const std::string archive = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject::arrayOf(items));
        std::vector<std::shared_ptr<T>> decoded;
        const fnd::ArchiveObject root =
            fnd::KeyedUnarchiver::unarchiveObjectWithData(archive, selectableItemArchiveClassNames());
        for (const auto& element : root.elements()) {
            decoded.push_back(element.template as<T>());
        }
        return decoded;
    }
};

TEST_F(FileItemTest, SizeOfTheFileOnThisDevice) {
    PreferenceFile weather(kWeather);
    // Sizes are in MiB, so a file of 524288 bytes would give 0.5.
    EXPECT_DOUBLE_EQ(weather.size(), static_cast<double>(fs::file_size(kWeather)) / 1048576.0);
    EXPECT_EQ(weather.displayName(), "com.apple.weather.plist");
    PreferenceFile missing("/var/mobile/Library/Preferences/com.example.gone.plist");
    EXPECT_EQ(missing.size(), 0);
}

TEST_F(FileItemTest, BackupDefaultsOfEachKind) {
    EXPECT_TRUE(PreferenceFile(kWeather).isSelected()) << "no saved list: everything is chosen";

    saveDefaults(kDefaultPreferencesFilesStem, true, {kAccessibility});
    EXPECT_TRUE(PreferenceFile(kAccessibility).isSelected());
    EXPECT_FALSE(PreferenceFile(kWeather).isSelected());
    EXPECT_TRUE(PreferenceFile(kIconState).isSelected()) << "a preference list does not deselect SpringBoard files";

    saveDefaults(kDefaultSpringboardFilesStem, true, {kAppState});
    EXPECT_TRUE(PreferenceFile(kAppState).isSelected());
    EXPECT_FALSE(PreferenceFile(kIconState).isSelected()) << "the SpringBoard default applies";
    EXPECT_TRUE(PreferenceFile(kAccessibility).isSelected());

    saveDefaults(kDefaultPreferencesFilesStem, true, {});
    EXPECT_FALSE(PreferenceFile(kAccessibility).isSelected()) << "an empty saved list chooses nothing";
}

TEST_F(FileItemTest, ArchivedFilesFollowTheRestoreDefaults) {
    const fnd::Value data = fnd::Value::data(std::string("bplist00-bytes"));
    // One item carries data and the other does not, because a null value has to come back as null.
    std::vector<std::shared_ptr<PreferenceFile>> files = {std::make_shared<PreferenceFile>(kWeather, data),
                                                          std::make_shared<PreferenceFile>(kIconState)};
    // No restore list is stored at this point. For a backup that would select both files; for a
    // restore it selects neither.
    auto decoded = roundTrip(files);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0]->name(), kWeather);
    EXPECT_DOUBLE_EQ(decoded[0]->size(), files[0]->size());
    EXPECT_EQ(decoded[0]->preferencePlistData(), data);
    EXPECT_TRUE(decoded[1]->preferencePlistData().isNull());
    EXPECT_FALSE(decoded[0]->isSelected()) << "without a restore default nothing is chosen";
    EXPECT_FALSE(decoded[1]->isSelected());

    saveDefaults(kDefaultSpringboardFilesStem, false, {kIconState});
    decoded = roundTrip(files);
    EXPECT_FALSE(decoded[0]->isSelected());
    EXPECT_TRUE(decoded[1]->isSelected());
    // The text shows the selection as 0 or 1 and the length of the data: "bplist00-bytes" has 14
    // characters.
    EXPECT_EQ(decoded[0]->description(), "{PreferenceFile}" + std::string(kWeather) + "[0] -> 14b");
}

TEST_F(FileItemTest, WebClipsOfTheDevice) {
    // The list holds a single preference path, so it would deselect the clips if they looked at
    // it.
    saveDefaults(kDefaultPreferencesFilesStem, true, {kAccessibility});
    std::vector<std::shared_ptr<WebClip>> clips;
    for (const auto& entry : fs::directory_iterator(kWebClips)) {
        const std::string name = entry.path().filename().string();
        clips.push_back(std::make_shared<WebClip>(name, fnd::readPropertyListFile(entry.path() / "Info.plist")));
    }
    ASSERT_EQ(clips.size(), 4u);
    int untitled = 0;
    for (const auto& clip : clips) {
        EXPECT_TRUE(clip->isSelected()) << "the preference files' list is not the web clips'";
        EXPECT_EQ(clip->displayIcon(), kWebClips + clip->name() + "/icon.png");
        if (!clip->displayName()) ++untitled;
    }
    EXPECT_EQ(untitled, 1) << "the clip without a title shows none";

    const auto decoded = roundTrip(clips);
    ASSERT_EQ(decoded.size(), clips.size());
    for (size_t i = 0; i < clips.size(); ++i) {
        ASSERT_TRUE(decoded[i]) << "archived as a web clip";
        EXPECT_EQ(decoded[i]->displayName(), clips[i]->displayName());
        EXPECT_FALSE(decoded[i]->isSelected());
    }
}

TEST_F(FileItemTest, BlobsOfTheDeviceAndTheirArchive) {
    std::vector<std::shared_ptr<SHSHBlob>> blobs;
    for (const auto& entry : fs::directory_iterator("/var/mobile/Media/SHSH")) {
        const std::string name = entry.path().filename().string();
        // Chip id and device type come from the name, split at its first dash, so names without a
        // dash are passed over, as are folders.
        if (entry.is_regular_file() && name.find('-') != std::string::npos) blobs.push_back(std::make_shared<SHSHBlob>(name));
    }
    ASSERT_EQ(blobs.size(), 3u);
    const auto decoded = roundTrip(blobs);
    for (size_t i = 0; i < blobs.size(); ++i) {
        EXPECT_EQ(decoded[i]->chipId(), blobs[i]->chipId());
        EXPECT_EQ(decoded[i]->deviceType(), blobs[i]->deviceType());
        EXPECT_FALSE(decoded[i]->isSelected());
        // One of the two has to match, so a blob for another device type still passes with this
        // chip id.
        EXPECT_TRUE(decoded[i]->deviceType() == "iPad4,1-8.4.1" || decoded[i]->chipId() == "2894516723041")
            << decoded[i]->name();
    }
}

} // namespace
} // namespace tessaly
