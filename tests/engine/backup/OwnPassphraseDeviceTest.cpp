// An installation's passphrase of its own: the kind's parts stored encrypted with it open with it and not with the
// built-in one, a phone with the same setting restores the kind byte for byte, and one without it does not.
#include "engine/restore/RestoreTestSupport.h"

#include "fnd/settings/Settings.h"
#include "model/CipherSettingKeys.h"

namespace tessaly::testing {
namespace {

constexpr char kCalendar[] = "/var/mobile/Library/Calendar";
constexpr char kOwnPassphrase[] = "a passphrase of this installation's own";

class OwnPassphraseTest : public RestoreTest {
protected:
    void TearDown() override {
        fnd::Settings::shared().removeObject(kFileCipherPassphraseKey);
        RestoreTest::TearDown();
    }

    // The Calendar kind stored encrypted with the setting's passphrase, then wiped on the device.
    std::shared_ptr<BackupSession> storeCalendar() {
        auto session = makeCurrentSession();
        session->setHasCalendarData(true);
        session->setEncryptionKey(std::string("0A1B2C"));
        session->buildObjects();
        sh(std::string("mkdir -p ") + kCalendar + "/Extra && head -c 100000 /dev/urandom > " + kCalendar +
           "/Extra/own.bin");
        calendarBefore_ = treeOf(kCalendar);
        storeKind(*session, "CALENDAR", {"var/mobile/Library/Calendar"}, true);
        sh(std::string("rm -rf ") + kCalendar);
        return session;
    }

    // Whether the plain openssl opens the stored parts with `passphrase`.
    bool opensslOpens(const BackupSession& session, const std::string& passphrase) {
        const fs::path parts = sessionFolder(session) / "CALENDAR";
        const std::string command = "cat " + dev::shellQuote(parts.string()) +
                                    "/CALENDAR-* | openssl enc -d -a -salt -aes-256-cbc -md md5 -pass pass:" +
                                    dev::shellQuote(passphrase) + " 2>/dev/null | tar -tf - >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::map<std::string, std::string> calendarBefore_;
};

TEST_F(OwnPassphraseTest, ASessionStoredWithItRestoresOnlyWhereTheSettingIsTheSame) {
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(std::string(kOwnPassphrase)),
                                                               kFileCipherPassphraseKey);
    const auto session = storeCalendar();
    EXPECT_TRUE(opensslOpens(*session, kOwnPassphrase));
    EXPECT_FALSE(opensslOpens(*session, kDefaultFileCipherPassphrase)) << "the built-in passphrase opens it";

    runRestore();
    EXPECT_EQ(treeOf(kCalendar), calendarBefore_);

    // Another phone, left with the built-in passphrase, reads nothing of it.
    fnd::Settings::shared().removeObject(kFileCipherPassphraseKey);
    sh(std::string("rm -rf ") + kCalendar);
    runRestore();
    EXPECT_NE(treeOf(kCalendar), calendarBefore_);
    EXPECT_FALSE(fs::exists(std::string(kCalendar) + "/Extra/own.bin"));
}

} // namespace
} // namespace tessaly::testing
