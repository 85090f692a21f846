// The composer as a mail program would read what it leaves: the message file's headers and parts, each result, and
// the device switches that take the account away or make writing fail.
#include "mail/MailComposeViewController.h"

#include "fnd/Localization.h"
#include "fnd/values/Base64.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/Button.h"
#include "gui/Device.h"
#include "gui/Driver.h"
#include "gui/TextField.h"
#include "gui/TextView.h"
#include "gui/Window.h"
#include "fnd/values/PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace mail {
namespace {

namespace fs = std::filesystem;

struct Recorder : MailComposeViewControllerDelegate {
    std::vector<MailComposeResult> results;
    void mailComposeControllerDidFinish(MailComposeViewController&, MailComposeResult result,
                                        const std::optional<std::string>&) override {
        results.push_back(result);
    }
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The header block of a message or part, and its body, split at the first empty line.
std::pair<std::string, std::string> split(const std::string& text) {
    const size_t end = text.find("\r\n\r\n");
    return {text.substr(0, end + 2), text.substr(end + 4)};
}

// The parts between the boundaries, in order.
std::vector<std::string> parts(const std::string& message) {
    const std::string headers = split(message).first;
    const size_t at = headers.find("boundary=\"") + 10;
    const std::string boundary = "--" + headers.substr(at, headers.find('"', at) - at);
    std::vector<std::string> found;
    size_t start = message.find(boundary + "\r\n");
    while (start != std::string::npos) {
        start += boundary.size() + 2;
        const size_t next = message.find("\r\n" + boundary, start);
        found.push_back(message.substr(start, next - start + 2));
        start = message.compare(next + 2 + boundary.size(), 2, "--") == 0 ? std::string::npos : next + 2;
    }
    return found;
}

std::string decodedBody(const std::string& part) {
    return fnd::base64Decode(split(part).second).value_or("<not base64>");
}

class MailComposerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(kOutboxFolder);
        fs::remove_all(kDraftsFolder);
        composer_ = std::make_shared<MailComposeViewController>();
        recorder_ = std::make_shared<Recorder>();
        composer_->setMailComposeDelegate(recorder_);
    }
    void TearDown() override { fs::remove(kSimulationFile); }
    static void setSwitches(fnd::Value settings) {
        fnd::writePropertyListFile(kSimulationFile, settings, fnd::PlistFormat::Xml);
    }
    static size_t filesIn(const char* folder) {
        if (!fs::exists(folder)) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    std::shared_ptr<MailComposeViewController> composer_;
    std::shared_ptr<Recorder> recorder_;
};

TEST_F(MailComposerTest, ASentMailIsAMessageFileInTheOutbox) {
    composer_->setSubject("Tessaly\u2122(1.0) - Packages\r\nBcc: everyone@example.org");
    composer_->setToRecipients({"friend@example.org", "evil@example.org\r\nBcc: x@example.org", "second@example.org"});
    composer_->setMessageBody("Hello <b>\n\n\n-- iPhone7,2-9.3.5: UDID", false);
    composer_->addAttachmentData("BEGIN:VCARD\nEND:VCARD", "text/x-vcard", "BackUp Tessaly.vcf");
    composer_->addAttachmentData(std::string("\x89PNG\r\n\x1a\n\0\1", 10), "image/png", "Tessaly");
    composer_->addAttachmentData("x", "text/plain\r\nX-Injected: 1", "r\u00e9sum\u00e9 \"quoted\".txt");
    composer_->send();

    ASSERT_EQ(recorder_->results, std::vector<MailComposeResult>{MailComposeResult::Sent});
    ASSERT_TRUE(composer_->writtenFile());
    EXPECT_EQ(fs::path(*composer_->writtenFile()).parent_path(), kOutboxFolder);
    const std::string message = contents(*composer_->writtenFile());
    const std::string headers = split(message).first;

    EXPECT_NE(headers.find("From: mobile@device.invalid\r\n"), std::string::npos);
    // The address with a line break in it is left out; nothing outside adds a header.
    EXPECT_NE(headers.find("To: friend@example.org, second@example.org\r\n"), std::string::npos);
    EXPECT_EQ(message.find("Bcc:"), std::string::npos);
    EXPECT_EQ(message.find("X-Injected"), std::string::npos);
    EXPECT_NE(headers.find("Subject: =?UTF-8?B?"), std::string::npos);
    EXPECT_NE(headers.find("MIME-Version: 1.0\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Date: "), std::string::npos);

    const auto found = parts(message);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_NE(found[0].find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
    EXPECT_EQ(decodedBody(found[0]), "Hello <b>\n\n\n-- iPhone7,2-9.3.5: UDID");
    EXPECT_NE(found[1].find("Content-Type: text/x-vcard; name=\"BackUp Tessaly.vcf\""), std::string::npos);
    EXPECT_NE(found[1].find("Content-Disposition: attachment; filename=\"BackUp Tessaly.vcf\""), std::string::npos);
    EXPECT_EQ(decodedBody(found[1]), "BEGIN:VCARD\nEND:VCARD");
    EXPECT_NE(found[2].find("Content-Type: image/png; name=\"Tessaly\""), std::string::npos);
    EXPECT_EQ(decodedBody(found[2]), std::string("\x89PNG\r\n\x1a\n\0\1", 10));
    EXPECT_NE(found[3].find("Content-Type: application/octet-stream; name*=UTF-8''r%C3%A9sum%C3%A9%20%22quoted%22.txt"),
              std::string::npos);
}

TEST_F(MailComposerTest, EachButtonGivesItsResultOnce) {
    composer_->save();
    composer_->send();
    EXPECT_EQ(recorder_->results, std::vector<MailComposeResult>{MailComposeResult::Saved});
    EXPECT_EQ(filesIn(kDraftsFolder), 1u);
    EXPECT_EQ(filesIn(kOutboxFolder), 0u);

    auto cancelled = std::make_shared<MailComposeViewController>();
    cancelled->setMailComposeDelegate(recorder_);
    cancelled->cancel();
    EXPECT_EQ(recorder_->results.back(), MailComposeResult::Cancelled);
    EXPECT_EQ(filesIn(kOutboxFolder), 0u);
}

TEST_F(MailComposerTest, TheDevicesSwitchesDecideWhetherMailCanGo) {
    EXPECT_TRUE(MailComposeViewController::canSendMail());
    setSwitches(fnd::Value::dictionary({{kCanSendMailKey, false}}));
    EXPECT_FALSE(MailComposeViewController::canSendMail());
    setSwitches(fnd::Value::dictionary({{kSendFailsKey, true}, {kSenderKey, "anna@example.org"}}));
    EXPECT_TRUE(MailComposeViewController::canSendMail());
    composer_->setToRecipients({"friend@example.org"});
    composer_->send();
    EXPECT_EQ(recorder_->results, std::vector<MailComposeResult>{MailComposeResult::Failed});
    EXPECT_EQ(filesIn(kOutboxFolder), 0u);
}

// The sheet as a person uses it: the recipient and subject typed into their fields, a subject that wraps rather
// than being cut off, and Send refused (the sheet kept) until there is a recipient.
TEST_F(MailComposerTest, ThePersonTypesTheRecipientAndSubjectAndCannotSendWithoutARecipient) {
    gui::resetForTesting();
    auto window = gui::Window::create();
    gui::Driver driver;
    const std::string subject = "Tessaly\u2122 is sharing a backup of its data with you: import it on your device";
    composer_->setSubject(subject);
    composer_->setMessageBody(std::string(4000, 'x') + " end", false);
    window->setRootViewController(composer_);
    window->makeKeyAndVisible();
    driver.runUntilIdle();

    auto fields = driver.all<gui::TextField>();
    ASSERT_EQ(fields.size(), 1u);
    auto texts = driver.all<gui::TextView>();
    ASSERT_EQ(texts.size(), 2u);
    const auto& subjectView = texts[0];
    const auto& body = texts[1];
    EXPECT_EQ(subjectView->text(), subject);
    // The whole subject is in view: its box is as tall as its wrapped lines.
    EXPECT_LE(subjectView->contentSize().height, subjectView->bounds().height + 1);
    EXPECT_LE(body->frame().maxY(), gui::Screen::bounds().height);
    EXPECT_GT(body->maximumContentOffset().y, 0) << "a long body scrolls";

    driver.tap(driver.find<gui::Button>("Send")->viewId());
    ASSERT_TRUE(driver.frontAlert());
    EXPECT_EQ(driver.frontAlert()->title(), fnd::localizedString("MAIL_NO_RECIPIENT_TITLE"));
    driver.pressAlertButton(0);
    EXPECT_TRUE(recorder_->results.empty());
    EXPECT_EQ(filesIn(kOutboxFolder), 0u);

    driver.type(fields[0]->viewId(), "friend@example.org");
    driver.replaceText(subjectView->viewId(), "Our backup\nfor you");
    driver.tap(driver.find<gui::Button>("Send")->viewId());
    ASSERT_EQ(recorder_->results, std::vector<MailComposeResult>{MailComposeResult::Sent});
    const std::string headers = split(contents(*composer_->writtenFile())).first;
    EXPECT_NE(headers.find("To: friend@example.org\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Subject: Our backup for you\r\n"), std::string::npos) << headers;
    gui::resetForTesting();
}

// The keyboard covers the lower part of the body: what it covers becomes room to scroll, so the last line can be
// brought above it, and the room goes with the keyboard.
TEST_F(MailComposerTest, WithTheKeyboardUpTheBodysLastLineScrollsAboveIt) {
    gui::resetForTesting();
    auto window = gui::Window::create();
    gui::Driver driver;
    std::string body;
    for (int line = 1; line <= 60; ++line) body += "Line " + std::to_string(line) + " of the package list\n";
    body += "the end";
    composer_->setMessageBody(body, false);
    window->setRootViewController(composer_);
    window->makeKeyAndVisible();
    driver.runUntilIdle();
    auto bodyView = driver.all<gui::TextView>().at(1);
    // Where the text's end shows, in the window, with the view scrolled as far as it goes.
    const auto endInWindow = [&] {
        driver.scroll(bodyView->viewId(), {0, 1e6});
        return bodyView->frameInWindow().y + bodyView->contentSize().height - bodyView->contentOffset().y;
    };
    const double withoutKeyboard = endInWindow();
    EXPECT_LE(withoutKeyboard, bodyView->frameInWindow().maxY() + 1);

    driver.tap(bodyView->viewId());
    ASSERT_TRUE(window->isKeyboardVisible());
    const gui::Rect keyboard = window->keyboardFrame();
    EXPECT_EQ(bodyView->keyboardOverlap(), bodyView->frameInWindow().maxY() - keyboard.y);
    EXPECT_LE(endInWindow(), keyboard.y + 1) << "the last line above the keyboard";
    EXPECT_GT(endInWindow(), keyboard.y - 30) << "and no further than that";

    // Typing at the end keeps it in sight, from wherever the text was scrolled to.
    driver.scroll(bodyView->viewId(), {0, 0});
    driver.type(bodyView->viewId(), "\nthanks");
    EXPECT_LE(bodyView->frameInWindow().y + bodyView->contentSize().height - bodyView->contentOffset().y,
              keyboard.y + 1);
    EXPECT_GT(bodyView->contentOffset().y, 0);

    // Without the keyboard the view scrolls as before, and an offset into the gone room comes back.
    bodyView->resignFirstResponder();
    ASSERT_FALSE(window->isKeyboardVisible());
    EXPECT_EQ(bodyView->keyboardOverlap(), 0);
    EXPECT_EQ(bodyView->contentInset().bottom, 0);
    EXPECT_LE(bodyView->contentOffset().y, bodyView->maximumContentOffset().y);
    EXPECT_NEAR(endInWindow(), withoutKeyboard, 1);
    gui::resetForTesting();
}

} // namespace
} // namespace mail
