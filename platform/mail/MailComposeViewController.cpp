/*
 * Lets a person edit a mail in a sheet and writes it as a file, to the outbox on Send or to the
 * drafts folder on Save. message_ holds the mail: the setters fill it, refreshView copies it into
 * the fields once the view is loaded, and takeEditsFromView copies the typed text back before a
 * write. Send, Save and Cancel end in finish, which reports one result to the delegate and sets
 * finished_, after which nothing more is written or reported. Send without a usable recipient is
 * the exception and leaves the sheet open.
 */
#include "mail/MailComposeViewController.h"

#include "mail/Outbox.h"

#include "gui/Application.h"
#include "gui/Color.h"

#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/values/PropertyList.h"
#include "fnd/Localization.h"
#include "gui/AlertView.h"
#include "gui/Button.h"
#include "gui/Device.h"
#include "gui/Label.h"
#include "gui/TextField.h"
#include "gui/TextMetrics.h"
#include "gui/TextView.h"
#include "gui/View.h"

#include <algorithm>
#include <cstdio>

namespace mail {

namespace {

constexpr double kRowHeight = 44;
constexpr double kMargin = 8;
constexpr double kCaptionWidth = 72;
// Before the names of the files that go with the mail, so that they do not read as a stray word.
constexpr char kAttachedCaption[] = "Attached: ";

// The separator depends on what out already holds, not on the position, so leading empty texts
// leave no mark: with ", " the texts "" and "b" give "b", while "a", "" and "b" give "a, , b".
std::string joined(const std::vector<std::string>& texts, const char* separator) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += separator;
        out += text;
    }
    return out;
}

} // namespace

bool MailComposeViewController::canSendMail() {
    // An absent setting counts as able to send; only a value that reads as false turns it off.
    const fnd::Value& canSend = mailSimulationSettings()[kCanSendMailKey];
    return canSend.isNull() || canSend.asBool();
}

MailComposeViewController::MailComposeViewController() {
    setModalPresentationStyle(gui::ModalPresentationStyle::PageSheet);
    setTitle("New Message");
}

void MailComposeViewController::setSubject(std::string subject) {
    message_.subject = std::move(subject);
    setTitle(message_.subject.empty() ? "New Message" : message_.subject);
    refreshView();
}

void MailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
    message_.toRecipients = std::move(recipients);
    refreshView();
}

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
    message_.body = std::move(body);
    message_.bodyIsHTML = isHTML;
    refreshView();
}

void MailComposeViewController::addAttachmentData(std::string data, std::string mimeType, std::string fileName) {
    message_.attachments.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
    refreshView();
}

// Rows are laid out downwards with y as the running edge; the lambdas capture y by reference, so
// each call uses the row reached by then. Heights come from message_ at this moment, so set the
// subject and attachments before the view loads.
void MailComposeViewController::loadView() {
    // A sheet of its own colour over whatever presented it: the texts are dark, the screen under it may be too.
    const gui::Rect screen = gui::Screen::bounds();
    const double width = screen.width;
    auto root = std::make_shared<gui::View>(gui::Rect(0, 0, width, screen.height));
    root->setBackgroundColor(gui::Color::whiteColor());
    double y = gui::Application::shared().statusBarHeight();
    const double buttonWidth = (width - 2 * kMargin) / 3;
    auto addButton = [&](const char* title, int slot, void (MailComposeViewController::*action)()) {
        auto button = gui::Button::create(gui::ButtonType::System,
                                          gui::Rect(kMargin + buttonWidth * slot, y, buttonWidth, kRowHeight));
        button->setTitle(std::string(title));
        button->addTarget(this, action, gui::ControlEventTouchUpInside);
        root->addSubview(button);
    };
    addButton("Cancel", 0, &MailComposeViewController::cancel);
    addButton("Save", 1, &MailComposeViewController::save);
    addButton("Send", 2, &MailComposeViewController::send);
    y += kRowHeight;
    const auto addCaption = [&](const char* caption, double height) {
        auto label = std::make_shared<gui::Label>(gui::Rect(kMargin, y, kCaptionWidth, std::min(height, kRowHeight)));
        label->setText(caption);
        label->setTextColor(gui::Color::grayColor());
        root->addSubview(label);
    };
    const double fieldX = kMargin + kCaptionWidth;
    const double fieldWidth = width - fieldX - kMargin;
    addCaption("To:", kRowHeight);
    recipientsField_ = std::make_shared<gui::TextField>(gui::Rect(fieldX, y + 7, fieldWidth, kRowHeight - 14));
    recipientsField_->setKeyboardType(gui::KeyboardType::EmailAddress);
    recipientsField_->setAutocapitalizationType(gui::AutocapitalizationType::None);
    recipientsField_->setAutocorrectionType(gui::AutocorrectionType::No);
    root->addSubview(recipientsField_);
    y += kRowHeight;
    // A long subject wraps onto a few lines rather than being cut off.
    const gui::Font subjectFont = gui::Font::systemFont(17);
    // The measured height plus 16 is kept between 44 and 132: a text 20 high gives 36 and is
    // raised to 44, one 63 high gives 79, and one 200 high gives 216 and is held at 132.
    const double subjectHeight =
        std::clamp(gui::TextMetrics::shared().heightOfText(message_.subject, subjectFont, fieldWidth - 16) + 16,
                   kRowHeight, 3 * kRowHeight);
    addCaption("Subject:", subjectHeight);
    subjectView_ = std::make_shared<gui::TextView>(gui::Rect(fieldX, y, fieldWidth, subjectHeight));
    subjectView_->setFont(subjectFont);
    root->addSubview(subjectView_);
    y += subjectHeight;
    const double attachmentsHeight = message_.attachments.empty() ? 0 : kRowHeight;
    // Takes what is left above the attachments row, but at least one row: on a screen 568 high,
    // with y at 152 and an attachment, 568 - 152 - 44 = 372.
    bodyView_ = std::make_shared<gui::TextView>(
        gui::Rect(kMargin, y, width - 2 * kMargin, std::max(kRowHeight, screen.height - y - attachmentsHeight)));
    bodyView_->setFont(gui::Font::systemFont(15));
    root->addSubview(bodyView_);
    attachmentsLabel_ = std::make_shared<gui::Label>(
        gui::Rect(kMargin, screen.height - attachmentsHeight, width - 2 * kMargin, attachmentsHeight));
    attachmentsLabel_->setTextColor(gui::Color::grayColor());
    root->addSubview(attachmentsLabel_);
    setView(root);
    refreshView();
}

void MailComposeViewController::refreshView() {
    // A setter may run before the view is loaded; message_ keeps the value and loadView shows it
    // by calling this at its end. On a loaded view every field is rewritten, so text typed since
    // the last takeEditsFromView is replaced.
    if (!isViewLoaded() || !recipientsField_) return;
    recipientsField_->setText(joined(message_.toRecipients, ", "));
    subjectView_->setText(message_.subject);
    bodyView_->setText(message_.body);
    std::vector<std::string> names;
    for (const auto& attachment : message_.attachments) names.push_back(attachment.fileName);
    attachmentsLabel_->setText(names.empty() ? std::string() : kAttachedCaption + joined(names, ", "));
}

void MailComposeViewController::takeEditsFromView() {
    // With no fields to read, message_ keeps what the setters gave it instead of being emptied.
    if (!isViewLoaded() || !recipientsField_) return;
    message_.toRecipients.clear();
    std::string address;
    // The added comma closes the last address, which would otherwise be dropped. In "a, b" the
    // first comma adds "a", the blank finds address empty and adds nothing, and the final comma
    // adds "b".
    for (char c : recipientsField_->text() + ",") {
        if (c == ',' || c == ';' || c == ' ' || c == '\t') {
            if (!address.empty()) message_.toRecipients.push_back(std::move(address));
            address.clear();
        } else {
            address += c;
        }
    }
    // A subject is one line: a Return typed into it becomes a blank.
    message_.subject = subjectView_->text();
    for (char& c : message_.subject)
        if (c == '\n' || c == '\r') c = ' ';
    message_.body = bodyView_->text();
}

std::optional<std::string> MailComposeViewController::writeInto(const std::string& folder, std::string& error) {
    // The sender goes into a copy, so message_ itself is left unchanged by a write.
    MailMessage message = message_;
    const fnd::Value& sender = mailSimulationSettings()[kSenderKey];
    message.from = sender.isString() ? sender.asString() : kDefaultSender;
    return writeOutboxFile(folder, rfc5322Text(message, fnd::Date(fnd::Clock::shared().wallTime())),
                           kMessageExtension, error);
}

void MailComposeViewController::send() {
    // A second tap while the sheet goes away must neither write nor report the mail twice.
    if (finished_) return;
    takeEditsFromView();
    // One plain address among the recipients is enough to go on. An empty list also ends up here,
    // as none_of is true for it. finished_ stays false, so the three buttons still work after the
    // alert.
    if (std::none_of(message_.toRecipients.begin(), message_.toRecipients.end(), isPlainAddress)) {
        // The sheet stays for the person to add one.
        gui::AlertView::create(fnd::localizedString("MAIL_NO_RECIPIENT_TITLE"),
                               fnd::localizedString("MAIL_NO_RECIPIENT_MESSAGE"), {},
                               fnd::localizedString("OK_BUTTON"))
            ->show();
        return;
    }
    std::string error;
    writtenFile_ = writeInto(kOutboxFolder, error);
    if (writtenFile_) FND_LOG(fnd::format("Message queued in <%@>", *writtenFile_));
    finish(writtenFile_ ? MailComposeResult::Sent : MailComposeResult::Failed,
           writtenFile_ ? std::nullopt : std::optional(error));
}

void MailComposeViewController::save() {
    if (finished_) return;
    takeEditsFromView();
    std::string error;
    writtenFile_ = writeInto(kDraftsFolder, error);
    finish(writtenFile_ ? MailComposeResult::Saved : MailComposeResult::Failed,
           writtenFile_ ? std::nullopt : std::optional(error));
}

void MailComposeViewController::cancel() {
    // The fields are not read and nothing is written; finish itself ignores a repeated tap.
    finish(MailComposeResult::Cancelled, std::nullopt);
}

void MailComposeViewController::finish(MailComposeResult result, std::optional<std::string> error) {
    if (finished_) return;
    // Set before the delegate is called, so a delegate that calls back into the sheet cannot cause
    // a second report. The delegate is held weakly: when it is gone, the result is dropped.
    finished_ = true;
    if (error) FND_LOG(fnd::format("Mail not written: %@", *error));
    if (auto delegate = delegate_.lock()) delegate->mailComposeControllerDidFinish(*this, result, error);
}

} // namespace mail
