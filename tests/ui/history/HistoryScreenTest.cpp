// The backup history screen as a user drives it: the sessions of the local folder read on opening, what a session
// holds, deleting one, choosing the one a restore uses; and a storage that fails a deletion or answers nothing.
#include "HistoryScreenSupport.h"

#include "fnd/Localization.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/Label.h"
#include "ui/selection/BackupSessionsViewController.h"
#include "ui/selection/SelectionTexts.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;

namespace tessaly::testing {
namespace {

std::vector<fnd::Date> datesOf(const std::vector<std::shared_ptr<BackupSession>>& sessions) {
    std::vector<fnd::Date> dates;
    for (const auto& session : sessions) dates.push_back(session->sessionDate());
    return dates;
}

class HistoryScreenTest : public ScreenTest {
protected:
    void open() {
        screen_ = std::make_shared<BackupSessionsViewController>();
        present(screen_);
    }
    void showPicker() {
        driver_.tap(screen_->backupTitle()->viewId());
        driver_.settle();
    }
    void chooseRow(int row) { driver_.spinPicker(screen_->backupSessionDatePicker()->viewId(), row); }
    void deleteChosen() {
        driver_.tap(screen_->deleteButton()->viewId());
        ASSERT_TRUE(driver_.frontAlert());
        EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedString("DELETE_CONFIRMATION_TITLE"));
        driver_.pressAlertButton(1);
        settle();
    }
    // Sessions 1 to `count` in the data manager, the newest current.
    std::vector<std::shared_ptr<BackupSession>> holdSessions(int count) {
        std::vector<std::shared_ptr<BackupSession>> sessions;
        for (int number = 1; number <= count; ++number) {
            sessions.push_back(makeSession(number, {"pkg" + std::to_string(number)}, "S" + std::to_string(number)));
        }
        manager()->backupSessions().replace(sessions);
        manager()->setCurrentBackupSession(sessions.back());
        return sessions;
    }

    std::shared_ptr<BackupSessionsViewController> screen_;
};

TEST_F(HistoryScreenTest, ReadsTheMissingHistoryShowsTheSessionsDeletesOneAndClosesOnTheChosenOne) {
    const auto first = makeSession(1, {"Zeta", "Alpha"});
    const auto second = makeSession(2, {"Beta"}, "Second");
    second->setQuickDescription("before the update");
    const auto third = makeSession(3, {"Gamma", "Delta", "Epsilon"}, "Third");
    for (const auto& session : {first, second, third}) storeLocally(session);
    // The data manager knows the newest only, as after a start-up load; the listing names all three.
    fnd::globalQueue().sync([] { sharedLocalStorageHelper()->loadMostRecentBackupSession(); });
    manager()->backupSessions().replace({third});
    manager()->setCurrentBackupSession(third);

    open();

    ASSERT_THAT(datesOf(screen_->listBackupSessions()),
                ElementsAre(third->sessionDate(), second->sessionDate(), first->sessionDate()));
    EXPECT_EQ(manager()->backupSessions().items().size(), 3u);
    EXPECT_EQ(screen_->backupTitle()->text(), "Third");
    EXPECT_THAT(screen_->tableViewData(), ElementsAre("Delta", "Epsilon", "Gamma"));
    EXPECT_EQ(screen_->backupDescription()->text(), fnd::format("(%@)", fnd::localizedString("NO_DESCRIPTION_LABEL")));
    const auto display = fnd::DateFormatter::withFormat(fnd::displayDateFormat);
    // No stock-app data and no applications: the summary ends after the package count.
    EXPECT_EQ(screen_->backupSummary()->text(),
              fnd::format("%@ %@\n", fnd::localizedString("LAST_BACKUP_LABEL"),
                          display.stringFromDate(third->sessionDate())) +
                  fnd::format("%lu %@", 3ul, fnd::localizedString("PACKAGES")));
    EXPECT_FALSE(ProgressOverlay::isActive());

    showPicker();
    EXPECT_TRUE(driver_.isShowing(display.stringFromDate(second->sessionDate()) + " | Second"));

    // Deleting the middle one removes its file and folder; the next newer session is chosen.
    chooseRow(1);
    EXPECT_EQ(screen_->backupDescription()->text(), "before the update");
    deleteChosen();
    const fs::path folder = LocalStorageHelper::storageFolder();
    EXPECT_FALSE(fs::exists(folder / historyFileName(second->sessionDate())));
    EXPECT_FALSE(fs::exists(folder / sessionFolderName(second->sessionDate())));
    EXPECT_TRUE(fs::exists(folder / historyFileName(first->sessionDate())));
    EXPECT_THAT(datesOf(manager()->backupSessions().items()), ElementsAre(first->sessionDate(), third->sessionDate()));
    EXPECT_EQ(screen_->selectedBackupSession(), third);
    EXPECT_FALSE(ProgressOverlay::isActive());

    // Closing on the oldest makes it the session a restore uses, and asks the main screen to reload once.
    chooseRow(1);
    driver_.tap(screen_->selectButton()->viewId());
    driver_.settle();
    driver_.tap(screen_->closeButton()->viewId());
    settle();
    EXPECT_FALSE(presenter_->presentedViewController());
    ASSERT_TRUE(manager()->currentBackupSession());
    EXPECT_EQ(manager()->currentBackupSession()->sessionDate(), first->sessionDate());
    EXPECT_EQ(reloads_, 1);
}

// A deletion the storage refused, or sent no answer to, has not happened: the session stays on the screen and in the
// list, and the overlay goes either way.
TEST_F(HistoryScreenTest, AFailedDeletionKeepsTheSessionAndAStorageThatAnswersNothingLeavesNoOverlay) {
    struct Case {
        const char* name;
        bool silent;
        int failures;
        size_t sessionsLeft;
    };
    for (const Case& c : {Case{"refused by the server", false, 1, 3}, Case{"accepted", false, 0, 2},
                          Case{"no answer and no error", true, 0, 3}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<ScriptedStorageHelper> storage;
        if (c.silent) {
            auto silent = useScriptedStorage<SilentStorageHelper>();
            // More files than sessions known: the screen reads the history, and the storage never says it is done.
            silent->setFiles({"a.tessarc", "b.tessarc", "c.tessarc", "d.tessarc"});
            storage = silent;
        } else {
            storage = useScriptedStorage<ScriptedStorageHelper>();
        }
        const auto sessions = holdSessions(3);
        open();
        ASSERT_FALSE(ProgressOverlay::isActive());
        ASSERT_EQ(screen_->listBackupSessions().size(), 3u);

        storage->failNext(c.failures);
        showPicker();
        chooseRow(1);
        deleteChosen();
        if (c.failures > 0) {
            // The storage shows its own error.
            ASSERT_TRUE(driver_.frontAlert());
            EXPECT_EQ(driver_.frontAlert()->message(), ScriptedStorageHelper::kErrorText);
            driver_.pressAlertButton(0);
            settle();
        }
        EXPECT_FALSE(ProgressOverlay::isActive());
        EXPECT_EQ(manager()->backupSessions().items().size(), c.sessionsLeft);
        EXPECT_EQ(screen_->listBackupSessions().size(), c.sessionsLeft);
        if (c.sessionsLeft == sessions.size()) {
            EXPECT_EQ(screen_->selectedBackupSession(), sessions.back());
            EXPECT_FALSE(screen_->needsReload());
        }
        presenter_->dismissViewController(false);
        settle();
    }
}

TEST_F(HistoryScreenTest, DeletingTheOnlySessionClosesTheScreenAndAsksForAReload) {
    storeLocally(makeSession(1, {"Solo"}));
    fnd::globalQueue().sync([] { sharedLocalStorageHelper()->loadMostRecentBackupSession(); });
    holdSessions(1);
    open();
    ASSERT_EQ(screen_->listBackupSessions().size(), 1u);

    showPicker();
    deleteChosen();

    EXPECT_TRUE(manager()->backupSessions().items().empty());
    EXPECT_FALSE(presenter_->presentedViewController());
    EXPECT_EQ(reloads_, 1);
}

// The upload stores the history file of the session on show again (not its data) and says how that ended; while a
// run holds the storage it is refused, as the run waits for the notifications that the upload posts.
TEST_F(HistoryScreenTest, TheUploadStoresTheHistoryOfTheSessionOnShowAndSaysHowItEnded) {
    const auto sessions = holdSessions(2);
    open();
    const fs::path folder = LocalStorageHelper::storageFolder();
    const fs::path history = folder / historyFileName(sessions.back()->sessionDate());
    // The titles of the alerts the upload ends with, each answered.
    const auto upload = [&] {
        EXPECT_FALSE(screen_->uploadButton()->isHidden());
        driver_.tap(screen_->uploadButton()->viewId());
        fnd::MainQueue::runUntil([&] { return !screen_->isUploading(); }, 120, 30);
        settle();
        std::vector<std::string> titles;
        while (auto alert = driver_.frontAlert()) {
            titles.push_back(alert->title());
            driver_.pressAlertButton(0);
            settle();
        }
        return titles;
    };
    {
        const auto held = Supervisor::sharedSupervisor().holdStorageForRun();
        EXPECT_THAT(upload(), ElementsAre(fnd::localizedString("UPLOAD_UNAVAILABLE_TITLE")));
        EXPECT_FALSE(fs::exists(history));
    }
    EXPECT_THAT(upload(), ElementsAre(fnd::localizedString("UPLOAD_DONE_TITLE")));
    std::ifstream stored(history);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), CydiaFileManager::historyTextOf(sessions.back()));
    EXPECT_FALSE(fs::exists(folder / sessionFolderName(sessions.back()->sessionDate()))) << "only its history";
    EXPECT_FALSE(ProgressOverlay::isActive());
    presenter_->dismissViewController(false);
    settle();

    // A storage that fails the upload: the screen says so after the storage's own error.
    auto storage = useScriptedStorage<ScriptedStorageHelper>();
    open();
    storage->throwNext();
    const auto titles = upload();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), fnd::localizedString("UPLOAD_FAILED_TITLE"));
    EXPECT_FALSE(ProgressOverlay::isActive());
}

} // namespace
} // namespace tessaly::testing
