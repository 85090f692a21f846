// The restore log after a package restore in the device: one package installed, one apt-get could not find.
#include "HistoryScreenSupport.h"

#include "dev/RecordingShellRunner.h"
#include "engine/PackagesRestoreOperation.h"
#include "fnd/Localization.h"
#include "fnd/threads/OperationQueue.h"
#include "gui/AlertView.h"
#include "gui/TableViewCell.h"
#include "model/CydiaFile.h"
#include "ui/selection/RestoreLogViewController.h"

#include <gmock/gmock.h>

namespace tessaly::testing {
namespace {

std::shared_ptr<CydiaFile> sessionPackage(const std::string& id, bool selected) {
    auto package = std::make_shared<CydiaFile>(id + "\t" + id + "\t1.0\tTest\tTweaks\t");
    package->setRestoreSelected(selected);
    package->setTopLevel(true);
    return package;
}

class RestoreLogScreenTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        shell_->setFallback(std::make_shared<dev::SystemShellRunner>());
        previous_ = dev::setCurrentShellRunner(shell_);
    }
    void TearDown() override {
        dev::setCurrentShellRunner(previous_);
        manager()->oldPackages().clear();
        ScreenTest::TearDown();
    }
    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<dev::ShellRunner> previous_;
};

TEST_F(RestoreLogScreenTest, ListsThePackagesTriedWithTheirOutcomeAndShowsTheLogOnATap) {
    const std::string log = Supervisor::shared().temporaryDirectory() + "/installLog.txt";
    shell_->onCommandContaining("apt-get update", [](const std::string&) { return 0; });
    shell_->onCommandContaining("install -- 'tessaly-test-good'", [log](const std::string&) {
        std::ofstream(log) << "Unpacking tessaly-test-good (1.0) ...\nSetting up tessaly-test-good (1.0) ...\n";
        return 0;
    });
    shell_->onCommandContaining("install -- 'tessaly-test-bad'", [log](const std::string&) {
        std::ofstream(log) << "E: Unable to locate package tessaly-test-bad\n";
        return 0;
    });
    const auto good = sessionPackage("tessaly-test-good", true);
    const auto bad = sessionPackage("tessaly-test-bad", true);
    const auto untried = sessionPackage("tessaly-test-untried", false);
    manager()->setCurrentBackupSession(makeSession(1, {}));
    manager()->currentUserRepoSources().clear();
    manager()->oldPackages().replace({good, untried, bad});
    auto queue = fnd::OperationQueue::create("restore");
    queue->addOperation(std::make_shared<PackagesRestoreOperation>());
    queue->waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(good->isSuccessfullyInstalled()) << good->installLog();

    auto screen = std::make_shared<RestoreLogViewController>();
    present(screen);

    // The untried package has no log and no row; the rows keep the session's order.
    ASSERT_EQ(screen->packageList().size(), 2u);
    auto table = screen->tableView();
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
    driver_.pressAlertButton(0);

    driver_.tap(screen->closeButton()->viewId());
    settle();
    EXPECT_FALSE(presenter_->presentedViewController());
}

TEST(RestoreLogOutcome, SuccessComesBeforeAlreadyInstalled) {
    struct Case {
        const char* log;
        const char* image;
    };
    for (const Case& c : {Case{"Setting up p (1) ...\np is already the newest version.\n", "checkmark"},
                          Case{"p is already the newest version.\n", "warning"}, Case{"E: broken\n", "failed"}}) {
        CydiaFile package("p\tp\t1\tM\tS\t");
        package.setInstallLog(c.log);
        EXPECT_STREQ(RestoreLogViewController::outcomeImageName(package), c.image) << c.log;
    }
}

} // namespace
} // namespace tessaly::testing
