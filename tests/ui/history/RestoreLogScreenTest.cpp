// The restore log after a package restore in the device: one package installed, one apt-get could not find; and
// after a restore of every kind: what did not come back with its reason, then each chosen item that did, by kind.
#include "HistoryScreenSupport.h"

#include "dev/RecordingShellRunner.h"
#include "engine/PackagesRestoreOperation.h"
#include "engine/PhotoVideoAlbum.h"
#include "engine/RestoreOperationReport.h"
#include "engine/SourcesRestoreOperation.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/threads/OperationQueue.h"
#include "gui/AlertView.h"
#include "gui/Window.h"
#include "gui/TableViewCell.h"
#include "model/Application.h"
#include "model/ArchivableFolder.h"
#include "model/CydiaFile.h"
#include "model/RepositorySource.h"
#include "ui/selection/RestoreLogViewController.h"

#include <gmock/gmock.h>

namespace tessaly::testing {
namespace {

// Runs the restore log screen against the three things it reads: the install log kept on each
// package, a restore report, and the chosen items of the current backup session. The screen is
// built with at most a report, so each screen test first puts its session and packages into the
// shared manager. Where a restore step runs for real, it does so on a queue that is waited for,
// while a recording shell answers the apt-get commands the test scripts. Only then is the screen
// created and its rows read back. The last test needs no screen and asks for the outcome of a bare
// package.
std::shared_ptr<CydiaFile> sessionPackage(const std::string& id, bool selected) {
    // The record is one tab-separated line in which the id fills the first two fields: "x" gives
    // "x, x, 1.0, Test, Tweaks" and an empty last field. The rows can therefore be recognised by
    // the id.
    auto package = std::make_shared<CydiaFile>(id + "\t" + id + "\t1.0\tTest\tTweaks\t");
    package->setRestoreSelected(selected);
    package->setTopLevel(true);
    return package;
}

// Puts the recording shell in place for one test and hands back whatever runner was current before
// it.
class RestoreLogScreenTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        shell_->setFallback(std::make_shared<dev::SystemShellRunner>());
        // The call returns the runner it replaces. It has to be kept, as TearDown has no other way
        // to put it back.
        previous_ = dev::setCurrentShellRunner(shell_);
    }
    void TearDown() override {
        // The current runner is shared by the whole process, so without this later tests would
        // still get the scripted apt-get answers.
        dev::setCurrentShellRunner(previous_);
        // The list belongs to the shared manager and outlives the test; packages left in it could
        // turn up as rows in the next screen.
        manager()->oldPackages().clear();
        ScreenTest::TearDown();
    }
    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<dev::ShellRunner> previous_;
};

TEST_F(RestoreLogScreenTest, ListsThePackagesTriedWithTheirOutcomeAndShowsTheLogOnATap) {
    // A scripted command can return only an exit code, so its output goes through this file. The
    // text comes back as the package's install log.
    const std::string log = Supervisor::sharedSupervisor().temporaryDirectory() + "/installLog.txt";
    shell_->onCommandContaining("apt-get update", [](const std::string&) { return 0; });
    // The quoted package name is part of the fragment, so this answer and the one for the bad
    // package cannot be mixed up. The path is captured by value because the shell is a fixture
    // member and keeps the handler beyond the end of the test body.
    shell_->onCommandContaining("install -- 'tessaly-test-good'", [log](const std::string&) {
        std::ofstream(log) << "Unpacking tessaly-test-good (1.0) ...\nSetting up tessaly-test-good (1.0) ...\n";
        return 0;
    });
    shell_->onCommandContaining("install -- 'tessaly-test-bad'", [log](const std::string&) {
        // apt's progress redrawn after carriage returns, then more lines than the screen holds.
        std::ofstream out(log);
        // Three states of one progress line, of which only the last may remain: the alert has to
        // start with "(Reading database ... 1234 files installed.)". The carriage return before
        // the newline must not wipe that text as the earlier ones do.
        out << "(Reading database ... \r(Reading database ... 45%\r(Reading database ... 1234 files installed.)\r\n";
        for (int i = 0; i < 120; ++i) out << "W: retrying mirror " << i << "\n";
        out << "E: Unable to locate package tessaly-test-bad\n";
        // Success is returned here too, so the failed mark expected below has to come from the log
        // text and not from this exit code.
        return 0;
    });
    const auto good = sessionPackage("tessaly-test-good", true);
    const auto bad = sessionPackage("tessaly-test-bad", true);
    // Not selected, so the restore passes it by and it never gets a log.
    const auto untried = sessionPackage("tessaly-test-untried", false);
    manager()->setCurrentBackupSession(makeSession(1, {}));
    manager()->currentUserRepoSources().clear();
    // The untried package stands between the other two on purpose: the bad one is at index 2 here
    // but must be at row 1 on the screen. A row that indexed this list directly would show the
    // wrong package.
    manager()->oldPackages().replace({good, untried, bad});
    auto queue = fnd::OperationQueue::create("restore");
    queue->addOperation(std::make_shared<PackagesRestoreOperation>());
    // The operation writes the logs while the queue runs, so the screen may be built only after
    // this wait.
    queue->waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(good->isSuccessfullyInstalled()) << good->installLog();

    auto screen = std::make_shared<RestoreLogViewController>();
    present(screen);

    // The untried package has no log and no row; the rows keep the session's order.
    ASSERT_EQ(screen->packageList().size(), 2u);
    auto table = screen->tableView();
    // Without a report the packages are in section 0, which is why the helper fixes the section.
    const auto row = [&](int index) { return table->cellForRowAtIndexPath(gui::IndexPath::forRow(index, 0)); };
    ASSERT_TRUE(row(0) && row(1));
    EXPECT_EQ(row(0)->textLabel()->text(), "tessaly-test-good");
    EXPECT_EQ(row(0)->imageView()->accessibilityIdentifier(), RestoreLogViewController::kInstalledImage);
    EXPECT_EQ(row(1)->textLabel()->text(), "tessaly-test-bad");
    EXPECT_EQ(row(1)->imageView()->accessibilityIdentifier(), RestoreLogViewController::kFailedImage);
    EXPECT_EQ(row(1)->detailTextLabel()->text(), fnd::localizedString("TAP_TO_VIEW_DETAILS"));

    driver_.tapRow(table->viewId(), gui::IndexPath::forRow(1, 0));
    auto alert = driver_.frontAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), fnd::localizedString("RESTORE_LOG"));
    EXPECT_THAT(alert->message(), ::testing::HasSubstr("Unable to locate package tessaly-test-bad"));
    EXPECT_THAT(alert->message(), ::testing::StartsWith("(Reading database ... 1234 files installed.)\nW: retrying"));
    EXPECT_EQ(alert->message().find('\r'), std::string::npos);
    // The alert fits the screen with its button in reach; the log scrolls inside it.
    const gui::Rect screenBounds = alert->window()->bounds();
    EXPECT_GE(alert->frame().y, 0);
    EXPECT_LE(alert->frame().maxY(), screenBounds.height);
    EXPECT_GE(alert->buttonAtIndex(0)->frame().height, 44);
    driver_.tap(alert->buttonAtIndex(0)->viewId());
    EXPECT_FALSE(driver_.frontAlert());

    driver_.tap(screen->closeButton()->viewId());
    // The dismissal has to finish before the presenter can be asked whether it still shows
    // something.
    settle();
    EXPECT_FALSE(presenter_->presentedViewController());
}

// A session with one item of each kind chosen and one of each left out.
std::shared_ptr<BackupSession> sessionOfEveryKind() {
    auto session = std::make_shared<BackupSession>(fnd::Date(800000000.0));
    for (const char* uri : {"http://apt.example.net/", "http://left.example.net/"}) {
        auto source = std::make_shared<RepositorySource>(fnd::Value::dictionary(
            {{"URI", uri}, {"Type", "deb"}, {"Distribution", "./"}, {"Sections", fnd::Value::array()}}));
        source->setSelected(std::string(uri).find("left") == std::string::npos);
        session->addRepositorySource(source);
    }
    session->stockAppChoices().setHas(StockAppKind::Chat, true);
    session->stockAppChoices().setHas(StockAppKind::Notes, true);
    session->stockAppChoices().setHas(StockAppKind::Safari, true);
    for (const char* name : {"Fieldnote", "Left out"}) {
        auto application = std::make_shared<Application>(name);
        application->setSelected(std::string(name) == "Fieldnote");
        session->addApplication(application);
    }
    auto folder = std::make_shared<ArchivableFolder>(CydiaFileManager::folderCatalogueContext(), "Hosts file",
                                                     std::nullopt, 33, "/private/etc/hosts", true, false, false);
    folder->setFExists(true);
    folder->setSelected(true);
    session->addArchivableFolder(folder);
    for (const char* name : {"Sintra", "Market day"}) {
        auto album = std::make_shared<PhotoVideoAlbum>(name);
        // Photos and videos are chosen separately. "Sintra" has only its photos chosen and must
        // still get a row; "Market day" has neither and must get none.
        album->setPhotoSelected(std::string(name) == "Sintra");
        album->setVideoSelected(false);
        session->addPhotoVideoAlbum(album);
    }
    return session;
}

TEST_F(RestoreLogScreenTest, ShowsWhatDidNotComeBackThenEveryChosenItemThatDidByKind) {
    manager()->setCurrentBackupSession(sessionOfEveryKind());
    manager()->oldPackages().clear();
    auto report = std::make_shared<RestoreOperationReport>();
    // The problem is tied to the chosen item by its name, so this has to be the exact name under
    // which the item would be listed.
    report->problems.push_back({"Notes", RestoreReason::NotFetched});

    auto screen = std::make_shared<RestoreLogViewController>(report);
    present(screen);
    auto table = screen->tableView();
    // Two titled sections and one after them, although there are no packages. With no problems to
    // show, the first one falls away and the restored items move up to section 0, as the
    // repository test below relies on.
    ASSERT_EQ(table->numberOfSections(), 3);
    EXPECT_EQ(screen->titleForHeaderInSection(*table, 0), fnd::localizedString("RESTORE_LOG_NOT_RESTORED"));
    EXPECT_EQ(screen->titleForHeaderInSection(*table, 1), fnd::localizedString("RESTORE_LOG_RESTORED"));
    ASSERT_EQ(table->numberOfRowsInSection(0), 1);
    // Notes failed and is not listed as restored; what was left out is not listed at all.
    std::vector<std::string> rows;
    // All rows are collected before comparing, so one row too many fails the test just as a
    // missing one does.
    for (int row = 0; row < table->numberOfRowsInSection(1); ++row) {
        const auto cell = table->cellForRowAtIndexPath(gui::IndexPath::forRow(row, 1));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->imageView()->accessibilityIdentifier(), RestoreLogViewController::kInstalledImage);
        rows.push_back(cell->textLabel()->text() + " / " + cell->detailTextLabel()->text());
    }
    const auto kind = [](RestoreItemKind k) { return RestoreLogViewController::kindText(k); };
    // A data kind is named as the Apple tab names it, not by its archive ("Chat").
    EXPECT_THAT(rows, ::testing::ElementsAre("Apt.example.net / " + kind(RestoreItemKind::Repository),
                                             "Messages / " + kind(RestoreItemKind::Data),
                                             "Safari / " + kind(RestoreItemKind::Data),
                                             "Fieldnote / " + kind(RestoreItemKind::Application),
                                             "Hosts file / " + kind(RestoreItemKind::Folder),
                                             "Sintra / " + kind(RestoreItemKind::Album)));

    // A failed repository step takes every repository out of the restored ones; after a cancel what it left undone
    // is not restored, and what came back before it is, with the same mark as in a whole restore.
    report = std::make_shared<RestoreOperationReport>();
    report->canceled = true;
    // This problem carries the name of the whole step and not of one repository, so matching by
    // item name alone would leave "Apt.example.net" among the restored.
    report->problems.push_back({fnd::localizedString(kRepositoriesRestoreItemKey), RestoreReason::NotWritten});
    report->canceledItems = {"Hosts file", "Sintra"};
    auto canceled = std::make_shared<RestoreLogViewController>(report);
    std::vector<std::string> restored;
    for (const RestoreItem& item : canceled->restoredList()) restored.push_back(item.name);
    // Seven items were chosen. The repository goes with its failed step and two go as canceled,
    // which leaves four. Notes is back because this new report holds no problem for it.
    EXPECT_THAT(restored, ::testing::ElementsAre("Messages", "Notes", "Safari", "Fieldnote"));
    // This controller is never presented, so asking for its view is what loads the table used
    // below.
    canceled->view();
    const auto cancelTable = canceled->tableView();
    EXPECT_EQ(canceled->titleForHeaderInSection(*cancelTable, 0), fnd::localizedString("RESTORE_LOG_NOT_RESTORED"));
    // One problem and two canceled items make three rows. The problem comes first and the canceled
    // items follow in the report's order, so "Sintra" is row 2.
    EXPECT_EQ(cancelTable->numberOfRowsInSection(0), 3);
    const auto undone = canceled->cellForRowAtIndexPath(*cancelTable, gui::IndexPath::forRow(2, 0));
    EXPECT_EQ(undone->textLabel()->text(), "Sintra");
    EXPECT_EQ(undone->imageView()->accessibilityIdentifier(), RestoreLogViewController::kFailedImage);
    EXPECT_EQ(canceled->titleForHeaderInSection(*cancelTable, 1), fnd::localizedString("RESTORE_LOG_RESTORED"));
    const auto cell = canceled->cellForRowAtIndexPath(*cancelTable, gui::IndexPath::forRow(0, 1));
    EXPECT_EQ(cell->imageView()->accessibilityIdentifier(), RestoreLogViewController::kInstalledImage);
}

// A chosen repository the phone lists already needed nothing: its row says so, beside the one the restore added.
TEST_F(RestoreLogScreenTest, ARepositoryThePhoneListsAlreadyReadsSo) {
    shell_->onCommandContaining("apt-get update", [](const std::string&) { return 0; });
    // The restore tells known repositories from new ones by this list, so it must be filled before
    // the step runs. If the settings file gives no list, an empty one is used.
    manager()->currentUserRepoSources().replace(
        RepositorySource::userSourcesFromSettingsFile().value_or(std::vector<std::shared_ptr<RepositorySource>>{}));
    auto session = makeSession(1, {});
    for (const char* uri : {"http://apt.halvenport.example/", "http://new.example.net/"}) {
        auto source = std::make_shared<RepositorySource>(fnd::Value::dictionary(
            {{"URI", uri}, {"Type", "deb"}, {"Distribution", "./"}, {"Sections", fnd::Value::array()}}));
        source->setSelected(true);
        session->addRepositorySource(source);
    }
    manager()->setCurrentBackupSession(session);
    manager()->oldPackages().clear();
    // The step is kept in a variable of its own because its problems and notices are asked for
    // after the queue is done with it.
    auto step = std::make_shared<SourcesRestoreOperation>();
    auto queue = fnd::OperationQueue::create("restore");
    queue->addOperation(step);
    queue->waitUntilAllOperationsAreFinished();
    // A repository that is already listed counts as a notice and not as a problem, so the list
    // must be empty even though one of the two needed no work.
    ASSERT_TRUE(step->problems().empty());
    auto report = std::make_shared<RestoreOperationReport>();
    // The notices stay with the step until this call adds them to the report, the only thing the
    // screen is given.
    step->addNoticesTo(*report);

    auto screen = std::make_shared<RestoreLogViewController>(report);
    present(screen);
    const auto table = screen->tableView();
    ASSERT_EQ(table->numberOfSections(), 2);
    std::vector<std::string> rows;
    for (int row = 0; row < table->numberOfRowsInSection(0); ++row) {
        const auto cell = table->cellForRowAtIndexPath(gui::IndexPath::forRow(row, 0));
        ASSERT_TRUE(cell);
        // The identifier is optional. An empty text in its place makes a row without a mark fail
        // the comparison with a readable message.
        rows.push_back(cell->textLabel()->text() + " / " + cell->detailTextLabel()->text() + " / " +
                       cell->imageView()->accessibilityIdentifier().value_or(""));
    }
    const std::string kind = RestoreLogViewController::kindText(RestoreItemKind::Repository);
    // Either order passes. Both rows carry the installed mark and differ in the text after the
    // name: the notice wraps the kind, the added repository shows the kind alone.
    EXPECT_THAT(rows, ::testing::UnorderedElementsAre(
                          "Apt.halvenport.example / " + fnd::localizedFormat("RESTORE_LOG_ALREADY_ON_PHONE", kind) +
                              " / " + RestoreLogViewController::kInstalledImage,
                          "New.example.net / " + kind + " / " + RestoreLogViewController::kInstalledImage));
}

// A package apt found already in its newest version is where the restore wanted it: the same mark as an install,
// no warning (its line says which it was).
TEST(RestoreLogOutcome, SuccessComesBeforeAlreadyInstalled) {
    struct Case {
        const char* log;
        const char* image;
    };
    // The first log holds both an install and an "already the newest" line, the second only the
    // latter, and both give "checkmark". The third has neither and gives "failed".
    for (const Case& c : {Case{"Setting up p (1) ...\np is already the newest version.\n", "checkmark"},
                          Case{"p is already the newest version.\n", "checkmark"}, Case{"E: broken\n", "failed"}}) {
        CydiaFile package("p\tp\t1\tM\tS\t");
        package.setInstallLog(c.log);
        // Compares the characters, as both sides are plain C strings and their pointers need not
        // be equal.
        EXPECT_STREQ(RestoreLogViewController::outcomeImageName(package), c.image) << c.log;
    }
}

} // namespace
} // namespace tessaly::testing
