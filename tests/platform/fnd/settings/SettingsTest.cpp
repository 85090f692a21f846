/*
 * Checks which source Settings answers from and what reaches the disk. A value stored in the
 * program's domain comes first; registered defaults and the global domain answer for keys it does
 * not hold. Changes stay in memory until synchronize or the destructor writes them, and
 * synchronize also takes in what others wrote to the file. Every test works in a temporary folder
 * of its own, and a restart or an outside writer is imitated by another Settings on that folder or
 * by writing the property list directly.
 */
#include "fnd/settings/Settings.h"
#include "fnd/values/PropertyList.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace fnd {
namespace {

using testing::fileContents;
using testing::TempFolder;
using testing::writeFile;

const char* const domain = Settings::programDomain;

// The test framework builds a new fixture for each test, so each starts with an empty folder and
// no domain file.
class SettingsTest : public ::testing::Test {
protected:
    // Settings keeps a domain in a file named after it, directly in the folder it was given.
    std::string domainFile() const { return folder_ / (std::string(domain) + ".plist"); }
    // Reads the file anew on each call and past any Settings object, so a test can tell what was
    // written from what is only held in memory.
    Value onDisk() const { return readPropertyListFile(domainFile()); }
    TempFolder folder_;
};

// Defaults form a layer of their own below the stored values: storing 6 hides the default 5, and
// removing the 6 uncovers it again.
TEST_F(SettingsTest, RegisteredDefaultsCountAsExistingAndGiveWayToStoredValues) {
    Settings settings(domain, folder_.path());
    settings.registerDefaults(Value::dictionary({{"CurrentStorageType", 5}, {"MinDeviceBatteryLevel", 0}, {"SoundEnabled", true}}));
    EXPECT_TRUE(settings.keyExists("CurrentStorageType"));
    // This key is neither stored nor registered. A registered 0, as for MinDeviceBatteryLevel,
    // reads like an absent number, so only keyExists tells the two apart.
    EXPECT_FALSE(settings.keyExists("MaximumBackupsInOwnCloud"));
    EXPECT_EQ(settings.integerForKey("CurrentStorageType"), 5);
    EXPECT_EQ(settings.doubleForKey("CurrentStorageType"), 5.0);  // an integer default read as a real
    EXPECT_EQ(settings.doubleForKey("MinDeviceBatteryLevel"), 0.0);
    EXPECT_TRUE(settings.boolForKey("SoundEnabled"));

    settings.setObject(6, "CurrentStorageType");
    settings.setObject(false, "SoundEnabled");
    EXPECT_EQ(settings.integerForKey("CurrentStorageType"), 6);
    EXPECT_FALSE(settings.boolForKey("SoundEnabled"));
    settings.removeObject("CurrentStorageType");
    EXPECT_EQ(settings.integerForKey("CurrentStorageType"), 5);
    // The stored 6 has been removed by now, which leaves SoundEnabled as the only entry to write.
    ASSERT_TRUE(settings.synchronize());
    EXPECT_EQ(onDisk(), Value::dictionary({{"SoundEnabled", false}}));  // defaults are never written
}

// Stores one value per row and reads it through four typed getters. None of them fails on a value
// of another kind: the text getter gives nullopt, the others give 0 or false.
TEST_F(SettingsTest, TypedReadsConvertAsThePlatformDoes) {
    struct Case {
        Value stored;
        // Numbers and booleans have a text form, true being "1"; arrays and data have none.
        std::optional<std::string> text;
        int64_t integer;
        double real;
        // Text counts as true when it is a word such as "YES", "yes" or "TRUE", or when it starts
        // with a number whose integer part is not 0. So "12 MiB" is true, while "0", "NO" and
        // "Tessaly" are false.
        bool flag;
    };
    // Integers are read from the start of a text up to the first character that does not fit,
    // after leading blanks. "2.5e1" therefore gives 2 as an integer but 25.0 as a real, and a text
    // beyond the 64-bit range gives INT64_MAX instead of wrapping round.
    const Case cases[] = {
        {true, "1", 1, 1.0, true},
        {0, "0", 0, 0.0, false},
        {-2, "-2", -2, -2.0, true},
        {3.75, "3.75", 3, 3.75, true},
        {"YES", "YES", 0, 0.0, true},
        {"yes", "yes", 0, 0.0, true},
        {"TRUE", "TRUE", 0, 0.0, true},
        {"NO", "NO", 0, 0.0, false},
        {"12 MiB", "12 MiB", 12, 12.0, true},
        {" -3", " -3", -3, -3.0, true},
        {"0", "0", 0, 0.0, false},
        {"2.5e1", "2.5e1", 2, 25.0, true},
        {"Tessaly", "Tessaly", 0, 0.0, false},
        {"99999999999999999999", "99999999999999999999", INT64_MAX, 1e20, true},
        {Value::array({Value("en")}), std::nullopt, 0, 0.0, false},
        {Value::data("\x01\x02"), std::nullopt, 0, 0.0, false},
    };
    Settings settings(domain, folder_.path());
    for (const auto& c : cases) {
        // The same key is used for each row, so a value must fully replace the one before it even
        // when its type differs.
        settings.setObject(c.stored, "key");
        SCOPED_TRACE(c.stored.debugDescription());
        EXPECT_EQ(settings.stringForKey("key"), c.text);
        EXPECT_EQ(settings.integerForKey("key"), c.integer);
        EXPECT_DOUBLE_EQ(settings.doubleForKey("key"), c.real);
        EXPECT_EQ(settings.boolForKey("key"), c.flag);
    }
    EXPECT_EQ(settings.stringForKey("missing"), std::nullopt);
    EXPECT_FALSE(settings.boolForKey("missing"));

    settings.setObject(Value::array({Value("en"), Value("de")}), "list");
    settings.setObject(Value::dictionary({{"host", "ftp.example.org"}}), "record");
    // The length is given because a string built from the bare literal would end at its leading
    // zero byte.
    settings.setObject(Value::data(std::string("\0\xff", 2)), "bytes");
    EXPECT_EQ(settings.arrayForKey("list")->size(), 2u);
    // The container and data getters do not convert: a value of another type gives nullopt, just
    // as a missing key would.
    EXPECT_EQ(settings.arrayForKey("record"), std::nullopt);
    EXPECT_EQ((*settings.dictionaryForKey("record"))["host"].asString(), "ftp.example.org");
    EXPECT_EQ(settings.dataForKey("bytes"), std::string("\0\xff", 2));
    EXPECT_EQ(settings.dataForKey("list"), std::nullopt);
}

TEST_F(SettingsTest, StoredValuesAreThereAtTheNextStartInABinaryPropertyList) {
    // An array holding a dictionary with a text and a real, to show that nesting and types survive
    // the way to disk and back.
    Value folders = Value::array({Value::dictionary({{"name", "Notes"}, {"size", 1.5}})});
    {
        // Lives only to the end of the inner block, so its destructor has run before the file is
        // examined and opened again.
        Settings settings(domain, folder_.path());
        settings.setObject("/Tessaly", "DropboxStoragePath");
        settings.setObject(folders, "Backup_ArchivableFolders");
        settings.setObject(Value::date(454854645.0), "LAST_RESTORE_DATE");
        ASSERT_TRUE(settings.synchronize());
        settings.setObject(20, "SplitSizeInMegaBytes");  // not synchronised: written when the domain closes
    }
    // A binary property list starts with these eight bytes, whereas the XML form would start with
    // text such as "<?xml".
    EXPECT_EQ(fileContents(domainFile()).substr(0, 8), "bplist00");
    Settings next(domain, folder_.path());
    EXPECT_EQ(next.stringForKey("DropboxStoragePath"), "/Tessaly");
    EXPECT_EQ(next.objectForKey("Backup_ArchivableFolders"), folders);
    EXPECT_EQ(next.objectForKey("LAST_RESTORE_DATE"), Value::date(454854645.0));
    EXPECT_EQ(next.integerForKey("SplitSizeInMegaBytes"), 20);
}

// Two Settings share one file here. synchronize applies only the object's own pending changes to
// what the file holds now, then answers from the merged result.
TEST_F(SettingsTest, SynchronizeKeepsValuesWrittenFromOutsideAndReadsThemIn) {
    Settings program(domain, folder_.path());
    program.setObject(true, "SoundEnabled");
    ASSERT_TRUE(program.synchronize());

    Settings outside(domain, folder_.path());
    outside.setObject(true, "ResetSettings");
    outside.removeObject("SoundEnabled");
    ASSERT_TRUE(outside.synchronize());

    // This is the only change pending in program. Its earlier SoundEnabled has already been
    // written and is not written again, so the outside removal stands.
    program.setObject(7, "CurrentStorageType");
    ASSERT_TRUE(program.synchronize());
    EXPECT_TRUE(program.boolForKey("ResetSettings"));
    EXPECT_FALSE(program.keyExists("SoundEnabled"));
    EXPECT_EQ(onDisk(), Value::dictionary({{"ResetSettings", true}, {"CurrentStorageType", 7}}));
}

// numberForKey turns text that starts with a number into that number, " 25 MiB" into 25, and hands
// back other values as they are stored. A missing key gives a null Value.
TEST_F(SettingsTest, NumbersWrittenAsTextByAnOutsideWriterReadAsNumbers) {
    // Written straight to the file, before Settings is built, to give the keys the text types an
    // outside tool may leave.
    writePropertyListFile(domainFile(),
                          Value::dictionary({{"CurrentStorageType", "6"}, {"SplitSizeInMegaBytes", " 25 MiB"},
                                             {"Ratio", "0.75"}, {"LocalStoragePath", "/var/mobile/Tessaly"},
                                             {"MinDeviceBatteryLevel", 30}}),
                          PlistFormat::Binary);
    Settings settings(domain, folder_.path());
    struct Case {
        const char* key;
        Value number;
        int64_t integer;
        // Follows the integer reading for text: "0.75" has the integer part 0 and is therefore
        // false.
        bool flag;
    };
    const Case cases[] = {
        {"CurrentStorageType", 6, 6, true},
        {"SplitSizeInMegaBytes", 25, 25, true},
        {"Ratio", 0.75, 0, false},
        {"MinDeviceBatteryLevel", 30, 30, true},
        {"LocalStoragePath", "/var/mobile/Tessaly", 0, false}, // not a number: as it is stored
        {"missing", Value(), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Value number = settings.numberForKey(c.key);
        EXPECT_EQ(number, c.number);
        // Checked apart from the value, so a 25 that came back as a real would fail even if the
        // two compare equal.
        EXPECT_EQ(number.type(), c.number.type());
        EXPECT_EQ(number.asInteger(), c.integer);
        EXPECT_EQ(settings.integerForKey(c.key), c.integer);
        EXPECT_EQ(settings.boolForKey(c.key), c.flag);
    }
}

// Removal drops the file, the stored values and the pending changes together. Registered defaults
// are not part of the domain and survive, which is why CurrentStorageType falls from 6 back to 5.
TEST_F(SettingsTest, RemovingTheDomainForgetsEveryValueHeldInMemory) {
    {
        Settings settings(domain, folder_.path());
        settings.registerDefaults(Value::dictionary({{"CurrentStorageType", 5}}));
        settings.setObject(6, "CurrentStorageType");
        settings.setObject("secret-looking", "FTPPassword");
        ASSERT_TRUE(settings.synchronize());
        settings.setObject(true, "ConfirmBackup");  // pending when the domain goes
        settings.removePersistentDomain();
        EXPECT_FALSE(std::filesystem::exists(domainFile()));
        EXPECT_EQ(settings.integerForKey("CurrentStorageType"), 5);
        EXPECT_FALSE(settings.keyExists("FTPPassword"));
        EXPECT_FALSE(settings.keyExists("ConfirmBackup"));
        EXPECT_TRUE(settings.synchronize());
    }
    // Looked at once more after the destructor, which writes pending changes: nothing may be left
    // over that would create the file again.
    EXPECT_FALSE(std::filesystem::exists(domainFile()));
}

// Reads fall through to .GlobalPreferences.plist in the same folder, but stores and removals touch
// the program's own domain only. The first language goes from "de" to "en" while the program's
// list hides the global one, and back to "de" once it is removed.
TEST_F(SettingsTest, TheGlobalDomainStandsBehindTheProgramsOwn) {
    writePropertyListFile(folder_ / ".GlobalPreferences.plist",
                          Value::dictionary({{appleLanguagesKey, Value::array({Value("de"), Value("en")})}}), PlistFormat::Binary);
    Settings settings(domain, folder_.path());
    EXPECT_EQ(settings.objectForKey(appleLanguagesKey), Value::array({Value("de"), Value("en")}));
    settings.setObject(Value::array({Value("en"), Value("de")}), appleLanguagesKey);
    EXPECT_EQ(settings.arrayForKey(appleLanguagesKey)->front(), Value("en"));
    settings.removeObject(appleLanguagesKey);
    ASSERT_TRUE(settings.synchronize());
    EXPECT_EQ(settings.arrayForKey(appleLanguagesKey)->front(), Value("de"));
    // Removing the key from the program's domain must not delete it from the global file.
    EXPECT_EQ(readPropertyListFile(folder_ / ".GlobalPreferences.plist")[appleLanguagesKey].size(), 2u);
}

TEST_F(SettingsTest, ADamagedFileStartsEmptyAndIsReplacedByTheNextWrite) {
    // Two kinds of damage: bytes that begin like a binary list but do not continue as one, and a
    // readable list whose root is an array where a dictionary is needed.
    for (const std::string& bytes : {std::string("bplist00\x01\x02garbage"), std::string("<?xml version=\"1.0\"?><plist><array/></plist>")}) {
        writeFile(domainFile(), bytes);
        Settings settings(domain, folder_.path());
        EXPECT_FALSE(settings.keyExists("anything"));
        settings.setObject(1, "CurrentStorageType");
        ASSERT_TRUE(settings.synchronize());
        EXPECT_EQ(onDisk(), Value::dictionary({{"CurrentStorageType", 1}}));
    }
}

TEST_F(SettingsTest, RefusesValuesNoPropertyListHolds) {
    Settings settings(domain, folder_.path());
    // A null is refused inside a container, although a null as the whole value is accepted and
    // means removal.
    EXPECT_THROW(settings.setObject(Value::array({Value("en"), Value()}), "AppleLanguages"), std::invalid_argument);
    EXPECT_THROW(settings.registerDefaults(Value("not a dictionary")), std::invalid_argument);
    // The domain name becomes part of the file's path, so a name that would lead out of the folder
    // is refused.
    EXPECT_THROW(Settings("../escape", folder_.path()), std::invalid_argument);
    settings.setObject(Value(), "nothing");  // a null value removes
    EXPECT_TRUE(settings.synchronize());
}

// A regular file takes the place of a parent folder, so the folder below it cannot be created.
// Unlike missing permissions, this also stops a process running as root.
TEST_F(SettingsTest, AFailedWriteKeepsTheChangesForTheNextSynchronize) {
    std::string blocked = folder_ / "blocked";
    writeFile(blocked, "a file where the preferences folder should be");
    Settings settings(domain, blocked + "/Preferences");
    settings.setObject(42, "SplitSizeInMegaBytes");
    EXPECT_FALSE(settings.synchronize());
    EXPECT_EQ(settings.integerForKey("SplitSizeInMegaBytes"), 42);
    // With the obstacle gone, the second synchronize has to create the folders and write the 42
    // without another setObject.
    std::filesystem::remove(blocked);
    EXPECT_TRUE(settings.synchronize());
    EXPECT_EQ(readPropertyListFile(blocked + "/Preferences/" + domain + ".plist")["SplitSizeInMegaBytes"], Value(42));
}

// Eight threads store 50 keys each, 400 in all, and each calls synchronize at i = 0, 10, 20, 30
// and 40, so files are written while other threads are still storing.
TEST_F(SettingsTest, ManyThreadsStoreAndReadAtOnce) {
    Settings settings(domain, folder_.path());
    settings.registerDefaults(Value::dictionary({{"SoundEnabled", true}}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&settings, t] {
            for (int i = 0; i < 50; ++i) {
                std::string key = "key-" + std::to_string(t) + "-" + std::to_string(i);
                settings.setObject(i, key);
                // A thread reads back only keys that no other thread writes, so the expected value
                // holds whatever the timing. SoundEnabled is merely registered, which brings the
                // defaults into the concurrent reads too.
                if (settings.integerForKey(key) != i || !settings.boolForKey("SoundEnabled")) ADD_FAILURE() << key;
                if (i % 10 == 0) settings.synchronize();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Writes whatever was stored after the last synchronize inside the threads; without it the
    // count on disk could fall short.
    ASSERT_TRUE(settings.synchronize());
    EXPECT_EQ(onDisk().size(), 400u);
}

} // namespace
} // namespace fnd
