// The address book, the calendar and their privacy settings lie in folders of the mobile user, who may put a link to
// /etc or to a root-only file in the place of any of its folders or files at any moment. Root, recording an answer
// in a privacy setting or saving contacts and events while a process of the mobile user races it, writes nothing
// where a link leads, reads no root-only file into the mobile user's places, leaves all it makes there the mobile
// user's, and tells each save it could not make.
#include "ab/AddressBook.h"
#include "ab/Authorization.h"
#include "cal/EventStore.h"
#include "engine/restore/MobileRacer.h"

#include "fnd/files/FileUser.h"
#include "fnd/values/PropertyList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ab {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::changedEntries;
using tessaly::testing::MobileRacer;
using tessaly::testing::pictureOf;

constexpr uid_t kMobile = 501;
const std::string kTCC = "/var/mobile/Library/TCC";
const std::string kRootOnly = "/etc/tessaly-root-only.plist";
const std::string kSecret = "root's own secret";
constexpr int kRounds = 200;

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string undetermined(const std::string& extra = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Access</key>"
           "<string>undetermined</string>" + extra + "</dict></plist>\n";
}

// Writes the file in place as an application of the mobile user would; false while a link it cannot follow, or one
// that leads where it may not write, stands in the way.
bool writeAsMobile(const std::string& path, const std::string& bytes) {
    auto mobile = fnd::FileUser::become(kMobile, kMobile);
    if (!mobile) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written;
}

// Everything in `folder` is the mobile user's, and nothing there holds root's secret.
void expectTheMobileUsersOwn(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, kMobile) << entry.path();
        if (!S_ISREG(status.st_mode)) continue;
        std::ifstream file(entry.path());
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(bytes.find(kSecret), std::string::npos) << entry.path();
    }
}

// Each round: the setting undetermined again, then a question whose answer the program records.
struct AccessAttack {
    const char* what;
    std::string accessFile;
    std::string swapped; // what the racer exchanges for a link
    std::string target;  // where its link leads
    std::function<void(std::function<void(bool)>, const std::string&)> request;
};

TEST(MobileRaceTest, AnAnswerRecordedWhileTheSettingIsSwappedForALinkStaysInTheMobileUsersFolder) {
    const std::string contacts = std::string(kTCC) + "/ContactsAccess.plist";
    const std::string calendars = std::string(kTCC) + "/CalendarAccess.plist";
    const AccessAttack attacks[] = {
        {"the folder of the settings for a link to /etc", contacts, kTCC, "/etc", requestAccess},
        {"the contacts' setting for a link to a root-only file", contacts, contacts, kRootOnly, requestAccess},
        {"the calendars' setting for a link to a root-only file", calendars, calendars, kRootOnly,
         cal::EventStore::requestAccess},
    };
    std::ofstream(kRootOnly) << undetermined("<key>Secret</key><string>" + kSecret + "</string>");
    ASSERT_EQ(::chmod(kRootOnly.c_str(), 0600), 0);
    for (const AccessAttack& attack : attacks) {
        SCOPED_TRACE(attack.what);
        sh("rm -rf " + kTCC + " " + MobileRacer::linkOf(attack.swapped) + " && mkdir " + kTCC);
        std::ofstream(attack.accessFile) << undetermined();
        sh("chown -R 501:501 " + kTCC);
        const auto etc = pictureOf("/etc");
        int recorded = 0;
        {
            MobileRacer racer({{attack.swapped, attack.target}});
            ASSERT_TRUE(racer.started());
            for (int round = 0; round < kRounds; ++round) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                bool reset = false;
                while (!(reset = writeAsMobile(attack.accessFile, undetermined())) &&
                       std::chrono::steady_clock::now() < deadline) {
                }
                if (!reset) {
                    ADD_FAILURE() << "the mobile user can no longer write its own setting (round " << round << ")";
                    break;
                }
                auto answer = std::make_shared<std::promise<bool>>();
                auto answered = answer->get_future();
                attack.request([answer](bool granted) { answer->set_value(granted); }, attack.accessFile);
                ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
                recorded += answered.get();
            }
            EXPECT_GT(racer.stop(), 0);
        }
        EXPECT_GT(recorded, 0) << "no answer was given in all the rounds";
        EXPECT_EQ(changedEntries(etc, pictureOf("/etc")), std::vector<std::string>{});
        expectTheMobileUsersOwn(kTCC);
    }
    fs::remove(kRootOnly);
    fs::remove_all(kTCC);
}

// Each round opens the store (the first makes its databases) and saves into it; every failure comes back as a text.
struct StoreAttack {
    const char* what;
    std::string folder;
    std::function<std::vector<std::string>(const std::string& folder)> round;
    const char* cause; // what every failure's text names
};

std::vector<std::string> saveContacts(const std::string& folder) {
    BookOptions options;
    options.folder = folder;
    options.accessFile = "/var/root/no-such-setting.plist";
    std::vector<std::string> failures;
    auto book = AddressBook::create(options);
    if (!book) return {book.error()};
    for (int save = 0; save < 10; ++save) {
        auto person = Person::create();
        person->setLastName("Raced " + std::to_string(save));
        if (!book.value()->addRecord(person).ok()) continue;
        if (auto saved = book.value()->save(); !saved) failures.push_back(saved.error());
    }
    return failures;
}

std::vector<std::string> saveEvents(const std::string& folder) {
    auto store = cal::EventStore::open(folder);
    if (!store) return {store.error()};
    store.value()->setAccessFileForTesting("/var/root/no-such-setting.plist");
    std::vector<std::string> failures;
    for (int save = 0; save < 10; ++save) {
        cal::Event event;
        event.title = "Raced " + std::to_string(save);
        event.startDate = fnd::Date::fromUnixTime(1797238800 + 3600 * save);
        event.endDate = event.startDate.addingTimeInterval(1800);
        if (auto saved = store.value()->saveEvent(event); !saved) failures.push_back(saved.error());
    }
    if (auto events = store.value()->events(); !events) failures.push_back(events.error());
    return failures;
}

TEST(MobileRaceTest, AStoreWhoseFolderIsSwappedForALinkWhileItIsWrittenWritesNothingWhereTheLinkLeads) {
    const StoreAttack attacks[] = {
        {"the address book's folder", "/var/mobile/Library/AddressBook-raced", saveContacts, "address book"},
        {"the calendar's folder", "/var/mobile/Library/Calendar-raced", saveEvents, "calendar"},
    };
    for (const StoreAttack& attack : attacks) {
        SCOPED_TRACE(attack.what);
        sh("rm -rf " + attack.folder + " " + MobileRacer::linkOf(attack.folder) + " && mkdir " + attack.folder +
           " && chown 501:501 " + attack.folder);
        const auto etc = pictureOf("/etc");
        size_t failed = 0;
        {
            MobileRacer racer({{attack.folder, "/etc"}});
            ASSERT_TRUE(racer.started());
            for (int round = 0; round < 20; ++round) {
                for (const std::string& failure : attack.round(attack.folder)) {
                    ++failed;
                    EXPECT_NE(failure.find(attack.cause), std::string::npos) << failure;
                }
            }
            EXPECT_GT(racer.stop(), 0);
        }
        EXPECT_EQ(changedEntries(etc, pictureOf("/etc")), std::vector<std::string>{});
        expectTheMobileUsersOwn(attack.folder);
        // Unraced, the store is written and read back whole.
        EXPECT_EQ(attack.round(attack.folder), std::vector<std::string>{}) << failed << " saves failed in the race";
        expectTheMobileUsersOwn(attack.folder);
        fs::remove_all(attack.folder);
    }
}

} // namespace
} // namespace ab
