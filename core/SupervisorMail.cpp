// Supervisor: mails on behalf of the data manager, through the device's composer or, without a mail account,
// through a "mailto:" link.
#include "core/Supervisor.h"

#include "core/Alerts.h"
#include "core/Mirrors.h"

#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"
#include "gui/ViewController.h"
#include "mail/MailComposeViewController.h"

#include <stdexcept>

namespace tessaly {

namespace {

// Sends a mail through the device's composer when it can send, and otherwise opens a "mailto:"
// link. The MailRequest overload only queues the work; the four-argument overload does it and must
// run on the main thread. When the composer closes, the delegate passes the result back to
// Supervisor, which tells the user, removes the session's vCard and dismisses the screen. The
// presenting screen comes from caller(), which may return null at either end, so both places
// handle that.
constexpr char kSubjectFormat[] = "Tessaly\u2122(%@) - %@";
constexpr char kNoCaller[] = "caller can NOT be NIL!";
constexpr char kIconAttachmentName[] = "Tessaly";
constexpr char kIconMimeType[] = "image/png";
constexpr char kMailtoFormat[] = "mailto:%@?subject=%@&body=%@";
constexpr char kMailtoAttachmentFormat[] = "&attachment=%@";
constexpr char kAttachmentUnreadableFormat[] = "Couldn't attach <%@>: %@";
constexpr char kMailtoFailed[] = "The mail link could not be opened";
constexpr char kCouldNotRemoveFormat[] = "Couldn't remove <%@>";
// Attachments are read whole into the message.
constexpr size_t kMaximumAttachmentBytes = size_t{32} << 20;
// The escape ends at "P", which is no hex digit. None of the eight bytes is zero, so the array
// also works as a C string and is compared whole.
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// The icon's bytes when its file is a PNG (nothing is converted).
std::optional<std::string> pngIcon() {
    const gui::Image icon = appIconImage();
    if (icon.isEmpty()) return std::nullopt;
    auto bytes = fnd::readFile(icon.path(), kMaximumAttachmentBytes);
    // rfind with position 0 tests only the start of the file, so this is a prefix check. An
    // unreadable file or another image format gives no icon, and the mail goes out without it.
    if (!bytes || bytes.value().rfind(kPngSignature, 0) != 0) return std::nullopt;
    return std::move(bytes).value();
}

} // namespace

// Forwards the composer's callback to the supervisor. It holds a plain reference, so the
// supervisor must outlive any composer that still uses this delegate.
class MailComposerDelegate : public mail::MailComposeViewControllerDelegate {
public:
    explicit MailComposerDelegate(Supervisor& supervisor) : supervisor_(supervisor) {}
    void mailComposeControllerDidFinish(mail::MailComposeViewController& controller, mail::MailComposeResult result,
                                        const std::optional<std::string>& error) override {
        supervisor_.mailComposeControllerDidFinish(controller, result, error);
    }

private:
    Supervisor& supervisor_;
};

// Returns before the mail is prepared. The request is copied into the queued block, so the
// caller's object may go at once, but the supervisor itself must still exist when the block runs.
void Supervisor::sendEmail(const MailRequest& request) {
    fnd::MainQueue::async([this, request] {
        sendEmail(request.emailBody, request.subject, request.toRecipients, request.fileAttachments);
    });
}

void Supervisor::sendEmail(const std::string& body, const std::string& subject,
                           const std::vector<std::string>& toRecipients,
                           const std::vector<MailAttachmentRequest>& fileAttachments) {
    // A call from another thread is refused rather than queued, since the code below creates and
    // presents screens. Other threads use the MailRequest overload.
    if (!fnd::MainQueue::isMainThread()) throw std::logic_error("Supervisor::sendEmail off the main thread");
    if (!mail::MailComposeViewController::canSendMail()) {
        launchMailAppOnDevice(body, subject, toRecipients, fileAttachments);
        return;
    }
    const auto presenter = caller();
    if (!presenter) {
        FND_LOG(kNoCaller);
        // No composer will close, so nothing else would take the session's vCard away.
        (void)fnd::removeFile(fnd::joinPath(temporaryDirectory(), kSessionVCardFileName));
        return;
    }
    // Made for the first mail and reused for later ones. No lock is needed because the check above
    // lets only the main thread get here.
    if (!mailDelegate_) mailDelegate_ = std::make_shared<MailComposerDelegate>(*this);

    auto composer = std::make_shared<mail::MailComposeViewController>();
    composer->setMailComposeDelegate(mailDelegate_);
    // With version "3.2" and subject "Report" this gives "Tessaly™(3.2) - Report".
    composer->setSubject(fnd::format(kSubjectFormat, version(), subject));
    composer->setToRecipients(toRecipients);
    for (const MailAttachmentRequest& attachment : fileAttachments) {
        // The limit passed is 32 << 20 = 33,554,432 bytes for one attachment. A failed read costs
        // only that attachment: it is logged and the mail is still shown with the others.
        auto bytes = fnd::readFile(attachment.filePath, kMaximumAttachmentBytes);
        if (!bytes) {
            FND_LOG(fnd::format(kAttachmentUnreadableFormat, attachment.filePath, bytes.error().text));
            continue;
        }
        composer->addAttachmentData(std::move(bytes).value(), attachment.type, attachment.name);
    }
    if (auto icon = pngIcon()) composer->addAttachmentData(std::move(*icon), kIconMimeType, kIconAttachmentName);
    composer->setMessageBody(body + deviceInfos(), false);
    presenter->presentViewController(composer, true);
}

// The link carries less than the composer would: the first recipient only, the path of the first
// attachment instead of its bytes, and the subject and body without the version or device
// information. With no recipient it starts "mailto:?subject=".
void Supervisor::launchMailAppOnDevice(const std::string& body, const std::string& subject,
                                       const std::vector<std::string>& toRecipients,
                                       const std::vector<MailAttachmentRequest>& fileAttachments) {
    // Each value is one encoded component: "&", "=" or "?" in a subject or body stays text.
    std::string link = fnd::format(kMailtoFormat, urlEncoded(toRecipients.empty() ? "" : toRecipients.front()),
                                   urlEncoded(subject), urlEncoded(body));
    if (!fileAttachments.empty()) link += fnd::format(kMailtoAttachmentFormat, urlEncoded(fileAttachments.front().filePath));
    // The link is captured by value because the block may run after this method has returned.
    auto open = [link] {
        if (!gui::Application::shared().openURL(link)) FND_LOG(kMailtoFailed);
    };
    if (fnd::MainQueue::isMainThread()) {
        open();
    } else {
        fnd::MainQueue::async(std::move(open));
    }
}

std::string Supervisor::tellMailOutcome(mail::MailComposeResult result, const std::optional<std::string>& error) {
    // This key stays in place if the result is none of the four values handled below.
    const char* key = "EMAIL_NOT_SENT";
    switch (result) {
    case mail::MailComposeResult::Cancelled: key = "EMAIL_CANCELLED"; break;
    case mail::MailComposeResult::Saved: key = "EMAIL_SAVED"; break;
    case mail::MailComposeResult::Sent: key = "EMAIL_SENT"; break;
    case mail::MailComposeResult::Failed: key = "FAILED_TO_SEND_EMAIL"; break;
    }
    const std::string message = fnd::localizedString(key);
    // The error text goes to the log only; the alert and the returned string hold just the
    // localized outcome.
    FND_LOG(error ? fnd::format("%@: %@", message, *error) : message);
    showAlert(message, "");
    return message;
}

void Supervisor::mailComposeControllerDidFinish(mail::MailComposeViewController& controller,
                                                mail::MailComposeResult result,
                                                const std::optional<std::string>& error) {
    tellMailOutcome(result, error);

    // The vCard is removed whatever the result was, a cancelled mail included. A file that is not
    // there counts as done, so only other failures are logged.
    const std::string vCard = fnd::joinPath(temporaryDirectory(), kSessionVCardFileName);
    if (auto removed = fnd::removeFile(vCard); !removed && removed.error().failure != fnd::FileFailure::NotFound)
        FND_LOG(fnd::format(kCouldNotRemoveFormat, vCard));

    // The screen that presented the composer may be gone by now; the composer then dismisses
    // itself.
    if (auto presenter = caller()) {
        presenter->dismissViewController(true);
    } else {
        controller.dismissViewController(true);
    }
}

} // namespace tessaly
