// What the user gets when an operation ends (sound, vibration, the calendar entry read back from the device's
// calendar) and the mails the control centre offers: the composer with its attachments, each result's alert, the
// temporary vCard taken away, and the mail link when the device has no account.
#include "CoreTestSupport.h"

#include "cal/EventStore.h"
#include "core/Mirrors.h"
#include "core/OperationReportSource.h"
#include "dev/Sound.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/Driver.h"
#include "gui/ViewController.h"
#include "gui/Window.h"
#include "mail/MailComposeViewController.h"
#include "net/UrlEncoding.h"
#include "fnd/values/PropertyList.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A bundle of the program's resources that these tests need: the "Done" sound and the icon (a real 1x1 PNG).
const std::string kBundle = "/var/root/FeedbackTest.app";
// The explicit length is needed because the image contains zero bytes. The mail test compares the
// icon attachment with these exact bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\n"
                                     "IDAT\x78\x9c\x63\0\1\0\0\5\0\1\x0d\x0a\x2d\xb4\0\0\0\0IEND\xae\x42\x60\x82",
                                     67);
// Runs during static initialisation, so the bundle path is set before any test body starts. It
// relies on kBundle and kPng standing above it, as objects in one file are initialised in order.
// Without TESSALY_DEVICE in the environment it writes no files and leaves the path alone.
[[maybe_unused]] const bool kBundleReady = [] {
    if (!std::getenv("TESSALY_DEVICE")) return false;
    testing::writeFile(kBundle + "/Done.aiff", "FORM....AIFF");
    testing::writeFile(kBundle + "/images/AppIcon60x60.png", kPng);
    setenv("TESSALY_BUNDLE_PATH", kBundle.c_str(), 1);
    return true;
}();

// Stands in for the source of report texts. Tests change the public fields between calls, and the
// supervisor sees the new values because the fixture keeps a pointer to the same object.
struct FakeReports : OperationReportSource {
    std::string packages = "\n\nCYDIA_USER_SOURCES:\n0. Repo @ http://repo.example.org/\n\nLIST_OF_PACKAGES\n0. Zeta\n";
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::string packagesAsText() override { return packages; }
    std::string twitterFeedData() override { return "#Tessaly\u2122(1.0)'s just backuped 1 packages!"; }
    std::optional<std::string> lastSessionTitle() override { return title; }
    std::optional<std::string> lastSessionDescription() override { return description; }
};

// Gives each test a fresh supervisor wired to the fake reports, with the recorded sounds and the
// dialogs cleared. The calendar is not emptied, so tests compare entry counts before and after a
// call instead of expecting fixed totals.
class FeedbackTest : public testing::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        gui::resetForTesting();
        supervisor_ = std::make_unique<Supervisor>();
        reports_ = std::make_shared<FakeReports>();
        supervisor_->setOperationReportSource(reports_);
        dev::clearPlayedSounds();
    }
    void TearDown() override {
        // The tests switch these on as they need them; turning them off here keeps one test's
        // feedback from showing up in the next.
        fSoundEnabled = fVibrateEnabled = fICalIntegrationEnabled = false;
        fBackupMode = false;
        // The supervisor goes before the interface state is reset, and the base class is torn down
        // last, in reverse order of the set-up.
        supervisor_.reset();
        gui::resetForTesting();
        fs::remove(mail::kSimulationFile);
        CoreTest::TearDown();
    }
    // Opens the store anew on each call, so the result is what was really saved. A store that
    // can't be opened or read gives an empty list, the same as an empty calendar.
    static std::vector<cal::Event> calendarEvents() {
        auto store = cal::EventStore::open();
        return store ? store.value()->events().valueOr({}) : std::vector<cal::Event>{};
    }

    std::unique_ptr<Supervisor> supervisor_;
    std::shared_ptr<FakeReports> reports_;
};

TEST_F(FeedbackTest, EachFeedbackFollowsItsSetting) {
    const size_t events = calendarEvents().size();
    fSoundEnabled = true;
    fVibrateEnabled = true;
    supervisor_->backupOrRestoreDone();
    const auto played = dev::playedSounds();
    // Has to stop the test on failure, since the two entries are indexed below. The sound comes
    // first, then the vibration.
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].kind, dev::SoundEvent::Kind::Sound);
    EXPECT_EQ(played[0].path, kBundle + "/Done.aiff");
    EXPECT_EQ(played[1].kind, dev::SoundEvent::Kind::Vibration);
    EXPECT_EQ(calendarEvents().size(), events);

    fSoundEnabled = false;
    fVibrateEnabled = false;
    // Without this the list would still hold the two events of the first half, and the check for
    // silence would fail.
    dev::clearPlayedSounds();
    supervisor_->backupOrRestoreDone();
    EXPECT_TRUE(dev::playedSounds().empty());
    EXPECT_EQ(calendarEvents().size(), events);
}

TEST_F(FeedbackTest, TheCalendarEntryCarriesTheOperationTheFeedTextAndThePackages) {
    fICalIntegrationEnabled = true;
    // The third row has an empty title and description, which must give the same entry as absent
    // ones: no brackets in the title and no description line in the notes.
    const struct {
        bool backup;
        std::optional<std::string> title;
        std::optional<std::string> description;
        std::string expectedTitle;
        std::string notesPrefix;
    } cases[] = {
        {true, std::nullopt, std::nullopt, "Tessaly\u2122: Backup", ""},
        {false, "Weekly", "before the update", "Tessaly\u2122: Restore [Weekly]", "Description: before the update\n"},
        {true, "", "", "Tessaly\u2122: Backup", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedTitle);
        fBackupMode = c.backup;
        reports_->title = c.title;
        reports_->description = c.description;
        const size_t before = calendarEvents().size();
        supervisor_->backupOrRestoreDone();
        auto events = calendarEvents();
        ASSERT_EQ(events.size(), before + 1);
        // The new entry is found by the highest identifier, as the order of the returned list
        // isn't relied on. The ASSERT above ensures that the list has an element to dereference.
        const cal::Event& entry = *std::max_element(events.begin(), events.end(), [](const auto& a, const auto& b) {
            return *a.id < *b.id;
        });
        EXPECT_EQ(entry.title, c.expectedTitle);
        EXPECT_EQ(entry.notes, c.notesPrefix + reports_->twitterFeedData() + reports_->packages);
        // The entry marks a moment, so it starts and ends at the same time.
        EXPECT_EQ(entry.startDate, entry.endDate);
    }
    // Nothing to list: no entry.
    reports_->packages.clear();
    // Counted again because the loop above has added three entries.
    const size_t before = calendarEvents().size();
    supervisor_->backupOrRestoreDone();
    EXPECT_EQ(calendarEvents().size(), before);
}

// Adds a visible window whose root controller can present the composer, and two files to attach.
// Whether mail has a presenter is left to each test, which calls setCaller or doesn't.
class MailTest : public FeedbackTest {
protected:
    void SetUp() override {
        FeedbackTest::SetUp();
        // Needs the bundle path set at start-up. The icon loaded here is expected as the
        // composer's last attachment.
        loadAppIconImage();
        screen_ = std::make_shared<gui::ViewController>();
        window_ = gui::Window::create();
        window_->setRootViewController(screen_);
        window_->makeKeyAndVisible();
        driver_.runUntilIdle();
        // Uses the supervisor's own temporary folder, so it must follow the base set-up that
        // creates the supervisor.
        vCard_ = supervisor_->temporaryDirectory() + "/" + kSessionVCardFileName;
        testing::writeFile(vCard_, "BEGIN:VCARD\nEND:VCARD");
        testing::writeFile("/var/root/notes.txt", "notes");
    }
    void TearDown() override {
        // The controller and window are released before the base class resets the interface.
        screen_.reset();
        window_.reset();
        fs::remove_all(mail::kOutboxFolder);
        FeedbackTest::TearDown();
    }
    MailRequest request() const {
        MailRequest mail;
        // The subject and body contain the characters that separate fields in a link, plus a line
        // break. Any of them left unescaped would split or cut a field in the mail link test.
        mail.subject = "Sharing a&b=c?d";
        mail.emailBody = "Body & more\nbody=evil?";
        mail.toRecipients = {"friend@example.org", "other@example.org"};
        mail.fileAttachments = {{vCard_, kVCardMimeType, kSessionVCardFileName},
                                {"/var/root/notes.txt", "text/plain", "notes.txt"}};
        return mail;
    }
    // Lists the alerts in queue order and skips dialogs of other types, for which the cast gives
    // null.
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> titles;
        for (const auto& dialog : gui::Application::shared().queuedDialogs())
            if (auto alert = std::dynamic_pointer_cast<gui::AlertView>(dialog)) titles.push_back(alert->title());
        return titles;
    }

    std::shared_ptr<gui::ViewController> screen_;
    std::shared_ptr<gui::Window> window_;
    gui::Driver driver_;
    std::string vCard_;
};

TEST_F(MailTest, TheComposerGetsTheMailWithTheIconLastAndSendingClosesIt) {
    supervisor_->setCaller(screen_);
    supervisor_->sendEmail(request());
    driver_.runUntilIdle();
    // The local pointer also keeps the composer alive after it is dismissed, so the reference to
    // its message and the written file can still be read.
    auto composer = std::dynamic_pointer_cast<mail::MailComposeViewController>(screen_->presentedViewController());
    ASSERT_TRUE(composer);
    const mail::MailMessage& message = composer->message();
    EXPECT_EQ(message.subject, "Tessaly\u2122(" + supervisor_->version() + ") - Sharing a&b=c?d");
    EXPECT_EQ(message.toRecipients, request().toRecipients);
    EXPECT_EQ(message.body, "Body & more\nbody=evil?" + supervisor_->deviceInfos());
    EXPECT_FALSE(message.bodyIsHTML);
    std::vector<std::string> names;
    for (const auto& attachment : message.attachments) names.push_back(attachment.fileName + ":" + attachment.mimeType);
    EXPECT_THAT(names, ::testing::ElementsAre("BackUp Tessaly.vcf:text/x-vcard", "notes.txt:text/plain",
                                              "Tessaly:image/png"));
    EXPECT_EQ(message.attachments.back().data, kPng);

    composer->send();
    driver_.settle();
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"EMAIL_SENT"});
    EXPECT_FALSE(fs::exists(vCard_));
    EXPECT_FALSE(screen_->presentedViewController());
    ASSERT_TRUE(composer->writtenFile());
    EXPECT_TRUE(fs::exists(*composer->writtenFile()));
}

TEST_F(MailTest, EveryResultHasItsAlertAndTheVCardGoesWhateverItWas) {
    supervisor_->setCaller(screen_);
    mail::MailComposeViewController composer;
    // The values 0 to 3 have an alert each; 7 is outside them and must fall to the general "not
    // sent" alert.
    for (int result : {0, 1, 2, 3, 7}) {
        // Each call takes the file away, so it is written again for every round; otherwise the
        // later checks would pass without proving anything.
        testing::writeFile(vCard_, "BEGIN:VCARD\nEND:VCARD");
        supervisor_->mailComposeControllerDidFinish(composer, static_cast<mail::MailComposeResult>(result),
                                                    std::nullopt);
        EXPECT_FALSE(fs::exists(vCard_)) << result;
    }
    driver_.runUntilIdle();
    EXPECT_EQ(alertTitles(), (std::vector<std::string>{"EMAIL_CANCELLED", "EMAIL_SAVED", "EMAIL_SENT",
                                                       "FAILED_TO_SEND_EMAIL", "EMAIL_NOT_SENT"}));
}

TEST_F(MailTest, WithoutAnAccountTheMailLinkCarriesEachTextWhole) {
    // Makes the simulated device report that it can't send mail, which leads the supervisor to the
    // link. The fixture removes this file afterwards.
    fnd::writePropertyListFile(mail::kSimulationFile, fnd::Value::dictionary({{mail::kCanSendMailKey, false}}),
                               fnd::PlistFormat::Xml);
    supervisor_->setCaller(screen_);
    supervisor_->sendEmail(request());
    driver_.runUntilIdle();
    EXPECT_FALSE(screen_->presentedViewController());
    const auto& opened = gui::Application::shared().openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    const std::string& link = opened.front();
    ASSERT_EQ(link.rfind("mailto:", 0), 0u);
    const size_t query = link.find('?');
    ASSERT_NE(query, std::string::npos);
    // Seven is the length of "mailto:". Only the first recipient is carried in the link.
    EXPECT_EQ(net::percentDecoded(link.substr(7, query - 7)), "friend@example.org");
    const std::string fields = link.substr(query + 1);
    // Two separators mean exactly three fields. An unescaped ampersand from the subject or body
    // would raise the count.
    EXPECT_EQ(std::count(fields.begin(), fields.end(), '&'), 2);
    // Unlike in the composer, the subject has no program name and version in front, and the body
    // no device details at the end.
    EXPECT_EQ(net::formField(fields, "subject"), "Sharing a&b=c?d");
    EXPECT_EQ(net::formField(fields, "body"), "Body & more\nbody=evil?");
    EXPECT_EQ(net::formField(fields, "attachment"), vCard_);
}

TEST_F(MailTest, WithoutAPresenterNothingIsShownAndTheVCardGoes) {
    // No caller has been set. The mail is dropped without falling back to the link, yet the
    // temporary vCard is still cleaned up.
    supervisor_->sendEmail(request());
    driver_.runUntilIdle();
    EXPECT_FALSE(screen_->presentedViewController());
    EXPECT_TRUE(gui::Application::shared().openedURLs().empty());
    EXPECT_FALSE(fs::exists(vCard_));
}

} // namespace
} // namespace tessaly
