// The contacts' privacy setting (and the question put while nobody has decided), and whether the contacts on show
// sync with an Exchange account, from the device's property lists in either form.
#include "ab/AddressBook.h"
#include "ab/Authorization.h"
#include "ab/ExchangeAccounts.h"

#include "fnd/values/PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace ab {
namespace {

namespace fs = std::filesystem;

// Checks two answers drawn from property lists: whether the program may use the contacts, and
// whether the account on show counts as an Exchange account that syncs contacts. Each test writes
// its files into a folder under /var/root, passes their paths to the function and compares the
// result. The same paths are rewritten case after case without any reset, so the functions must
// read the files afresh on each call. The fixture makes the folder before each test and removes it
// afterwards, so no setting carries over from one test to the next.
const std::string kFolder = "/var/root/ab-settings";

class SettingsFilesTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(kFolder); }
    void TearDown() override { fs::remove_all(kFolder); }
    static std::string path(const char* name) { return kFolder + "/" + name; }
};

TEST_F(SettingsFilesTest, AccessFollowsThePrivacySetting) {
    const std::string file = path("ContactsAccess.plist");
    // No file has been written yet: a missing setting counts as permission, unlike one that exists
    // but cannot be understood.
    EXPECT_EQ(authorizationStatus(file), AuthorizationStatus::Authorized);
    // Anything unexpected closes access: the unknown word "maybe" and an array in place of the
    // dictionary both give Denied.
    const std::pair<fnd::Value, AuthorizationStatus> settings[] = {
        {fnd::Value::dictionary({{kAccessKey, kAccessAllowed}}), AuthorizationStatus::Authorized},
        {fnd::Value::dictionary({{kAccessKey, kAccessDenied}}), AuthorizationStatus::Denied},
        {fnd::Value::dictionary({{kAccessKey, kAccessRestricted}}), AuthorizationStatus::Restricted},
        {fnd::Value::dictionary({{kAccessKey, kAccessUndetermined}}), AuthorizationStatus::NotDetermined},
        {fnd::Value::dictionary({{kAccessKey, "maybe"}}), AuthorizationStatus::Denied},
        {fnd::Value::array({kAccessAllowed}), AuthorizationStatus::Denied},
    };
    // Only the setting's path is replaced. The folder keeps its default, so the Authorized row
    // opens the device's own address book.
    BookOptions options;
    options.accessFile = file;
    for (const auto& [setting, status] : settings) {
        SCOPED_TRACE(setting.debugDescription());
        fnd::writePropertyListFile(file, setting, fnd::PlistFormat::Xml);
        EXPECT_EQ(authorizationStatus(file), status);
        // Only an authorised program gets the book.
        EXPECT_EQ(AddressBook::create(options).ok(), status == AuthorizationStatus::Authorized);
    }
    std::ofstream(file, std::ios::trunc) << "not a property list";
    EXPECT_EQ(authorizationStatus(file), AuthorizationStatus::Denied);
}

// Compares the status before and after a question. An undetermined setting must end as the answer
// given, while a settled one must keep its status.
TEST_F(SettingsFilesTest, AQuestionRecordsTheUsersAnswer) {
    const std::string file = path("ContactsAccess.plist");
    // With no recorded answer the undetermined setting is granted, and kAnswerKey can turn that
    // into a refusal. The restricted row shows that an allowing answer has no effect once the
    // setting is decided.
    const std::pair<fnd::Value, bool> cases[] = {
        {fnd::Value::dictionary({{kAccessKey, kAccessUndetermined}}), true},
        {fnd::Value::dictionary({{kAccessKey, kAccessUndetermined}, {kAnswerKey, kAccessDenied}}), false},
        {fnd::Value::dictionary({{kAccessKey, kAccessRestricted}, {kAnswerKey, kAccessAllowed}}), false},
    };
    for (const auto& [setting, granted] : cases) {
        SCOPED_TRACE(setting.debugDescription());
        fnd::writePropertyListFile(file, setting, fnd::PlistFormat::Binary);
        const AuthorizationStatus before = authorizationStatus(file);
        // The callback runs on another thread, so the promise carries both the answer and that
        // thread's id back. get() waits without a time limit, so a callback that never comes hangs
        // the test.
        std::promise<std::pair<bool, std::thread::id>> answer;
        requestAccess([&](bool yes) { answer.set_value({yes, std::this_thread::get_id()}); }, file);
        const auto [answered, thread] = answer.get_future().get();
        EXPECT_EQ(answered, granted);
        EXPECT_NE(thread, std::this_thread::get_id());
        const AuthorizationStatus after = authorizationStatus(file);
        if (before == AuthorizationStatus::NotDetermined) {
            EXPECT_EQ(after, granted ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied);
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

// Builds one entry of the account list. The dataclasses are wrapped in a Value of their own so
// that they stay a nested array.
fnd::Value account(const std::string& identifier, const std::string& type, fnd::Array dataclasses) {
    return fnd::Value::dictionary(
        {{"Identifier", identifier}, {"Type", type}, {"Enabled Dataclasses", fnd::Value(std::move(dataclasses))}});
}

// The picker file names the shown account; the accounts file is searched for that identifier. The
// result is true only if the entry found has type Exchange and lists the contacts dataclass.
TEST_F(SettingsFilesTest, ActiveSyncNeedsTheShownAccountToBeExchangeWithContacts) {
    const AccountFiles files{path("com.apple.PeoplePicker.plist"), path("com.apple.accountsettings.plist")};
    const fnd::Value picker = fnd::Value::dictionary(
        {{"displayedGroupRepresentation", fnd::Value::dictionary({{"AccountIdentifier", "EX-1"}})}});
    const fnd::Value contacts = "com.apple.Dataclass.Contacts";
    const fnd::Value mail = "com.apple.Dataclass.Mail";
    struct Case {
        const char* what;
        fnd::Value picker;
        fnd::Value accounts;
        bool expected;
    };
    // In "the first match decides", two entries share EX-1: the CardDAV one comes first and ends
    // the search, so the Exchange one behind it does not turn the result to true.
    const Case cases[] = {
        {"exchange with contacts", picker,
         fnd::Value::array({account("OTHER", "Exchange", {mail}), account("EX-1", "Exchange", {mail, contacts})}), true},
        {"exchange without contacts", picker, fnd::Value::array({account("EX-1", "Exchange", {mail})}), false},
        {"another kind of account", picker, fnd::Value::array({account("EX-1", "CardDAV", {contacts})}), false},
        {"the first match decides", picker,
         fnd::Value::array({account("EX-1", "CardDAV", {contacts}), account("EX-1", "Exchange", {contacts})}), false},
        {"no matching account", picker, fnd::Value::array({account("EX-2", "Exchange", {contacts})}), false},
        {"no shown account", fnd::Value::dictionary({{"displayedGroupRepresentation", fnd::Value::dictionary()}}),
         fnd::Value::array({account("EX-1", "Exchange", {contacts})}), false},
        {"accounts not a list", picker, fnd::Value("EX-1"), false},
    };
    // Seven cases in two formats make 14 runs, each overwriting both files.
    for (const fnd::PlistFormat format : {fnd::PlistFormat::Binary, fnd::PlistFormat::Xml}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            fnd::writePropertyListFile(files.peoplePicker, c.picker, format);
            fnd::writePropertyListFile(files.accountSettings, fnd::Value::dictionary({{"Accounts", c.accounts}}), format);
            EXPECT_EQ(isActiveSyncEnabled(files), c.expected);
        }
    }
    // The picker file left by the last case still names EX-1, so this step tests the missing
    // accounts file alone. A file with a binary header but no valid body follows, then a missing
    // picker file.
    fs::remove(files.accountSettings);
    EXPECT_FALSE(isActiveSyncEnabled(files));
    std::ofstream(files.accountSettings) << "bplist00 broken";
    EXPECT_FALSE(isActiveSyncEnabled(files));
    fs::remove(files.peoplePicker);
    EXPECT_FALSE(isActiveSyncEnabled(files));
}

} // namespace
} // namespace ab
