#pragma once
// MailComposeViewController: the device's mail composer, shown as a sheet with Send, Save and Cancel. Send writes
// the message into the outbox folder, Save into the drafts folder, each as an RFC 5322 message file; the delegate
// hears the result once, after which the presenter dismisses the sheet. The person may change the recipients, the
// subject and the body before sending; Send without a recipient is refused with a word. Main thread only.
#include "mail/MailMessage.h"

#include "gui/ViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gui {
class Button;
class Label;
class TextField;
class TextView;
} // namespace gui

namespace mail {

enum class MailComposeResult : int { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

// Places on the device and its mail switches: "CanSendMail" (false: no account; true when absent), "Sender" (the
// account's address) and "SendFails" (true: every send and save fails, as with a full disk).
inline constexpr char kOutboxFolder[] = "/var/mobile/Library/Mail/Outbox";
inline constexpr char kDraftsFolder[] = "/var/mobile/Library/Mail/Drafts";
inline constexpr char kSimulationFile[] = "/System/Library/Simulation/Mail.plist";
inline constexpr char kCanSendMailKey[] = "CanSendMail";
inline constexpr char kSenderKey[] = "Sender";
inline constexpr char kSendFailsKey[] = "SendFails";
inline constexpr char kDefaultSender[] = "mobile@device.invalid";
inline constexpr char kMessageExtension[] = ".eml";

class MailComposeViewController;

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    // `error` says why a send or save failed.
    virtual void mailComposeControllerDidFinish(MailComposeViewController& controller, MailComposeResult result,
                                                const std::optional<std::string>& error) = 0;
};

class MailComposeViewController : public gui::ViewController {
public:
    // Whether the device has an account to send from.
    static bool canSendMail();

    MailComposeViewController();

    std::shared_ptr<MailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_.lock(); }
    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    void setSubject(std::string subject);
    void setToRecipients(std::vector<std::string> recipients);
    void setMessageBody(std::string body, bool isHTML);
    // Added in order; the message lists them so.
    void addAttachmentData(std::string data, std::string mimeType, std::string fileName);
    const MailMessage& message() const { return message_; }

    // The buttons' actions.
    void send();
    void save();
    void cancel();
    // The file the last send or save wrote.
    const std::optional<std::string>& writtenFile() const { return writtenFile_; }

    void loadView() override;

private:
    // Writes the message into `folder`: the file's path, or why it could not be written.
    std::optional<std::string> writeInto(const std::string& folder, std::string& error);
    void finish(MailComposeResult result, std::optional<std::string> error);
    void refreshView();
    // The message as the person has edited it on the sheet.
    void takeEditsFromView();

    MailMessage message_;
    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    std::optional<std::string> writtenFile_;
    bool finished_ = false;
    std::shared_ptr<gui::TextField> recipientsField_;
    std::shared_ptr<gui::TextView> subjectView_;
    std::shared_ptr<gui::TextView> bodyView_;
    std::shared_ptr<gui::Label> attachmentsLabel_;
};

} // namespace mail
