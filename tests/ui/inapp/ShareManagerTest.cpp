// The share sheet's activities as a user picks them, with the sheet's user info: what each sends where, the vCard
// mail's attachment, and the package list printed as a PDF that poppler's tools read back.
#include "InAppTestSupport.h"

#include "ui/main/ShareManager.h"
#include "ui/main/WebViewController.h"

#include "app/ArchiveClasses.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/ComposeViewController.h"
#include "gui/Pasteboard.h"
#include "gui/Button.h"
#include "gui/Image.h"
#include "gui/Label.h"
#include "gui/PrintInteractionController.h"
#include "pdf/PrintPanelViewController.h"
#include "mail/MailComposeViewController.h"
#include "mail/Outbox.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace tessaly {
namespace {

using ::testing::ElementsAre;

// Runs the command through the shell and gives back everything it writes to standard output.
// Standard error is not captured and the exit status is dropped, so a tool that is not installed
// shows up as an empty string, which the callers' text checks then fail on.
std::string run(const std::string& command) {
    std::string out;
    // pclose as the deleter closes the stream and waits for the command on each way out. A
    // unique_ptr does not call its deleter on null, so a failed popen needs no extra branch.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 4096> buffer{};
    // A read of 0 bytes, at the end or on an error, stops the loop, and a null pipe never enters
    // it. The count goes to append, so zero bytes in the output are kept.
    size_t read = 0;
    while (pipe && (read = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) out.append(buffer.data(), read);
    return out;
}

// A PNG of two pixels, red and half-transparent green.
std::string twoPixelPng() {
    // Unsigned, because a value such as 0x89 does not fit a signed char and would be a narrowing
    // error inside the braces.
    static const unsigned char bytes[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xF4, 0x22, 0x7F, 0x8A, 0x00, 0x00, 0x00,
        0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xD0, 0xC0, 0xC0, 0xF0, 0x9F, 0x01, 0x00,
        0x0C, 0x7F, 0x02, 0x7F, 0x88, 0xBA, 0x31, 0x9C, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42,
        0x60, 0x82};
    // The length is passed along with the pointer: the data holds zero bytes, and a string built
    // from the pointer alone would end at the first one.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

// The page count as text, taken from pdfinfo's "Pages:" line, or an empty string when there is no
// such line, as for a file that is missing or no PDF. Callers that turn it into a number check for
// empty first.
std::string pdfPages(const std::string& path) {
    const std::string info = run("pdfinfo '" + path + "'");
    const size_t at = info.find("Pages:");
    if (at == std::string::npos) return {};
    // The 6 is the length of "Pages:". From "Pages:   3" the search skips the label and the
    // blanks, and the substring then runs from the 3 to the end of that line.
    const size_t start = info.find_first_not_of(' ', at + 6);
    return info.substr(start, info.find('\n', start) - start);
}

// The same number as first and last page limits the text to one page, counted from 1. The closing
// "-" makes pdftotext write to standard output, where run() picks it up.
std::string pdfText(const std::string& path, int page) {
    return run("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + path + "' -");
}

// Puts an empty view controller on screen, opens real share sheets from it and picks activities in
// them. What the activities leave behind lives in shared objects (the data manager, the printer,
// the composer's outbox, the pasteboard), so SetUp empties these and each test can count from
// zero.
class ShareManagerTest : public inapp_testing::ScreenTest {
protected:
    void SetUp() override {
        // First, since it resets the interface and creates the window that the presenter is put
        // into below.
        ScreenTest::SetUp();
        registerProgramArchiveClasses();
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        // The package-cache clean-up the data manager queues at start would rewrite the device's packages.
        shell_->onCommandContaining("apt-get", [](const std::string&) { return 0; });
        // Commands without "apt-get" still run for real; those with it are answered with success
        // and never started.
        shell_->setFallback(std::make_shared<dev::SystemShellRunner>());
        // In place before the data manager is asked for on the next line, because the clean-up
        // that the manager queues at its start has to meet this runner.
        dev::setCurrentShellRunner(shell_);
        manager_ = CydiaFileManager::sharedCydiaFileManager();
        fBackupMode = true;
        // The manager is one object for the whole process. Packages left by an earlier test would
        // be printed too and would upset the page and line checks.
        manager_->currentPackages().clear();
        manager_->currentUserRepoSources().clear();
        manager_->currentApplications().clear();
        // The printer's jobs and the composer's outbox are checked by exact size, so nothing sent
        // by an earlier test may remain in them.
        gui::ComposeViewController::resetForTesting();
        gui::PrintInteractionController::shared().resetForTesting();
        gui::Pasteboard::general().setItems({});
        presenter_ = std::make_shared<gui::ViewController>();
        window_->setRootViewController(presenter_);
        window_->makeKeyAndVisible();
        driver_.runUntilIdle();
    }
    void TearDown() override {
        // The vCard activity leaves the presenter as the supervisor's caller. It is cleared before
        // the presenter is released, so the next test does not start with this one's screen.
        Supervisor::sharedSupervisor().setCaller(nullptr);
        manager_->currentPackages().clear();
        manager_->setCurrentBackupSession(nullptr);
        presenter_.reset();
        // The sheets' completion handlers hold a bare pointer to this fixture, so the sheets are
        // let go while it still exists.
        sheets_.clear();
        ScreenTest::TearDown();
        fBackupMode = false;
    }
    // Appends packages numbered from 0, each made from one tab-separated line: for 0 the name is
    // "Package 0" and the id "com.example.p0". Each call starts at 0 again, so a test that calls
    // it twice clears the list in between, or names and ids would repeat.
    void addPackages(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string id = "com.example.p" + std::to_string(i);
            auto package = manager_->createCydiaFileFrom("Package " + std::to_string(i) + "\t" + id +
                                                         "\t1.0\tM\tTweaks\t\tinstall ok installed");
            ASSERT_TRUE(package);
            manager_->currentPackages().append(package);
        }
    }
    // Opens the sheet with the user info and picks the activity, as a user would.
    void choose(const std::shared_ptr<gui::Activity>& activity, fnd::Value userInfo) {
        auto sheet = std::make_shared<gui::ActivityViewController>(fnd::Value(), ShareManager::shared()->activities());
        sheet->setUserInfo(std::move(userInfo));
        sheet->setCompletionHandler([this](const std::string& type, bool completed) {
            // One entry for each finished sheet, such as "share.Print:done" or "share.Mail:not
            // done".
            finished_.push_back(type + (completed ? ":done" : ":not done"));
        });
        // The sheet tells its completion only while someone holds it, as its owner does.
        sheets_.push_back(sheet);
        presenter_->presentViewController(sheet, false);
        driver_.settle();
        // The index that userChoose takes counts the offered activities, and these need not match
        // activities() in order or number. Looking the activity up here makes one that is not
        // offered fail the test instead of picking its neighbour.
        const auto offered = sheet->availableActivities();
        const auto at = std::find(offered.begin(), offered.end(), activity);
        ASSERT_NE(at, offered.end());
        sheet->userChoose(static_cast<size_t>(at - offered.begin()));
        // Lets the sheet go away and whatever the activity presents arrive, so callers can look at
        // the presenter at once.
        driver_.settle();
    }
    // Null both when nothing is presented and when the controller on screen is of another type. To
    // prove that the screen is empty, tests ask presenter_->presentedViewController() instead.
    template <class T> std::shared_ptr<T> presented() {
        return std::dynamic_pointer_cast<T>(presenter_->presentedViewController());
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<CydiaFileManager> manager_;
    std::shared_ptr<gui::ViewController> presenter_;
    // Collects over the whole test, so a check at the end has to list each earlier choice as well,
    // in order.
    std::vector<std::string> finished_;
    std::vector<std::shared_ptr<gui::ActivityViewController>> sheets_;
};

TEST_F(ShareManagerTest, TheActivitiesComeInTheSheetsOrderWithTheProgramsOwnTitles) {
    auto share = ShareManager::shared();
    EXPECT_EQ(share, ShareManager::sharedShareManager());
    std::vector<std::string> titles;
    for (const auto& activity : share->activities()) titles.push_back(activity->activityTitle());
    EXPECT_THAT(titles, ElementsAre("Facebook", "Twitter", "Follow Me", "App Usage", "Mail", "vCard", "Message",
                                    "Copy", "Print"));
    // Ties the title "vCard", sixth in the list above, to the activity that the accessor returns.
    EXPECT_EQ(share->activities()[5], share->mailVCFActivity());
}

TEST_F(ShareManagerTest, ThePrintedPackageListIsAPdfOfAsManyNumberedPagesAsItNeeds) {
    addPackages(3);
    auto share = ShareManager::shared();
    // The user info is null on purpose: the printed list comes from the manager's packages, not
    // from anything the sheet hands over.
    choose(share->printActivity(), fnd::Value());
    const std::string path = ShareManager::printFilePath();
    auto& printer = gui::PrintInteractionController::shared();
    ASSERT_EQ(printer.presentedJobs().size(), 1u);
    EXPECT_EQ(printer.presentedJobs()[0].printingItem, "file:" + path);
    EXPECT_EQ(printer.presentedJobs()[0].info.outputType, gui::PrintOutputType::General);
    EXPECT_TRUE(printer.presentedJobs()[0].showsNumberOfCopies);
    EXPECT_TRUE(printer.presentedJobs()[0].showsPageRange);
    EXPECT_EQ(pdfPages(path), "1");
    const std::string text = pdfText(path, 1);
    // The numbering starts at 0 and follows the order in the manager's list.
    for (const char* expected : {"0. Package 0", "1. Package 1", "2. Package 2", "Page 1"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_NE(text.find(fnd::localizedString("LIST_OF_PACKAGES")), std::string::npos);
    // Octal 0600: the owner may read and write the file, and nobody else may do either.
    EXPECT_EQ(fnd::fileInfo(path).value().permissions, 0600u);
    // The panel is on screen; its Print ends the job and takes the panel away.
    auto panel = presented<pdf::PrintPanelViewController>();
    ASSERT_TRUE(panel);
    // One press takes the copies from one to two. The label shows it at once, and the queue below
    // has to hold two files because of it.
    driver_.tap(driver_.find<gui::Button>("+")->viewId());
    EXPECT_TRUE(driver_.find<gui::Label>("2 Copies"));
    // The queue folder is emptied before Print is pressed, so the two files counted later come
    // from this job.
    const std::string queue = pdf::PrintPanelViewController::printQueueFolder();
    (void)fnd::removeTree(queue);
    driver_.tap(driver_.find<gui::Button>("Print")->viewId());
    driver_.settle();
    EXPECT_FALSE(presenter_->presentedViewController());
    EXPECT_FALSE(printer.isPresented());
    EXPECT_THAT(finished_, ElementsAre("share.Print:done"));
    // The device's print queue holds the two copies, and the person is told they went.
    auto queued = fnd::listFolderEntries(queue);
    ASSERT_TRUE(queued) << queued.error().text;
    ASSERT_EQ(queued.value().size(), 2u);
    for (const auto& entry : queued.value()) {
        // The fallbacks differ, "" against "-", so two failed reads do not pass as equal contents.
        EXPECT_EQ(fnd::readFile(fnd::joinPath(queue, entry.name)).valueOr(""), fnd::readFile(path).valueOr("-"))
            << entry.name;
    }
    {
        auto sent = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog());
        ASSERT_TRUE(sent) << "printing said nothing";
        EXPECT_EQ(sent->message(), "The package list has been sent to the printer.");
        // Dismissed here, or this dialog could still be the front one when the print error is
        // looked for at the end.
        driver_.pressAlertButton(0);
    }

    // A long list: every line once, in order, across numbered pages.
    manager_->currentPackages().clear();
    // The list was cleared first. With the three earlier packages still in it, lines such as "0.
    // Package 0" could appear twice and fail the check below.
    addPackages(150);
    choose(share->printActivity(), fnd::Value());
    const std::string pages = pdfPages(path);
    // std::stoi throws on an empty string, so a PDF that could not be read stops the test here
    // with a plain failure.
    ASSERT_FALSE(pages.empty());
    const int count = std::stoi(pages);
    // How many lines fit on a page is left to the layout; the list only has to be long enough to
    // need a second one.
    EXPECT_GE(count, 2);
    std::string all;
    for (int page = 1; page <= count; ++page) {
        const std::string pageText = pdfText(path, page);
        EXPECT_NE(pageText.find("Page " + std::to_string(page)), std::string::npos);
        all += pageText;
    }
    // Where the previous line was found. Each search starts there, so a line that comes too early
    // in the text is not found and fails the test.
    size_t at = 0;
    for (int i = 0; i < 150; ++i) {
        // The line break is part of the search: without it "1. Package 1" would also be found
        // inside "11. Package 11" and be reported as printed twice.
        const std::string line = std::to_string(i) + ". Package " + std::to_string(i) + "\n";
        const size_t found = all.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        EXPECT_EQ(all.find(line, found + 1), std::string::npos) << "twice: " << line;
        at = found;
    }

    // The print fails: the panel goes, and its error is in the print-error dialog.
    ASSERT_TRUE(presented<pdf::PrintPanelViewController>());
    // Ends the job from the printer's side, without a press on the panel, as a failure that
    // carries its own text.
    printer.finish(false, std::string("out of paper"));
    driver_.settle();
    EXPECT_FALSE(presenter_->presentedViewController());
    auto alert = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog());
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->message().find("out of paper"), std::string::npos);
}

// A list whose pagination stops before its end (a line that no page can hold) is no complete PDF: nothing is left to
// print.
TEST_F(ShareManagerTest, APaginationThatStopsEarlyGivesNoPdf) {
    const std::string path = ShareManager::printFilePath();
    gui::AttributedString text("1. A line\n", gui::Font::systemFont(12));
    // At 900 points this single line is too tall for a page. The first line is laid out, then
    // pagination stops with text left over, which has to be told apart from reaching the end of
    // the list.
    text.append("2. A line no page can hold\n", gui::Font::systemFont(900));
    text.append("3. The last line\n", gui::Font::systemFont(12));
    EXPECT_FALSE(ShareManager::writePackageListPDF(text, path));
    // The first line did fit, so a PDF of part of the list is conceivable; a false result alone
    // would not show that none was left behind.
    EXPECT_FALSE(fnd::fileExists(path));
}

TEST_F(ShareManagerTest, AnEmptyListPrintsNothingAndLeavesNoOldPdfBehind) {
    const std::string path = ShareManager::printFilePath();
    (void)fnd::removeFile(path);
    // Stands for the PDF of an earlier print. SetUp has emptied the package list, so the print
    // that follows has nothing to write and must still remove this file.
    ASSERT_TRUE(fnd::createFile(path, "%PDF-1.4 an old list").ok());
    choose(ShareManager::shared()->printActivity(), fnd::Value());
    EXPECT_FALSE(fnd::fileExists(path));
    EXPECT_TRUE(gui::PrintInteractionController::shared().presentedJobs().empty());
    EXPECT_THAT(finished_, ElementsAre("share.Print:not done"));
}

TEST_F(ShareManagerTest, CopyPutsEachGivenPieceOnThePasteboardInOrder) {
    auto copy = ShareManager::shared()->clipboardCopyActivity();
    choose(copy, fnd::Value::dictionary({{"text", "only text"}}));
    EXPECT_THAT(gui::Pasteboard::general().items(), ElementsAre(gui::PasteboardItem{"public.text", "only text"}));

    const std::string png = Supervisor::sharedSupervisor().temporaryDirectory() + "/shot.png";
    (void)fnd::removeFile(png);
    // Only the first eight bytes are those of a PNG; the rest is no image data. The check on
    // "pixels" after those eight bytes thus shows that the file's contents arrive unchanged.
    ASSERT_TRUE(fnd::createFile(png, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels").ok());
    // The pieces are given as image, url, text but land as text, url, image. There are three items
    // and not four, because a new copy replaces the "only text" of the one before.
    choose(copy, fnd::Value::dictionary({{"image", png}, {"url", "https://example.org/x"}, {"text", "t"}}));
    ASSERT_EQ(gui::Pasteboard::general().items().size(), 3u);
    EXPECT_EQ(gui::Pasteboard::general().items()[0].type, "public.text");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(gui::Pasteboard::general().items()[1], (gui::PasteboardItem{"public.url", "https://example.org/x"}));
    EXPECT_EQ(gui::Pasteboard::general().items()[2].type, "public.png");
    EXPECT_EQ(gui::Pasteboard::general().items()[2].data.substr(8), "pixels");
    (void)fnd::removeFile(png);
}

TEST_F(ShareManagerTest, MailBodiesFollowWhatTheSheetGivesAndAnHtmlBodyIsEscaped) {
    // Text together with a link gives a plain body with nothing escaped, joined by a space, or by
    // nothing when the text already ends in a line break. Text or link alone gives an HTML body,
    // where ampersands, angle brackets and quotes are escaped. The subject in the last case does
    // not show up in the body.
    const struct {
        fnd::Value info;
        std::string body;
        bool html;
    } cases[] = {
        {fnd::Value::dictionary({{"text", "My list"}, {"url", "https://example.org/a?b=1&c=2"}}),
         "My list https://example.org/a?b=1&c=2", false},
        {fnd::Value::dictionary({{"text", "0. APT\n1. tar\n"}, {"url", "https://example.org/"}}),
         "0. APT\n1. tar\nhttps://example.org/", false},
        {fnd::Value::dictionary({{"url", "https://example.org/a?b=1&c=2"}}), "https://example.org/a?b=1&amp;c=2", true},
        {fnd::Value::dictionary({{"text", "<script>x</script> & \"more\""}, {"subject", "Packages"}}),
         "&lt;script&gt;x&lt;/script&gt; &amp; &quot;more&quot;", true},
    };
    auto mail = ShareManager::shared()->mailActivity();
    int shares = 0;
    // Counts the "Share" actions labelled "EMAIL". Each of the four mails is cancelled below and
    // still counts, so the tracking does not depend on a mail being sent.
    Supervisor::sharedSupervisor().setTrackActionObserverForTesting(
        [&](const std::string& action, const std::string& label, int64_t) {
            if (action == "Share" && label == "EMAIL") ++shares;
        });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        choose(mail, c.info);
        auto composer = presented<mail::MailComposeViewController>();
        ASSERT_TRUE(composer);
        EXPECT_EQ(composer->message().body, c.body);
        EXPECT_EQ(composer->message().bodyIsHTML, c.html);
        composer->cancel();
        driver_.settle();
        EXPECT_FALSE(presenter_->presentedViewController());
        // Told as the feedback's mail is.
        auto told = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog());
        ASSERT_TRUE(told) << "the mail's end said nothing";
        EXPECT_EQ(told->title(), fnd::localizedString("EMAIL_CANCELLED"));
        // Closes this round's dialog, so that the next round finds its own in front and not this
        // one.
        driver_.pressAlertButton(0);
    }
    // The observer refers to a local variable of this test, so it is removed before that ends. The
    // picture mail below is no longer counted.
    Supervisor::sharedSupervisor().setTrackActionObserverForTesting({});
    EXPECT_EQ(shares, static_cast<int>(std::size(cases)));

    // The program's pictures are PNG files (the icon the sheets hand over is one): the mail carries it as JPEG.
    const std::string png = Supervisor::sharedSupervisor().temporaryDirectory() + "/icon.png";
    (void)fnd::removeFile(png);
    // A complete image this time, unlike the one in the copy test, because the mail has to decode
    // it to make a JPEG.
    ASSERT_TRUE(fnd::createFile(png, twoPixelPng()).ok());
    choose(mail, fnd::Value::dictionary({{"text", "icon"}, {"image", png}}));
    auto composer = presented<mail::MailComposeViewController>();
    ASSERT_TRUE(composer);
    ASSERT_EQ(composer->message().attachments.size(), 1u);
    const auto& attachment = composer->message().attachments[0];
    EXPECT_EQ(attachment.mimeType, "image/jpeg");
    EXPECT_EQ(attachment.fileName, "photo.jpg");
    // rfind with position 0 can match at the very start only, so this tests the prefix: the three
    // bytes a JPEG file begins with.
    EXPECT_EQ(attachment.data.rfind("\xFF\xD8\xFF", 0), 0u);
    const std::string jpeg = Supervisor::sharedSupervisor().temporaryDirectory() + "/attached.jpg";
    (void)fnd::removeFile(jpeg);
    ASSERT_TRUE(fnd::createFile(jpeg, attachment.data).ok());
    // Reading the attachment back proves that it is a whole image, and the equal sizes that the
    // conversion did not scale it.
    EXPECT_EQ(gui::Image::fromFile(jpeg).size(), gui::Image::fromFile(png).size());
    (void)fnd::removeFile(jpeg);
    (void)fnd::removeFile(png);
    composer->cancel();
    driver_.settle();
    // Drops the picture mail's entry, the fifth, so that what remains is one "not done" for each
    // of the four cases.
    finished_.pop_back();
    EXPECT_EQ(finished_, std::vector<std::string>(std::size(cases), "share.Mail:not done"));
}

TEST_F(ShareManagerTest, PostsMessagesAndTheFollowPageGoWhereTheirActivitiesSay) {
    auto share = ShareManager::shared();
    const fnd::Value info = fnd::Value::dictionary({{"text", "Backed up"}, {"url", "https://example.org/p"}});
    choose(share->twitterActivity(), info);
    auto sheet = presented<gui::ComposeViewController>();
    ASSERT_TRUE(sheet);
    // Each send is said once the sheet has gone, as a mail's is.
    const auto expectTold = [&](const std::string& said) {
        auto told = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog());
        ASSERT_TRUE(told) << "nothing said " << said;
        EXPECT_EQ(told->title(), said);
        driver_.pressAlertButton(0);
    };
    // A warning: its title says so, its message what happened and what to do.
    const auto expectWarned = [&](const std::string& said) {
        auto told = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog());
        ASSERT_TRUE(told) << "nothing said " << said;
        EXPECT_EQ(told->title(), fnd::localizedString("WARNING"));
        EXPECT_EQ(told->message(), said);
        driver_.pressAlertButton(0);
    };
    sheet->send();
    driver_.settle();
    expectTold(fnd::localizedFormat("SHARE_POST_SENT", "Twitter"));
    choose(share->messageActivity(), info);
    ASSERT_TRUE(presented<gui::ComposeViewController>());
    // Looked up anew: the message has its own sheet, and the one held from the post is finished.
    presented<gui::ComposeViewController>()->send();
    driver_.settle();
    expectTold(fnd::localizedString("SHARE_MESSAGE_SENT"));
    ASSERT_EQ(gui::ComposeViewController::outbox().size(), 2u);
    EXPECT_EQ(gui::ComposeViewController::outbox()[0].service, gui::ComposeViewController::twitterService);
    EXPECT_EQ(gui::ComposeViewController::outbox()[0].text, "Backed up");
    EXPECT_THAT(gui::ComposeViewController::outbox()[0].urls, ElementsAre("https://example.org/p"));
    EXPECT_EQ(gui::ComposeViewController::outbox()[1].service, gui::ComposeViewController::messageService);
    // Each is kept in the device's outbox of its kind, as a mail is, and the last one is said to be sent.
    for (const char* folder : {mail::kPostsOutboxFolder, mail::kTextMessagesOutboxFolder}) {
        // One file in each folder shows that the post and the text message are kept apart.
        auto kept = fnd::listFolder(folder);
        ASSERT_TRUE(kept.ok()) << folder;
        ASSERT_EQ(kept.value().size(), 1u) << folder;
        const auto text = fnd::readFile(fnd::joinPath(folder, kept.value()[0]), 4096);
        ASSERT_TRUE(text.ok());
        EXPECT_THAT(text.value(), ::testing::HasSubstr("Backed up"));
    }

    // A device that cannot send messages presents no sheet, and says why.
    gui::ComposeViewController::setAvailableForTesting(gui::ComposeViewController::messageService, false);
    choose(share->messageActivity(), info);
    // The refusal is a dialog and not a sheet, so the presenter has nothing on it. The choice is
    // still recorded, as "share.Message:not done", in the list at the end.
    EXPECT_FALSE(presenter_->presentedViewController());
    driver_.settle();
    expectWarned(fnd::localizedFormat("SHARE_NO_ACCOUNT", "Message"));

    // Follow Me opens its page in the program's web view, where the person sees it.
    fnd::Settings::shared().setObject(fnd::Value("https://example.org/follow"), ShareManager::kFollowMeLinkKey);
    choose(share->twitterFollowActivity(), info);
    const auto page = presented<WebViewController>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->contentURL(), std::optional<std::string>("https://example.org/follow"));
    EXPECT_THAT(finished_, ElementsAre("share.PostToTwitter:done", "share.Message:done", "share.Message:not done",
                                       "share.FollowMe:done"));
}

TEST_F(ShareManagerTest, TheVCardActivityMailsTheCurrentSessionFromTheSheetsPresenter) {
    // Before any backup there is nothing to mail: said, not silence.
    manager_->setCurrentBackupSession(nullptr);
    choose(ShareManager::shared()->mailVCFActivity(), fnd::Value());
    driver_.runUntilIdle();
    auto none = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog());
    ASSERT_TRUE(none) << "the vCard before a backup said nothing";
    EXPECT_EQ(none->message(), fnd::localizedString("NO_BACKUP_TO_SHARE"));
    driver_.pressAlertButton(0);
    // The dialog takes the composer's place; no mail without an attachment is opened behind it.
    EXPECT_FALSE(presented<mail::MailComposeViewController>());

    auto session = std::make_shared<BackupSession>(fnd::Date(800000000));
    session->setTitle("Before the update");
    session->setRawData("Name\tcom.example.name\t1.0\tM\tTweaks\t\n");
    manager_->setCurrentBackupSession(session);
    choose(ShareManager::shared()->mailVCFActivity(), fnd::Value());
    driver_.settle();
    // By now the sheet is gone, so the mail has to come from the controller that had presented it.
    // This is the reference that TearDown clears.
    EXPECT_EQ(Supervisor::sharedSupervisor().caller(), presenter_);
    auto composer = presented<mail::MailComposeViewController>();
    ASSERT_TRUE(composer);
    // Stops the test here if there is no attachment, since front() on an empty list is undefined.
    ASSERT_FALSE(composer->message().attachments.empty());
    const auto& vCard = composer->message().attachments.front();
    EXPECT_EQ(vCard.fileName, "BackUp Tessaly.vcf");
    EXPECT_EQ(vCard.mimeType, "text/x-vcard");
    EXPECT_EQ(vCard.data.rfind("BEGIN:VCARD", 0), 0u);
    // Only the presence of a note is checked, not its text, so the wording of the session's
    // contents may change without breaking this test.
    EXPECT_NE(vCard.data.find("NOTE:"), std::string::npos);
    composer->cancel();
    driver_.settle();
}

} // namespace
} // namespace tessaly
