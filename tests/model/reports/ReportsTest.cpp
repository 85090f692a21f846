// What leaves the program of the current selection: the texts a user shares, prints or finds in the calendar, the
// usage events, and the mail that carries the current session as a vCard.
#include "model/manager/ManagerTestSupport.h"

#include "model/Application.h"
#include "model/PackageReport.h"
#include "model/RepositorySource.h"

#include "core/NotificationNames.h"
#include "dev/DeviceIdentity.h"
#include "fnd/Localization.h"
#include "fnd/text/TextCompare.h"
#include "fnd/values/FormatError.h"
#include "fnd/values/KeyedArchive.h"
#include "gui/Driver.h"
#include "gui/ViewController.h"
#include "gui/Window.h"
#include "mail/MailComposeViewController.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <typeindex>

namespace tessaly {
namespace {

using manager_testing::ManagerTest;
using ::testing::ElementsAre;

// Expected texts take their headings from the same localization lookup, so the comparisons don't
// depend on the language the tests run in.
std::string heading(const char* key) { return fnd::localizedString(key); }

// Each test starts in backup mode with two repositories and three packages, of which two are
// selected. The difference between three and two shows whether a report goes by the mode or by the
// selection.
class ReportsTest : public ManagerTest {
protected:
    // The base part runs first because the lines below already use manager_.
    void SetUp() override {
        ManagerTest::SetUp();
        fBackupMode = true;
        // Order matters: these become entries 0 and 1 of the numbered lists and of
        // repositoryName(i), so a repository that a test appends is number 2.
        for (const char* uri : {"http://repo.example.org/", "https://apt.example.net/"}) {
            manager_->currentUserRepoSources().append(std::make_shared<RepositorySource>(
                fnd::Value::dictionary({{"URI", uri}, {"Type", "deb"}, {"Distribution", "./"}})));
        }
        // Tab-separated fields. The angle brackets in the name would reveal any escaping in the
        // texts, and the order Zeta, Alpha, Gamma is not alphabetical, so a list that got sorted
        // would fail.
        addPackage("Zeta <beta>\tcom.example.zeta\t1.0\tM <m@example.org>\tTweaks\t\tinstall ok installed", true);
        addPackage("Alpha\tcom.example.alpha\t2.0\tM\tUtilities\t\tinstall ok installed", false);
        addPackage("Gamma\tcom.example.gamma\t0.1\tM\tThemes\t\tinstall ok installed", true);
    }
    // Observer and caller sit on the shared supervisor and would outlive the test. The observer of
    // the usage test refers to a local vector, so it has to go before another test triggers an
    // event.
    void TearDown() override {
        Supervisor::sharedSupervisor().setTrackActionObserverForTesting({});
        Supervisor::sharedSupervisor().setCaller(nullptr);
        ManagerTest::TearDown();
    }
    // A failed ASSERT leaves this helper, not SetUp: the test is marked as failed but goes on with
    // one package fewer.
    void addPackage(const std::string& line, bool selected) {
        auto package = manager_->createCydiaFileFrom(line);
        ASSERT_TRUE(package);
        package->setBackupSelected(selected);
        package->setTopLevel(true);
        manager_->currentPackages().append(package);
    }
    // As the sources list shows it: the mail and the printed list name a repository the same way.
    std::string repositoryName(size_t i) { return tessaly::repositoryName(*manager_->currentUserRepoSources().items()[i]); }
    // A screen on show from which the control centre presents its mails.
    std::shared_ptr<gui::ViewController> presentingScreen() {
        auto screen = std::make_shared<gui::ViewController>();
        window_ = gui::Window::create();
        window_->setRootViewController(screen);
        window_->makeKeyAndVisible();
        gui::Driver().runUntilIdle();
        Supervisor::sharedSupervisor().setCaller(screen);
        return screen;
    }
    // Held by the fixture so that the window lasts beyond presentingScreen().
    std::shared_ptr<gui::Window> window_;
};

TEST_F(ReportsTest, ThePackageTextListsEveryItemOfTheModeAndReportsItsProgress) {
    // Both observers write into one list, which lets the test check how names and fractions
    // interleave and not just their values.
    std::vector<std::string> posted;
    auto& center = fnd::NotificationCenter::shared();
    // A notification with an object of another type is recorded as "?", so it shows up in the
    // comparison instead of dereferencing null.
    const auto fractionToken = center.addObserver(kUpdateProgressNotification, [&](const fnd::Notification& n) {
        posted.push_back(n.objectAs<double>() ? std::to_string(*n.objectAs<double>()) : "?");
    });
    const auto textToken = center.addObserver(kUpdateProgressTextNotification, [&](const fnd::Notification& n) {
        posted.push_back(n.objectAs<std::string>() ? *n.objectAs<std::string>() : "?");
    });
    const std::string text = manager_->getPackagesAsText();
    const std::string sources = "\n\n" + heading("CYDIA_USER_SOURCES") + ":\n0. " + repositoryName(0) +
                                " @ http://repo.example.org/\n1. " + repositoryName(1) + " @ https://apt.example.net/\n";
    // Alpha is listed although it isn't selected, and the numbering starts at 0 again under the
    // second heading.
    EXPECT_EQ(text, sources + "\n" + heading("LIST_OF_PACKAGES") + "\n0. Zeta <beta>\n1. Alpha\n2. Gamma\n");

    // Progress still waiting in the main queue must arrive before the observers are removed,
    // otherwise the list would come up short.
    fnd::MainQueue::runUntilIdle();
    center.removeObserver(fractionToken);
    center.removeObserver(textToken);
    const std::string first = repositoryName(0);
    const std::string second = repositoryName(1);
    // Each item posts its name, then the share finished before it. With 2 repositories and 3
    // packages the steps are fifths: 0/5 for the first repository, 2/5 = 0.4 for Zeta, 4/5 = 0.8
    // for Gamma, and 1 with the closing text. std::to_string writes six decimals.
    EXPECT_THAT(posted, ElementsAre(first, "0.000000", second, "0.200000", "Zeta <beta>", "0.400000", "Alpha",
                                    "0.600000", "Gamma", "0.800000", "Done!", "1.000000"));

    // Applications get their own list; without repositories the sources heading still stands.
    manager_->currentUserRepoSources().clear();
    manager_->currentApplications().append(std::make_shared<Application>("Maps+"));
    EXPECT_EQ(manager_->getPackagesAsText(), "\n\n" + heading("CYDIA_USER_SOURCES") + ":\n\n" +
                                                 heading("LIST_OF_PACKAGES") + "\n0. Zeta <beta>\n1. Alpha\n2. Gamma\n\n" +
                                                 heading("LIST_OF_APPLICATIONS") + "\n0. Maps+\n");
}

TEST_F(ReportsTest, ThePrintTextSetsTheHeadingsApartAndNamesTheRepositoriesOnly) {
    const auto styled = manager_->getPackagesForPrint();
    const std::string plain = styled.string();
    // " @ " stands between name and address in the shared text, so its absence shows that the
    // addresses are left out here.
    EXPECT_EQ(plain.find(" @ "), std::string::npos);
    EXPECT_NE(plain.find("0. " + repositoryName(0) + "\n"), std::string::npos);
    std::vector<std::string> emphasised;
    for (const auto& run : styled.runs()) {
        ASSERT_TRUE(run.font);
        // The body style marks a heading. Inside the loop this flag hides the function heading();
        // the expectation after the loop calls the function again.
        const bool heading = run.font->textStyle == gui::TextStyle::Body;
        if (heading) emphasised.push_back(run.text);
        else EXPECT_EQ(run.font->textStyle, gui::TextStyle::Caption2);
        EXPECT_EQ(run.underline, heading ? gui::UnderlineStyle::Single : gui::UnderlineStyle::None) << run.text;
    }
    // Without applications in the fixture, their heading must not appear.
    EXPECT_THAT(emphasised, ElementsAre(heading("CYDIA_USER_SOURCES"), heading("LIST_OF_PACKAGES")));
}

// A session of an earlier version may hold a repository stored without a name: it prints and mails under the name
// the sources list gives it, not as a bare number.
TEST_F(ReportsTest, ARepositoryStoredWithoutANameIsNamedAsTheListNamesIt) {
    auto unnamed = std::make_shared<RepositorySource>(
        fnd::Value::dictionary({{"URI", "http://files.tarrow.example/my repo/"}, {"Type", "deb"}, {"Distribution", "./"}}));
    // Cleared after construction, so an empty name is certain whatever the constructor derived
    // from the dictionary. The expected name is the host with a capital first letter.
    unnamed->setName("");
    manager_->currentUserRepoSources().append(unnamed);
    EXPECT_NE(manager_->getPackagesForPrint().string().find("2. Files.tarrow.example\n"), std::string::npos)
        << manager_->getPackagesForPrint().string();
    EXPECT_NE(manager_->getPackagesAsText().find("2. Files.tarrow.example @ http://files.tarrow.example/my repo/\n"),
              std::string::npos);
    // Drains the progress that getPackagesAsText() queued, so that it doesn't run during a later
    // test.
    fnd::MainQueue::runUntilIdle();
}

TEST_F(ReportsTest, NothingToShareInRestoreModeWithoutASession) {
    fBackupMode = false;
    EXPECT_EQ(manager_->getPackagesAsText(), "");
    EXPECT_EQ(shownAlertMessage(), fnd::localizedString("NOTHING_TO_SHARE"));
    // Clears the alert of the first call; otherwise the next check would see that one and couldn't
    // show that printing stays silent.
    gui::Application::shared().resetForTesting();
    EXPECT_TRUE(manager_->getPackagesForPrint().empty());
    EXPECT_EQ(shownAlertMessage(), std::nullopt);
    // The calendar entry of a finished operation (of stock-app data only, say) asks too: nobody asked to share.
    EXPECT_EQ(manager_->operationReportSource()->packagesAsText(), "");
    EXPECT_EQ(shownAlertMessage(), std::nullopt);
    EXPECT_EQ(manager_->facebookFeedData(), std::nullopt);
    // Unlike the other feed, this one still yields a sentence, with a count of 0 and "restored" as
    // its verb.
    EXPECT_EQ(manager_->twitterFeedData(),
              "#Tessaly\u2122(" + Supervisor::sharedSupervisor().version() + ")'s just restored 0 packages with GREAT "
              "ease in " + Supervisor::sharedSupervisor().storageEngineName() + "!");
}

TEST_F(ReportsTest, TheFeedTextsCountThePackagesOfTheMode) {
    // The count is 3, not 2: the feeds go by the packages of the mode, while the usage events
    // count the selected ones.
    const auto feed = manager_->facebookFeedData();
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->name, "Tessaly\u2122 on Cydia\u2122");
    EXPECT_EQ(feed->description, fnd::localizedString("I_USED_TESSALY") +
                                     " backup data has the following 3 packages of my " + dev::deviceIdentity().deviceClass +
                                     ": Zeta <beta>, Alpha, Gamma.");
    EXPECT_EQ(manager_->twitterFeedData(),
              "#Tessaly\u2122(" + Supervisor::sharedSupervisor().version() + ")'s just backuped 3 packages with GREAT "
              "ease in " + Supervisor::sharedSupervisor().storageEngineName() + "!");
}

TEST_F(ReportsTest, UsageEventsCountTheSelectedPackagesUnderTheirLabel) {
    std::vector<std::string> events;
    Supervisor::sharedSupervisor().setTrackActionObserverForTesting(
        [&](const std::string& action, const std::string& label, int64_t value) {
            events.push_back(action + "/" + label + "/" + std::to_string(value));
        });
    manager_->sEmailShareStatsPackages();
    manager_->sStatPackages("share_Twitter");
    manager_->sBackupStatsPackages();
    // The value 2 stands for Zeta and Gamma. "share_Twitter" arrives split into the action "Share"
    // and the label "Twitter".
    EXPECT_THAT(events, ElementsAre("Share/EMAIL/2", "Share/Twitter/2",
                                    "Share/BACKUP_" + fnd::uppercased(Supervisor::sharedSupervisor().storageEngineName()) +
                                        "/2"));
}

TEST_F(ReportsTest, TheCurrentSessionGoesByMailAsAVCard) {
    gui::Driver driver;
    const auto screen = presentingScreen();

    manager_->emailABRecordData();
    // Lets a pending presentation happen first; without it the check for no mail would pass too
    // early.
    driver.runUntilIdle();
    EXPECT_FALSE(screen->presentedViewController()) << "no session, no mail";

    manager_->setCurrentBackupSession(session(800000000, "Before the update"));
    manager_->emailABRecordData();
    driver.runUntilIdle();
    auto composer = std::dynamic_pointer_cast<mail::MailComposeViewController>(screen->presentedViewController());
    ASSERT_TRUE(composer);
    const auto& message = composer->message();
    EXPECT_NE(message.subject.find(fnd::localizedString("SHARING_DATA_WITH_YOU")), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(message.body.rfind(fnd::localizedString("INSTRUCTIONS_TITLE") + "\n" +
                                     fnd::localizedString("INSTRUCTIONS_DETAIL"), 0),
              0u);
    // Must stop the test here, because front() on an empty list is undefined.
    ASSERT_FALSE(message.attachments.empty());
    const auto& vCard = message.attachments.front();
    EXPECT_EQ(vCard.fileName, "BackUp Tessaly.vcf");
    EXPECT_EQ(vCard.mimeType, "text/x-vcard");
    EXPECT_EQ(vCard.data.rfind("BEGIN:VCARD\nVERSION:3.0\n", 0), 0u);
    EXPECT_NE(vCard.data.find("\nNOTE:" + *manager_->getABVCardCurrentBackupSessionDataFormat() + "\nEND:VCARD"),
              std::string::npos);

    composer->cancel();
    // The dismissal has to finish before the check that the temporary vCard file is gone.
    driver.settle();
    EXPECT_FALSE(manager_testing::readFile(manager_testing::temporaryPath("BackUp Tessaly.vcf")));
}

// Makes sessions unencodable until the program's classes are registered again: the encoder refuses them.
void refuseToEncodeSessions() {
    auto& registry = fnd::ArchiveRegistry::shared();
    const auto entry = registry.find(std::type_index(typeid(BackupSession)));
    ASSERT_TRUE(entry);
    registry.registerClass<BackupSession>(
        entry->className, std::vector<std::string>(entry->classChain.begin() + 1, entry->classChain.end()),
        [](const BackupSession&, fnd::KeyedEncoder&) { throw fnd::FormatError("refused"); },
        [decode = entry->decode](fnd::KeyedDecoder& coder) {
            return std::static_pointer_cast<BackupSession>(decode(coder));
        });
}

// The vCard mail tells what stopped it: nothing to share when the session has no text, and the real reason when
// the file cannot be written.
TEST_F(ReportsTest, AVCardThatCannotBeMadeIsToldAsItIs) {
    gui::Driver driver;
    const auto screen = presentingScreen();
    manager_->setCurrentBackupSession(session(800000000, "Before the update"));

    const std::string path = manager_testing::temporaryPath("BackUp Tessaly.vcf");
    // A directory at the file's own path makes writing the vCard fail while the session itself
    // still encodes.
    std::filesystem::create_directory(path);
    manager_->emailABRecordData();
    const auto told = shownAlertMessage();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->rfind(fnd::localizedString("ERROR_CREATING_VCARD") + ": ", 0), 0u) << *told;
    EXPECT_NE(told->find(path), std::string::npos) << "the reason names the file: " << *told;
    EXPECT_FALSE(screen->presentedViewController()) << "no mail without its vCard";
    // Frees the path again, so the second failure comes from the encoder and not from the blocked
    // file.
    std::filesystem::remove(path);

    gui::Application::shared().resetForTesting();
    refuseToEncodeSessions();
    manager_->emailABRecordData();
    EXPECT_EQ(shownAlertMessage(), fnd::localizedString("NOTHING_TO_SHARE"));
    EXPECT_FALSE(screen->presentedViewController());
    // Ends the refusal, so that later tests in the same process can encode sessions.
    registerProgramArchiveClasses();
}

} // namespace
} // namespace tessaly
