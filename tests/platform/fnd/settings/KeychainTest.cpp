/*
 * Exercises a store of named values kept in an items file, with the key for it in a second file of
 * the same folder. The tests write through one Keychain and often read through another on the same
 * folder, so what they see has to come from the files and not from memory. They also reach past
 * the class to the files themselves, to check modes and contents or to damage them. Each test
 * works in its own temporary folder, and the Keychains folder inside it is left for the class to
 * create unless a test makes it first.
 */
#include "fnd/settings/Keychain.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fnd {
namespace {

using testing::fileContents;
using testing::TempFolder;
using testing::writeFile;

const char* const password = "correct horse battery staple";

class KeychainTest : public ::testing::Test {
public:
    // These helpers are public because the damage functions below call them through a KeychainTest
    // reference, which a test class derived from it could not do with protected members.
    std::string folder() const { return root_ / "Keychains"; }
    std::string itemsFile() const { return folder() + "/" + Keychain::itemsFileName; }
    std::string keyFile() const { return folder() + "/" + Keychain::keyFileName; }
    // Only the permission bits are kept, without the file type. A missing path leaves info zeroed
    // and gives 0, which matches none of the expected modes.
    static unsigned mode(const std::string& path) {
        struct stat info{};
        stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    TempFolder root_;
};

TEST_F(KeychainTest, ItemsOfEveryKindReadBackInALaterRun) {
    Value hosts = Value::array({Value::dictionary({{"host", "ftp.example.org"}, {"port", 21}, {"passive", true}}),
                                Value::dictionary({{"host", "127.0.0.1"}, {"port", 2121}})});
    // The data item has its length of 8 spelled out because it begins with a zero byte, which
    // would end an ordinary C string at once.
    const std::pair<const char*, Value> items[] = {
        {"FTPPassword", Value(password)},
        {"Tessaly_v7_GDRIVE", Value::data(std::string("\0\x01token\xff", 8))},
        {"SKYDRIVE_TOKEN_EXPIRY_DATE", Value::date(454854645.5)},
        {"FTPHosts", hosts},
    };
    {
        Keychain keychain(folder());
        EXPECT_EQ(keychain.read("FTPPassword"), std::nullopt);
        EXPECT_FALSE(keychain.remove("FTPPassword"));
        EXPECT_FALSE(std::filesystem::exists(folder()));  // reading and removing nothing make nothing
        for (const auto& [name, value] : items) keychain.write(name, value);
        keychain.write("FTPPassword", Value("changed"));
    }
    Keychain later(folder());
    EXPECT_EQ(later.read("FTPPassword"), Value("changed"));
    for (const auto& [name, value] : items)
        if (std::string(name) != "FTPPassword") {
            EXPECT_EQ(later.read(name), value) << name;
        }
    // Names come in the order they were first written. Overwriting FTPPassword last did not move
    // it to the end.
    EXPECT_EQ(later.names(), (std::vector<std::string>{"FTPPassword", "Tessaly_v7_GDRIVE", "SKYDRIVE_TOKEN_EXPIRY_DATE", "FTPHosts"}));
    EXPECT_TRUE(later.remove("FTPHosts"));
    EXPECT_FALSE(later.remove("FTPHosts"));
    EXPECT_EQ(Keychain(folder()).read("FTPHosts"), std::nullopt);
}

TEST_F(KeychainTest, FilesAreRootOnlyAndHoldNoPlainText) {
    std::filesystem::create_directories(folder());
    // The folder exists beforehand with a wider mode, so the write has to tighten it and cannot
    // rely on having created it.
    chmod(folder().c_str(), 0755);
    Keychain keychain(folder());
    keychain.write("FTPPassword", Value(password));
    EXPECT_EQ(mode(folder()), 0700u);
    EXPECT_EQ(mode(keyFile()), 0600u);
    EXPECT_EQ(mode(itemsFile()), 0600u);
    std::string stored = fileContents(itemsFile());
    EXPECT_EQ(stored.find("horse"), std::string::npos);
    EXPECT_EQ(stored.find("FTPPassword"), std::string::npos);
    EXPECT_EQ(fileContents(keyFile()).size(), 32u);

    // A key file whose mode was widened later is narrowed again by the next write.
    chmod(keyFile().c_str(), 0644);
    keychain.write("FTPPassword", Value(password));
    EXPECT_EQ(mode(keyFile()), 0600u);
}

TEST_F(KeychainTest, ADamagedKeychainIsAClearErrorAndIsNotOverwritten) {
    const std::pair<const char*, std::function<void(KeychainTest&)>> damages[] = {
        {"a flipped byte", [](KeychainTest& t) {
             std::string bytes = fileContents(t.itemsFile());
             // One bit changes in the middle of the file and its length stays the same, so only a
             // check of the contents can notice it.
             bytes[bytes.size() / 2] ^= 0x20;
             writeFile(t.itemsFile(), bytes);
         }},
        {"a truncated file", [](KeychainTest& t) { writeFile(t.itemsFile(), fileContents(t.itemsFile()).substr(0, 20)); }},
        {"a foreign file", [](KeychainTest& t) { writeFile(t.itemsFile(), "bplist00 not encrypted at all, surely"); }},
        {"another key", [](KeychainTest& t) { writeFile(t.keyFile(), std::string(32, 'k')); }},
        {"a short key", [](KeychainTest& t) { writeFile(t.keyFile(), "short"); }},
        {"a lost key", [](KeychainTest& t) { std::filesystem::remove(t.keyFile()); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        // Every case starts with a new folder, so the damage done by the previous one, such as a
        // lost key, cannot carry over.
        std::filesystem::remove_all(folder());
        Keychain keychain(folder());
        keychain.write("Backup_EncryptionKey", Value(password));
        damage(*this);
        // The snapshot is taken after the damage: the refused write must leave even the damaged
        // file byte for byte as it was.
        std::string before = fileContents(itemsFile());
        EXPECT_THROW(keychain.read("Backup_EncryptionKey"), KeychainError);
        EXPECT_THROW(keychain.write("FTPPassword", Value("other")), KeychainError);
        EXPECT_EQ(fileContents(itemsFile()), before);
        try {
            keychain.read("Backup_EncryptionKey");
        } catch (const KeychainError& error) {
            // The message may describe the failure but must not quote the stored password.
            EXPECT_EQ(std::string(error.what()).find("horse"), std::string::npos);
        }
    }
}

TEST_F(KeychainTest, RefusesNamelessAndUnstorableItems) {
    Keychain keychain(folder());
    EXPECT_THROW(keychain.write("", Value(password)), std::invalid_argument);
    EXPECT_THROW(keychain.write("OwnCloudHosts", Value()), std::invalid_argument);
    // A null is refused inside an array too, not just as the item itself.
    EXPECT_THROW(keychain.write("OwnCloudHosts", Value::array({Value()})), std::invalid_argument);
}

TEST_F(KeychainTest, TwoKeychainsOnOneFolderLoseNoWrites) {
    Keychain first(folder()), second(folder());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Threads 0 and 2 share first, 1 and 3 share second, so writes compete both within one
            // object and between two. The 4 times 10 names all differ, and a write based on an
            // outdated copy of the items would leave fewer than 40.
            Keychain& keychain = t % 2 ? second : first;
            for (int i = 0; i < 10; ++i) keychain.write("item-" + std::to_string(t) + "-" + std::to_string(i), Value(i));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Keychain(folder()).names().size(), 40u);
}

} // namespace
} // namespace fnd
