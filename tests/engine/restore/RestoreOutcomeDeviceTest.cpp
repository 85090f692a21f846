// What a restore run says of itself, inside a device with the local folder as storage: a step that throws, a chosen
// file its kind's archive does not hold, a storage that stops answering half-way, the record of a restore in
// progress, and the progress bar.
#include "RestoreTestSupport.h"

#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "engine/IndexedDataRestoreOperation.h"
#include "engine/RestoreOperation.h"
#include "engine/RestoreOperationReport.h"
#include "fnd/Localization.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "model/PreferenceFile.h"

#include <stdexcept>

namespace tessaly::testing {
namespace {

std::optional<RestoreReason> reasonOf(const RestoreOperationReport& report, const std::string& item) {
    for (const auto& problem : report.problems) {
        if (problem.item == item) return problem.reason;
    }
    return std::nullopt;
}

class RestoreOutcomeTest : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        sh("mkdir -p /var/mobile/Library/Calendar /var/mobile/Library/Notes /var/mobile/Library/Safari");
        sh("printf 'events' > /var/mobile/Library/Calendar/Calendar.sqlitedb");
        sh("printf 'a note\\n' > /var/mobile/Library/Notes/notes.sqlite");
        sh("printf 'bookmarks' > /var/mobile/Library/Safari/Bookmarks.db");
        // The run's own clean-up must not reach the network.
        sh("rm -f /etc/apt/sources.list.d/*.list");
    }

    // A session whose Notes, Safari and Calendar data lie on the storage, each chosen as the selection tab has it.
    std::shared_ptr<BackupSession> sessionOfThreeKinds() {
        auto session = makeCurrentSession();
        for (const auto kind : {StockAppKind::Calendar, StockAppKind::Notes, StockAppKind::Safari}) {
            session->stockAppChoices().setHas(kind, true);
        }
        session->setHasCalendarData(true);
        session->setHasNotesData(true);
        session->setHasSafariData(true);
        storeKind(*session, "CALENDAR", {"var/mobile/Library/Calendar"}, false);
        storeKind(*session, "NOTES", {"var/mobile/Library/Notes"}, false);
        storeKind(*session, "SAFARI", {"var/mobile/Library/Safari"}, false);
        return session;
    }

    static std::shared_ptr<const RestoreOperationReport> report() {
        auto last = lastReport();
        EXPECT_TRUE(last);
        return last;
    }
};

// A step that throws stopped half-way: the item it was on and every one after it are reported, not called back.
TEST_F(RestoreOutcomeTest, AStepThatThrowsIsReportedForWhatItHadStillToRestore) {
    sessionOfThreeKinds();
    useHookedStorage();
    hooked_->beforeFetch = [](const std::string& name) {
        if (name == "NOTES.idx") throw std::runtime_error("out of memory");
    };

    runRestore();

    const auto last = report();
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->isComplete());
    EXPECT_EQ(reasonOf(*last, "Calendar"), std::nullopt) << last->problemLines();
    EXPECT_EQ(reasonOf(*last, "Notes"), RestoreReason::StepFailed) << last->problemLines();
    EXPECT_EQ(reasonOf(*last, "Safari"), RestoreReason::StepFailed) << last->problemLines();
}

// Chosen preference files the kind's archive does not hold are each named; the ones it holds come back.
TEST_F(RestoreOutcomeTest, EveryChosenFileTheArchiveDoesNotHoldIsNamed) {
    constexpr char kFolder[] = "/var/mobile/Library/Preferences/";
    for (const char* name : {"kept", "gone", "also-gone"}) {
        sh(std::string("printf x > ") + kFolder + "com.test." + name + ".plist");
    }
    auto session = makeCurrentSession();
    fnd::Value files = fnd::Value::dictionary();
    for (const char* name : {"kept", "gone", "also-gone"}) {
        files.set(std::string(kFolder) + "com.test." + name + ".plist", fnd::Value::data("x"));
    }
    session->setPreferencesData(files);
    session->buildObjects();
    for (const auto& file : session->preferencesFileObjects()) file->setSelected(true);
    storeKind(*session, "PREFERENCES", {"var/mobile/Library/Preferences/com.test.kept.plist"}, false);
    sh(std::string("rm -f ") + kFolder + "com.test.*");

    runRestore();

    EXPECT_TRUE(fs::exists(std::string(kFolder) + "com.test.kept.plist"));
    const auto last = report();
    ASSERT_TRUE(last);
    EXPECT_EQ(reasonOf(*last, "com.test.gone.plist"), RestoreReason::NotInBackup) << last->problemLines();
    EXPECT_EQ(reasonOf(*last, "com.test.also-gone.plist"), RestoreReason::NotInBackup) << last->problemLines();
    EXPECT_EQ(reasonOf(*last, "com.test.kept.plist"), std::nullopt) << last->problemLines();
    EXPECT_EQ(reasonOf(*last, fnd::localizedString(kPreferencesKindNameKey)), std::nullopt) << last->problemLines();
}

// A file missing on a storage that answers is noted and the run goes on; a storage that stopped answering is asked
// for nothing more, and the run says why.
TEST_F(RestoreOutcomeTest, AStorageThatStopsAnsweringEndsTheRunWithItsCause) {
    sessionOfThreeKinds();
    fs::remove(sessionFolder(*CydiaFileManager::sharedCydiaFileManager()->currentBackupSession()) / "CALENDAR.idx");
    // A server, not the device's own folder.
    auto storage = std::make_shared<LosingLocalStorage>();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.setStorageBackendClass(kStorageFTP, std::make_shared<LosingStorageClass>(storage));
    supervisor.setStorageToFTP();
    // The index of Notes still comes; its first part no longer does.
    storage->beforeFetch = [&](const std::string& name) {
        if (name == "NOTES.idx") storage->lost = true;
    };

    runRestore();

    const auto last = report();
    ASSERT_TRUE(last);
    EXPECT_EQ(reasonOf(*last, "Calendar"), RestoreReason::NotFetched) << last->problemLines();
    EXPECT_EQ(reasonOf(*last, "Notes"), RestoreReason::NotFetched) << last->problemLines();
    EXPECT_EQ(reasonOf(*last, "Safari"), RestoreReason::StorageLost) << last->problemLines();
    // Asked at most once for its listing after each failed fetch, and for no file after it stopped answering.
    EXPECT_GE(storage->listings, 1);
    EXPECT_LE(storage->listings, 2);
    EXPECT_EQ(storage->lostFetches(), std::vector<std::string>{"NOTES-000"});
    EXPECT_EQ(last->storageCause, fnd::localizedFormat("RESTORE_STORAGE_LOST", supervisor.storageEngineName()));
    EXPECT_FALSE(last->isComplete());
    supervisor.setStorageBackendClass(kStorageFTP, nullptr);
    supervisor.setStorageToLocal();
}

// What a failed fetch means is its answer's cause: a file the storage says is not there is only missing, a refused
// sign-in ends the run at once with the answer's words, and a failure without a named cause has the storage asked
// once whether it still answers.
TEST_F(RestoreOutcomeTest, AFailedFetchIsJudgedByTheCauseOfItsAnswer) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    struct Case {
        const char* name;
        StorageFailure failure;
        int listings;
        std::optional<RestoreReason> safari;
        std::string storageCause;
    };
    const std::string ftp = "FTP";
    const Case cases[] = {
        {"not found", StorageFailure::of(StorageFailureCause::NotFound, "STORAGE_ITEM_NOT_FOUND"), 0,
         RestoreReason::NotFetched, ""},
        {"sign-in refused", StorageFailure::of(StorageFailureCause::SignInRefused, "Sign in again."), 0,
         RestoreReason::StorageLost, fnd::localizedFormat("RESTORE_STORAGE_FAILED", ftp, "Sign in again.")},
        {"not answering", StorageFailure::of(StorageFailureCause::NotAnswering, ""), 1, RestoreReason::StorageLost,
         fnd::localizedFormat("RESTORE_STORAGE_LOST", ftp)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sessionOfThreeKinds();
        auto storage = std::make_shared<LosingLocalStorage>();
        storage->lostWith = c.failure;
        supervisor.setStorageBackendClass(kStorageFTP, std::make_shared<LosingStorageClass>(storage));
        supervisor.setStorageToFTP();
        ASSERT_EQ(supervisor.storageEngineName(), ftp);
        // Every fetch from Notes on fails; the listing fails too, for a storage that is lost.
        storage->beforeFetch = [&](const std::string& name) {
            if (name == "NOTES.idx") storage->lost = true;
        };
        runRestore();

        const auto last = report();
        ASSERT_TRUE(last);
        EXPECT_EQ(reasonOf(*last, "Notes"), RestoreReason::NotFetched) << last->problemLines();
        EXPECT_EQ(reasonOf(*last, "Safari"), c.safari) << last->problemLines();
        EXPECT_EQ(storage->listings, c.listings);
        EXPECT_EQ(last->storageCause, c.storageCause);
        supervisor.setStorageBackendClass(kStorageFTP, nullptr);
        supervisor.setStorageToLocal();
    }
}

// While a restore runs it is recorded; one a killed program left is told once at the next start.
TEST_F(RestoreOutcomeTest, ARestoreLeftUnfinishedIsToldOnceAtTheNextStart) {
    sessionOfThreeKinds();
    useHookedStorage();
    bool recorded = false;
    std::optional<std::string> noticeWhileRunning;
    hooked_->beforeFetch = [&](const std::string& name) {
        if (name != "NOTES.idx") return;
        recorded = Supervisor::sharedSupervisor().lowLevelGetDictionaryPreferencesDataForKey("RestoreInProgress")
                       .has_value();
        noticeWhileRunning = RestoreOperation::takeInterruptedRestoreNotice();
    };

    runRestore();

    EXPECT_TRUE(recorded);
    EXPECT_EQ(noticeWhileRunning, std::nullopt) << "a restore of this process is no interrupted one";
    EXPECT_EQ(RestoreOperation::takeInterruptedRestoreNotice(), std::nullopt) << "an ended restore leaves no record";

    // As a program killed during the restore leaves the settings.
    fnd::Dictionary mark;
    mark.set("StorageType", fnd::Value(int64_t{0}));
    mark.set("SessionDate", fnd::Value::date(800000000.0));
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(std::move(mark)), "RestoreInProgress");
    const auto notice = RestoreOperation::takeInterruptedRestoreNotice();
    ASSERT_TRUE(notice);
    EXPECT_THAT(*notice, ::testing::HasSubstr(" @ "));
    EXPECT_THAT(*notice, ::testing::HasSubstr("restore it again"));
    EXPECT_EQ(RestoreOperation::takeInterruptedRestoreNotice(), std::nullopt);
}

// The bar rises kind by kind over the data step, as it does over a backup's steps.
TEST_F(RestoreOutcomeTest, TheProgressRisesOverTheDataKinds) {
    sessionOfThreeKinds();
    NotificationLog progress({kUpdateProgressNotification});

    runOffMainThread(std::make_shared<IndexedDataRestoreOperation>());
    fnd::MainQueue::runUntilIdle();

    std::vector<double> fractions;
    for (const std::string& entry : progress.entries()) fractions.push_back(std::stod(entry.substr(entry.find(':') + 1)));
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << ::testing::PrintToString(fractions);
    EXPECT_THAT(fractions, ::testing::Contains(::testing::DoubleNear(1.0 / 3, 1e-6)));
    EXPECT_THAT(fractions, ::testing::Contains(::testing::DoubleNear(2.0 / 3, 1e-6)));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

} // namespace
} // namespace tessaly::testing
