// Repositories from the package manager's settings file of the device, their keys and lines, and their defaults.
#include "model/CydiaFileManager.h"
#include "model/DefaultSelections.h"
#include "model/ItemArchiveClasses.h"
#include "model/RepositorySource.h"

#include "SavedDefaults.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using testing_support::storeDefaultList;
using Sources = std::vector<std::shared_ptr<RepositorySource>>;

// The saved default lists live in the program's shared settings and in static state of
// RepositorySource, so a list left by one test would decide the selection in the next. Both are
// therefore cleared before and after each test. The repositories themselves come from the device's
// settings file, and the tests rely on its exact contents.
class RepositorySourceTest : public testing::Test {
protected:
    void SetUp() override { clearDefaults(); }
    void TearDown() override { clearDefaults(); }

    // The flag in the key tells the two lists apart: true is the backup's list, false the
    // restore's. Storing nullopt removes a list, which is not the same as storing an empty one.
    static void clearDefaults() {
        storeDefaultList(defaultSelectionKey(kDefaultSourcesStem, true), std::nullopt);
        storeDefaultList(defaultSelectionKey(kDefaultSourcesStem, false), std::nullopt);
        // Storing alone is not enough: the lists RepositorySource works with are set again here,
        // through the reader it is handed. Each change of a stored list in these tests is followed
        // by this call before sources are made.
        RepositorySource::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    }

    static std::map<std::string, std::shared_ptr<RepositorySource>> byLink(const Sources& sources) {
        std::map<std::string, std::shared_ptr<RepositorySource>> links;
        for (const auto& source : sources) links[source->link()] = source;
        return links;
    }

    // Asks for the list anew on each call, so the selection follows the default lists in force at
    // that moment. An absent list becomes an empty one here, and a loop over the result then
    // checks nothing.
    static Sources deviceSources() {
        auto sources = RepositorySource::userSourcesFromSettingsFile();
        return sources ? *sources : Sources{};
    }
};

TEST_F(RepositorySourceTest, UserRepositoriesOfTheDevice) {
    // The key joins type, link and distribution with colons and leaves the sections out; the line
    // has them at its end. For Lumora the key ends in ":tweaks" and the line in "tweaks main
    // extras".
    struct Expected {
        std::string link, name, key, line;
    };
    // Rows are compared by position, so they stand in ascending order of link. A name made from
    // the host drops port and path and capitalises each part: "mirror.kestrel.example:8080/apt/"
    // gives "Mirror.Kestrel.Example". The https repository keeps its whole address as its name,
    // and the space in "my repo" stays as it is in link, key and line.
    const std::vector<Expected> expected = {
        {"http://apt.halvenport.example/", "Apt.Halvenport.Example", "deb:http://apt.halvenport.example/:./",
         "deb http://apt.halvenport.example/ ./"},
        {"http://apt.lumora.example/debian/", "Lumora", "deb:http://apt.lumora.example/debian/:tweaks",
         "deb http://apt.lumora.example/debian/ tweaks main extras"},
        // Written by an earlier version with the flat distribution inside the address.
        {"http://cydia.brannock.example/", "Cydia.Brannock.Example", "deb:http://cydia.brannock.example/:./",
         "deb http://cydia.brannock.example/ ./"},
        {"http://files.tarrow.example/my repo/", "Files.Tarrow.Example", "deb:http://files.tarrow.example/my repo/:./",
         "deb http://files.tarrow.example/my repo/ ./"},
        {"http://mirror.kestrel.example:8080/apt/", "Mirror.Kestrel.Example",
         "deb:http://mirror.kestrel.example:8080/apt/:./", "deb http://mirror.kestrel.example:8080/apt/ ./"},
        {"http://repo.quillon.example/", "Repo.Quillon.Example", "deb:http://repo.quillon.example/:./",
         "deb http://repo.quillon.example/ ./"},
        {"http://repo.sablewood.example/", "Sablewood", "deb:http://repo.sablewood.example/:./",
         "deb http://repo.sablewood.example/ ./"},
        {"https://tweaks.norrith.example/", "https://tweaks.norrith.example/", "deb:https://tweaks.norrith.example/:./",
         "deb https://tweaks.norrith.example/ ./"},
    };
    const Sources sources = deviceSources();
    // Fatal on purpose, since the loop and the checks after it index into the list.
    ASSERT_EQ(sources.size(), expected.size()) << "the \"stable\" repositories, in any case, are left out";
    for (size_t i = 0; i < expected.size(); ++i) {
        const RepositorySource& source = *sources[i];
        EXPECT_EQ(source.link(), expected[i].link);
        EXPECT_EQ(source.name(), expected[i].name) << source.link();
        EXPECT_EQ(source.metadataKey(), expected[i].key) << source.link();
        EXPECT_EQ(source.debSourceAsString(), expected[i].line) << source.link();
        EXPECT_EQ(source.size(), 0);
        EXPECT_TRUE(source.isSelected()) << "without a saved default every repository is chosen";
    }
    EXPECT_EQ(sources[1]->sections(), (std::vector<std::string>{"main", "extras"}));
    // A well-known repository shows its own icon from the program's bundle; the others none.
    EXPECT_FALSE(sources[1]->image().isEmpty()) << sources[1]->name();
    EXPECT_FALSE(sources[6]->image().isEmpty()) << sources[6]->name();
    EXPECT_TRUE(sources[0]->image().isEmpty()) << sources[0]->name();
}

TEST_F(RepositorySourceTest, UnreadableSettingsFileGivesNoList) {
    // No list at all, as distinct from a list without entries.
    EXPECT_FALSE(RepositorySource::userSourcesFromSettingsFile("/var/mobile/Library/Preferences/missing.plist"));
}

TEST_F(RepositorySourceTest, EqualByLinkAlone) {
    RepositorySource flat(fnd::Value::dictionary({{"URI", "http://repo.example/"}, {"Distribution", "./"},
                                                  {"Type", "deb"}, {"Sections", fnd::Value::array()}}));
    // Same address, other distribution and sections: the two compare as equal, yet their keys
    // differ, so a saved default list can still tell them apart.
    RepositorySource named(fnd::Value::dictionary({{"URI", "http://repo.example/"}, {"Distribution", "stable"},
                                                   {"Type", "deb"}, {"Sections", fnd::Value::array({"main"})}}));
    EXPECT_TRUE(flat.isEqual(named));
    EXPECT_EQ(flat.compare(named), std::weak_ordering::equivalent);
    EXPECT_NE(flat.metadataKey(), named.metadataKey());
}

TEST_F(RepositorySourceTest, SavedBackupDefaultsByKeyAndByEarlierName) {
    // One entry is a key, the other a display name, the form older lists hold; each must select
    // its repository.
    storeDefaultList(defaultSelectionKey(kDefaultSourcesStem, true),
                     std::vector<std::string>{"deb:http://apt.halvenport.example/:./", "Repo.Quillon.Example"});
    RepositorySource::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    std::vector<std::string> chosen;
    for (const auto& source : deviceSources()) {
        if (source->isSelected()) chosen.push_back(source->link());
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"http://apt.halvenport.example/", "http://repo.quillon.example/"}));

    // An empty list means that nothing is chosen, while a missing one means that everything is.
    storeDefaultList(defaultSelectionKey(kDefaultSourcesStem, true), std::vector<std::string>{});
    RepositorySource::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    for (const auto& source : deviceSources()) EXPECT_FALSE(source->isSelected()) << source->link();
}

TEST_F(RepositorySourceTest, DefaultListToSaveHoldsKeys) {
    Sources sources = deviceSources();
    EXPECT_FALSE(RepositorySource::defaultListOf(sources)) << "everything chosen saves no list";
    // Starts at 1, so that only the first repository stays chosen and the saved list has exactly
    // one entry.
    for (size_t i = 1; i < sources.size(); ++i) sources[i]->setSelected(false);
    const auto list = RepositorySource::defaultListOf(sources);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, std::vector<std::string>{"deb:http://apt.halvenport.example/:./"});

    // What is saved selects the same repository again.
    storeDefaultList(defaultSelectionKey(kDefaultSourcesStem, true), list);
    RepositorySource::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    const Sources again = deviceSources();
    EXPECT_TRUE(again[0]->isSelected());
    EXPECT_FALSE(again[1]->isSelected());
}

TEST_F(RepositorySourceTest, ArchivedSourcesFollowTheRestoreDefaults) {
    registerSelectableItemArchiveClasses();
    const Sources sources = deviceSources();
    const std::string archive = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject::arrayOf(sources));

    // Decodes the same bytes on each call, so a different selection the second time can only come
    // from the default lists, not from the archive.
    auto decode = [&] {
        Sources decoded;
        const fnd::ArchiveObject root =
            fnd::KeyedUnarchiver::unarchiveObjectWithData(archive, selectableItemArchiveClassNames());
        for (const auto& element : root.elements()) decoded.push_back(element.as<RepositorySource>());
        return decoded;
    };

    Sources decoded = decode();
    ASSERT_EQ(decoded.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        ASSERT_TRUE(decoded[i]);
        EXPECT_EQ(decoded[i]->link(), sources[i]->link());
        EXPECT_EQ(decoded[i]->metadataKey(), sources[i]->metadataKey());
        EXPECT_EQ(decoded[i]->debSourceAsString(), sources[i]->debSourceAsString());
        EXPECT_EQ(decoded[i]->name(), sources[i]->name());
        // The archived sources were all selected, as no backup default was saved, so the selection
        // is not carried over by the archive.
        EXPECT_FALSE(decoded[i]->isSelected()) << "without a restore default nothing is chosen";
    }

    // The false flag makes this the restore's list; decoding again must now select Sablewood
    // alone.
    storeDefaultList(defaultSelectionKey(kDefaultSourcesStem, false),
                     std::vector<std::string>{"deb:http://repo.sablewood.example/:./"});
    RepositorySource::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    for (const auto& source : decode()) {
        EXPECT_EQ(source->isSelected(), source->link() == "http://repo.sablewood.example/") << source->link();
    }
}

} // namespace
} // namespace tessaly
