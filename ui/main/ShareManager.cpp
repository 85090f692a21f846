// ShareManager: the activities of the share sheets and the package-list PDF.
#include "ui/main/ShareManager.h"

#include "core/Alerts.h"
#include "core/Mirrors.h"
#include "core/MyReachability.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/ComposeViewController.h"
#include "gui/Pasteboard.h"
#include "gui/PrintInteractionController.h"
#include "mail/MailComposeViewController.h"
#include "mail/Outbox.h"
#include "model/CydiaFileManager.h"
#include "model/PackageReport.h"
#include "pdf/JpegEncoding.h"
#include "pdf/PdfDocument.h"
#include "pdf/PrintPanelViewController.h"
#include "ui/main/AppUsageViewController.h"
#include "ui/main/WebViewController.h"

#include <functional>
#include <utility>

namespace tessaly {

namespace {

// In the formats of this file %@ takes a string and %ld an int64_t, which is why the page numbers
// are widened before they are passed.
constexpr char kNoAttributedString[] = "Could not create the attributed string for the framesetter";
constexpr char kNoLayoutFormat[] = "Could not lay out the package list: %@";
constexpr char kPaginationStoppedFormat[] = "Page %ld placed no text; the package list stops there";
constexpr char kOldPrintNotRemovedFormat[] = "Couldn't remove <%@>: %@";
constexpr char kPageNumberFormat[] = "Page %ld";
constexpr char kMailBodyFormat[] = "%@ %@";
// A text that ends its last line (the package list does) has the link start the next one, not a blank.
constexpr char kMailBodyAfterLineFormat[] = "%@%@";
constexpr char kFileURLPrefix[] = "file:";
constexpr char kNoImageFormat[] = "Image <%@> not shared: %@";
constexpr char kPhotoFileName[] = "photo.jpg";
constexpr char kJpegMimeType[] = "image/jpeg";
constexpr double kJpegQuality = 0.75;
// The eight bytes that a PNG file begins with. The hex escape ends at the P, which is no hex
// digit, so the first byte is 0x89 alone. There is no zero byte among them, so the string_view
// made from the array has the full length of 8.
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
// 16 MiB, or 16,777,216 bytes, the limit given to readFile for a picture that goes to the
// pasteboard.
constexpr size_t kMaximumImageBytes = size_t{16} << 20;

// The sheet package's titles and its print-error texts (fixed English texts of the package).
constexpr char kFacebookTitle[] = "Facebook";
constexpr char kTwitterTitle[] = "Twitter";
constexpr char kFollowTitle[] = "Follow Me";
constexpr char kUsageMapTitle[] = "App Usage";
constexpr char kMailTitle[] = "Mail";
constexpr char kVCardTitle[] = "vCard";
constexpr char kMessageTitle[] = "Message";
constexpr char kCopyTitle[] = "Copy";
constexpr char kPrintTitle[] = "Print";
constexpr char kPrintErrorTitle[] = "Print Error";
constexpr char kPrintErrorMessageFormat[] = "The package list could not be printed: %@";
constexpr char kPlainOkButton[] = "OK";
constexpr char kPrintSentTitle[] = "Printing";
constexpr char kPrintSentMessage[] = "The package list has been sent to the printer.";
constexpr char kPrintNotMadeMessage[] =
    "The package list could not be made ready for printing (the log says why), and nothing was printed. Try "
    "again; if it fails again, send the log with the feedback.";
constexpr char kFacebookIcon[] = "ActivityFacebook";
constexpr char kTwitterIcon[] = "ActivityTwitter";
constexpr char kMapsIcon[] = "ActivityMaps";
constexpr char kMailIcon[] = "ActivityMail";
constexpr char kMessageIcon[] = "ActivityMessage";
constexpr char kCopyIcon[] = "ActivityCopy";
constexpr char kPrintIcon[] = "ActivityPrint";
constexpr char kPostSentKey[] = "SHARE_POST_SENT";
constexpr char kMessageSentKey[] = "SHARE_MESSAGE_SENT";
constexpr char kPostNotSentKey[] = "SHARE_POST_NOT_SENT";
constexpr char kMessageNotSentKey[] = "SHARE_MESSAGE_NOT_SENT";
constexpr char kNoAccountKey[] = "SHARE_NO_ACCOUNT";
constexpr char kFollowOfflineKey[] = "SHARE_FOLLOW_OFFLINE";
constexpr char kWarningKey[] = "WARNING";
constexpr char kPostNotWrittenFormat[] = "Post not written: %@";

// The page: US Letter, the icon centred at the top, the number in the bottom band, the text 72 points in.
const gui::Rect kIconRect{276, 20, 60, 60};
// The band begins where the text area ends and reaches the foot of the page: 720 + 72 = 792, the
// height of US Letter in points. It spans the whole width of 612, so a text centred in it is
// centred on the page.
const gui::Rect kPageNumberBand{0, 720, 612, 72};
// The width is 612 - 2 * 72 = 468, and the area ends at 72 + 648 = 720, just where the band of the
// page number starts. Change one of the two and the other has to follow.
const gui::Rect kTextRect{72, 72, 468, 648};

// An entry that is not a string, or is an empty one, counts as not given. Callers therefore need a
// single test, and a text they do get has at least one character. A user info that is no
// dictionary is turned away before it is indexed.
std::optional<std::string> stringEntry(const fnd::Value& info, const char* key) {
    if (!info.isDictionary()) return std::nullopt;
    const fnd::Value& value = info[key];
    if (!value.isString() || value.asString().empty()) return std::nullopt;
    return value.asString();
}

// The bytes of the image file of the user info when they are of the kind asked for (nothing is converted).
std::optional<std::string> imageBytes(const std::string& path, std::string_view signature) {
    auto bytes = fnd::readFile(path, kMaximumImageBytes);
    if (!bytes) {
        FND_LOG(fnd::format(kNoImageFormat, path, bytes.error().text));
        return std::nullopt;
    }
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // prefix without scanning a large file. The content decides, not the file's name.
    if (bytes.value().rfind(signature, 0) != 0) {
        FND_LOG(fnd::format(kNoImageFormat, path, "not of the type the share needs"));
        return std::nullopt;
    }
    return std::move(bytes).value();
}

// An activity of the sheet: a type, a title and an icon, and what choosing it does once the sheet has closed.
class ShareActivity : public gui::Activity {
public:
    using Perform = std::function<void(ShareActivity& activity)>;
    // The function handed in has to end the activity itself, by calling activityDidFinish on each
    // way out or by leaving that to a completion handler; performActivity does nothing but call
    // it.
    ShareActivity(std::string type, std::string title, std::string icon, Perform perform)
        : type_(std::move(type)), title_(std::move(title)), icon_(std::move(icon)), perform_(std::move(perform)) {}
    std::string activityType() const override { return type_; }
    std::string activityTitle() const override { return title_; }
    gui::Image activityImage() const override { return gui::Image::named(icon_); }
    void performActivity() override { perform_(*this); }

private:
    std::string type_;
    std::string title_;
    std::string icon_;
    Perform perform_;
};

// Presents a controller from the sheet's presenter, or ends the activity when there is none.
bool presentFrom(ShareActivity& activity, const std::shared_ptr<gui::ViewController>& screen) {
    auto presenter = activity.presenter();
    if (!presenter) {
        // The activity is already finished here, so a caller that gets false must not finish it
        // again. Those that finish without waiting for their screen do so on true alone.
        activity.activityDidFinish(false);
        return false;
    }
    presenter->presentViewController(screen, true);
    return true;
}

// Keeps a sent post or message in the device's outbox; what the person reads of it, as the mail's composer tells
// its outcome: sent, or that it could not be.
std::string recordPostOutcome(const gui::ComposeViewController::Message& sent, const std::string& serviceName) {
    mail::OutboxPost post{sent.service, sent.text, sent.urls, {}};
    // The post names its pictures by file path, so an image without one is left out while the rest
    // of the post is still recorded.
    for (const auto& image : sent.images)
        if (!image.path().empty()) post.pictures.push_back(image.path());
    std::string error;
    // Text messages have wordings of their own. The service's name goes into the success text of a
    // post only; the other three texts take no argument.
    const bool textMessage = sent.service == gui::ComposeViewController::messageService;
    std::string message;
    if (mail::recordPost(post, gui::ComposeViewController::messageService, error)) {
        message = textMessage ? fnd::localizedString(kMessageSentKey) : fnd::localizedFormat(kPostSentKey, serviceName);
    } else {
        FND_LOG(fnd::format(kPostNotWrittenFormat, error));
        message = fnd::localizedString(textMessage ? kMessageNotSentKey : kPostNotSentKey);
    }
    return message;
}

// Fills a compose sheet from the user info and leaves the ending to the sheet's completion
// handler, so the activity stays open while the sheet is up. It ends at once only when the service
// is unavailable or nothing can present the sheet. With withImage false, as for text messages, a
// picture in the user info is ignored.
void composeFor(ShareActivity& activity, const char* service, const char* serviceName, bool withImage) {
    if (!gui::ComposeViewController::isAvailableForService(service)) {
        // A choice that does nothing leaves the person guessing: the phone lacks the service's account.
        showAlert(fnd::localizedString(kWarningKey), fnd::localizedFormat(kNoAccountKey, serviceName));
        activity.activityDidFinish(false);
        return;
    }
    const fnd::Value info = activity.userInfo();
    auto sheet = std::make_shared<gui::ComposeViewController>(service);
    if (auto text = stringEntry(info, ShareManager::kTextKey)) sheet->setInitialText(*text);
    if (auto url = stringEntry(info, ShareManager::kURLKey)) sheet->addURL(*url);
    if (withImage) {
        if (auto image = stringEntry(info, ShareManager::kImageKey)) sheet->addImage(gui::Image::fromFile(*image));
    }
    // The sheet keeps the handler set below, so a strong pointer to the sheet inside it would keep
    // the sheet alive through itself. The activity is held weakly as well and hears the result
    // only if it still exists.
    std::weak_ptr<gui::Activity> weak = activity.shared_from_this();
    std::weak_ptr<gui::ComposeViewController> weakSheet = sheet;
    const std::string name = serviceName;
    sheet->setCompletionHandler([weak, weakSheet, name](bool sent) {
        auto shown = weakSheet.lock();
        std::optional<std::string> outcome;
        // The message is read while the locked sheet is certain to exist, before it is dismissed.
        // If nothing was sent, the outcome stays empty and the sheet goes without an alert.
        if (sent && shown && shown->sentMessage()) outcome = recordPostOutcome(*shown->sentMessage(), name);
        // Said once the sheet has gone, over the screen it was shared from.
        if (shown) shown->dismissViewController(true, [outcome] {
            if (outcome) showAlert(*outcome, "");
        });
        if (auto owner = weak.lock()) owner->activityDidFinish(sent);
    });
    presentFrom(activity, sheet);
}

// The sheet's shared mail delegate: the composer goes, and the activity hears how it ended.
class ShareMailDelegate : public mail::MailComposeViewControllerDelegate {
public:
    // The local static keeps this one delegate alive for the whole run, so a composer can still
    // report to it long after mailFor has returned.
    static std::shared_ptr<ShareMailDelegate> shared() {
        static const auto delegate = std::make_shared<ShareMailDelegate>();
        return delegate;
    }
    // There is room for one activity: a second call replaces the first, so it belongs right before
    // the composer that it is meant for.
    void expect(std::weak_ptr<gui::Activity> activity) { activity_ = std::move(activity); }
    void mailComposeControllerDidFinish(mail::MailComposeViewController& controller, mail::MailComposeResult result,
                                        const std::optional<std::string>& error) override {
        controller.dismissViewController(true);
        // Told as the feedback's mail is: a composer that just goes leaves the person guessing.
        Supervisor::tellMailOutcome(result, error);
        // Only a mail that was really sent completes the activity; any other result is passed on
        // as false.
        if (auto activity = activity_.lock()) activity->activityDidFinish(result == mail::MailComposeResult::Sent);
        // Forgotten after the first result, so that a later one cannot finish the same activity
        // again.
        activity_.reset();
    }

private:
    std::weak_ptr<gui::Activity> activity_;
};

// Builds the mail from whichever entries the user info has. The activity ends in the shared
// delegate once the composer closes, or already here when the device cannot send mail or there is
// no presenter.
void mailFor(ShareActivity& activity) {
    const fnd::Value info = activity.userInfo();
    const auto subject = stringEntry(info, ShareManager::kSubjectKey);
    const auto text = stringEntry(info, ShareManager::kTextKey);
    const auto image = stringEntry(info, ShareManager::kImageKey);
    const auto url = stringEntry(info, ShareManager::kURLKey);
    if (auto manager = CydiaFileManager::sharedCydiaFileManager()) manager->sEmailShareStatsPackages();
    if (!mail::MailComposeViewController::canSendMail()) {
        activity.activityDidFinish(false);
        return;
    }
    auto composer = std::make_shared<mail::MailComposeViewController>();
    auto delegate = ShareMailDelegate::shared();
    // The delegate has to know the activity before the composer appears, since it is the only way
    // the composer's result gets back to the activity.
    delegate->expect(activity.shared_from_this());
    composer->setMailComposeDelegate(delegate);
    // Text and link together go in as plain text. "A" and "B" become "A B", while "A" with a line
    // break after it and "B" become two lines without a blank in front of the second.
    if (text && url) {
        const bool endsLine = !text->empty() && text->back() == '\n';
        composer->setMessageBody(fnd::format(endsLine ? kMailBodyAfterLineFormat : kMailBodyFormat, *text, *url),
                                 false);
    } else if (text) {
        // A body made of one entry is set as markup, so it is escaped first; otherwise a text such
        // as "a<b" would be taken for the start of a tag.
        composer->setMessageBody(fnd::markupEscaped(*text), true);
    } else if (url) {
        composer->setMessageBody(fnd::markupEscaped(*url), true);
    }
    if (image) {
        // The sheets hand PNG pictures (the icon, screenshots); a mail carries its picture as JPEG.
        if (auto bytes = pdf::jpegDataFromImageFile(*image, kJpegQuality)) {
            composer->addAttachmentData(std::move(bytes).value(), kJpegMimeType, kPhotoFileName);
        } else {
            // A picture that cannot be converted costs only the attachment: the composer is still
            // shown with its body and subject.
            FND_LOG(fnd::format(kNoImageFormat, *image, bytes.error()));
        }
    }
    if (subject) composer->setSubject(*subject);
    presentFrom(activity, composer);
}

// Collects one item for each entry present and sets them together in a single call. A picture that
// cannot be read or is no PNG is left out, and the text and link are still copied.
void copyFor(ShareActivity& activity) {
    const fnd::Value info = activity.userInfo();
    std::vector<gui::PasteboardItem> items;
    if (auto text = stringEntry(info, ShareManager::kTextKey)) items.push_back({gui::Pasteboard::textType, *text});
    if (auto url = stringEntry(info, ShareManager::kURLKey)) items.push_back({gui::Pasteboard::urlType, *url});
    if (auto image = stringEntry(info, ShareManager::kImageKey)) {
        if (auto bytes = imageBytes(*image, kPngSignature)) items.push_back({gui::Pasteboard::pngType, *bytes});
    }
    gui::Pasteboard::general().setItems(std::move(items));
    activity.activityDidFinish(true);
}

// Writes the PDF, gives it to the shared print controller and shows a panel for the job. Once a
// job exists, its completion handler is the one place that finishes the activity; without a PDF it
// is finished right here.
void printFor(ShareActivity& activity, ShareManager& manager) {
    const std::string path = ShareManager::printFilePath();
    if (!manager.createPDF(path)) {
        // Nothing to print: a print panel over a missing, old or cut-short file would print something else.
        gui::AlertView::create(kPrintErrorTitle, kPrintNotMadeMessage, {}, std::string(kPlainOkButton))->show();
        activity.activityDidFinish(false);
        return;
    }
    auto& printer = gui::PrintInteractionController::shared();
    printer.setPrintInfo({gui::PrintOutputType::General, ShareManager::kPrintFileName});
    printer.setPrintingItem(kFileURLPrefix + path);
    printer.setShowsNumberOfCopies(true);
    printer.setShowsPageRange(true);
    std::weak_ptr<gui::Activity> weak = activity.shared_from_this();
    // The panel on screen is the print controller's face: its buttons end the controller's job, and the job's end
    // takes it away, whoever ends it.
    auto panelHolder = std::make_shared<std::weak_ptr<pdf::PrintPanelViewController>>();
    // The handler is needed before there is a panel, because the panel is made from the job that
    // this call starts. The holder is the slot through which the handler finds the panel later,
    // and being weak inside, it does not keep the panel alive.
    printer.presentAnimated(true, [weak, panelHolder](bool completed, const std::optional<std::string>& error) {
        // A panel that was never shown, or has already gone, has no presenting controller and is
        // left alone.
        if (auto shown = panelHolder->lock(); shown && shown->presentingViewController())
            shown->dismissViewController(true);
        // There are three endings: not completed with an error shows the error, completed shows
        // that the list was sent, and not completed without an error, as after a cancel, shows
        // nothing.
        if (!completed && error) {
            gui::AlertView::create(kPrintErrorTitle, fnd::format(kPrintErrorMessageFormat, *error), {},
                                   std::string(kPlainOkButton))
                ->show();
        } else if (completed) {
            gui::AlertView::create(kPrintSentTitle, kPrintSentMessage, {}, std::string(kPlainOkButton))->show();
        }
        if (auto owner = weak.lock()) owner->activityDidFinish(completed);
    });
    // Takes the last job in the list as the one just presented, so nothing that presents another
    // job may come between the two calls.
    auto panel = std::make_shared<pdf::PrintPanelViewController>(printer.presentedJobs().back());
    *panelHolder = panel;
    if (auto presenter = activity.presenter()) {
        presenter->presentViewController(panel, true);
    } else {
        // With no screen for the panel the job is ended rather than the activity, so that the
        // handler above does the finishing and activityDidFinish is not called twice.
        printer.finish(false);
    }
}

} // namespace


// make_shared needs a public constructor; its Private argument, a type that code outside the class
// cannot name, steers callers to this function instead.
std::shared_ptr<ShareManager> ShareManager::sharedShareManager() {
    static const auto manager = std::make_shared<ShareManager>(Private{});
    return manager;
}

// The activities are built once and used again for each share. They hold nothing of a particular
// share: content and presenter are asked of the activity at the moment it is chosen.
ShareManager::ShareManager(Private) {
    facebook_ = std::make_shared<ShareActivity>("share.PostToFacebook", kFacebookTitle, kFacebookIcon,
                                                [](ShareActivity& a) {
                                                    composeFor(a, gui::ComposeViewController::facebookService, kFacebookTitle, true);
                                                });
    twitter_ = std::make_shared<ShareActivity>("share.PostToTwitter", kTwitterTitle, kTwitterIcon, [](ShareActivity& a) {
        composeFor(a, gui::ComposeViewController::twitterService, kTwitterTitle, true);
    });
    twitterFollow_ = std::make_shared<ShareActivity>("share.FollowMe", kFollowTitle, kTwitterIcon, [](ShareActivity& a) {
        const std::string link = Supervisor::sharedSupervisor()
                                     .lowLevelGetStringPreferencesDataForKey(kFollowMeLinkKey)
                                     .value_or(kDefaultFollowMeLink);
        // Without a network the page cannot come: said, rather than a sheet that closes on nothing.
        if (!MyReachability::isConnectedToNetwork()) {
            showAlert(fnd::localizedString(kWarningKey), fnd::localizedString(kFollowOfflineKey));
            a.activityDidFinish(false);
            return;
        }
        // The page opens in the program's own web view, over the screen it was chosen from.
        auto page = WebViewController::initWithURLString(link);
        page->setTitle(kFollowTitle);
        // Without a presenter presentFrom has already finished the activity with false. Otherwise
        // it ends as soon as the page is up, not when the page is closed.
        if (presentFrom(a, page)) a.activityDidFinish(true);
    });
    usageMap_ = std::make_shared<ShareActivity>("share.AppUsage", kUsageMapTitle, kMapsIcon, [](ShareActivity& a) {
        if (presentFrom(a, std::make_shared<AppUsageViewController>())) a.activityDidFinish(true);
    });
    mail_ = std::make_shared<ShareActivity>("share.Mail", kMailTitle, kMailIcon, mailFor);
    mailVCF_ = std::make_shared<ShareActivity>("share.MailVCard", kVCardTitle, kMailIcon, [](ShareActivity& a) {
        // emailABRecordData is given no screen, so the presenter is set as the supervisor's caller
        // before the call. The activity then finishes without waiting for the outcome of the mail.
        Supervisor::sharedSupervisor().setCaller(a.presenter());
        if (auto manager = CydiaFileManager::sharedCydiaFileManager()) manager->emailABRecordData();
        a.activityDidFinish(true);
    });
    message_ = std::make_shared<ShareActivity>("share.Message", kMessageTitle, kMessageIcon, [](ShareActivity& a) {
        composeFor(a, gui::ComposeViewController::messageService, kMessageTitle, false);
    });
    clipboardCopy_ = std::make_shared<ShareActivity>("share.CopyToPasteboard", kCopyTitle, kCopyIcon, copyFor);
    // The plain this suffices because the shared manager lives to the end of the program. A shared
    // pointer to the manager would form a cycle, as the manager itself holds print_.
    print_ = std::make_shared<ShareActivity>(kPrintActivityType, kPrintTitle, kPrintIcon, [this](ShareActivity& a) {
        printFor(a, *this);
    });
}

std::vector<std::shared_ptr<gui::Activity>> ShareManager::activities() const {
    return {facebook_, twitter_, twitterFollow_, usageMap_, mail_, mailVCF_, message_, clipboardCopy_, print_};
}

std::string ShareManager::printFilePath() {
    return fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), kPrintFileName);
}

bool ShareManager::createPDF(const std::string& path) {
    // The old print goes first, whatever follows: a failure below must not leave it to be printed again.
    if (auto removed = fnd::removeFile(path); !removed && removed.error().failure != fnd::FileFailure::NotFound)
        FND_LOG(fnd::format(kOldPrintNotRemovedFormat, path, removed.error().text));
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    // Without a data manager the text stays empty, and writePackageListPDF refuses it just as it
    // refuses an empty list.
    const gui::AttributedString text = manager ? gui::AttributedString(manager->getPackagesForPrint())
                                               : gui::AttributedString();
    return writePackageListPDF(text, path);
}

// Lays the text out page by page, each page starting at the offset that the one before returned.
// If a text of 5000 bytes has its first two pages end at 2100 and 4200, the third takes the rest,
// the offset becomes 5000 and the loop ends. An empty text is refused before a file is created.
bool ShareManager::writePackageListPDF(const gui::AttributedString& text, const std::string& path) {
    if (text.empty()) {
        FND_LOG(kNoAttributedString);
        return false;
    }
    auto document = pdf::PdfDocument::create(path, pdf::kUSLetter);
    if (!document) {
        FND_LOG(fnd::format(kNoLayoutFormat, document.error()));
        return false;
    }
    const size_t size = text.string().size();
    size_t offset = 0;
    int page = 1;
    do {
        const size_t next = renderPage(*document.value(), page, text, offset);
        // An unchanged offset means that the page took no text. Going on would add such pages
        // without end, so the whole print is given up.
        if (next == offset && offset < size) {
            // The rest of the list would be missing from the print: a short list is no list.
            FND_LOG(fnd::format(kPaginationStoppedFormat, int64_t{page}));
            (void)document.value()->close();
            // The document is closed before its file is removed. The result of that close is
            // ignored because the file is not wanted any more.
            if (auto removed = fnd::removeFile(path); !removed) FND_LOG(removed.error().text);
            return false;
        }
        offset = next;
        ++page;
    } while (offset < size);
    // Laying out all the pages is not enough: a document that fails to close is no finished PDF,
    // so the caller must not print it.
    if (auto closed = document.value()->close(); !closed) {
        FND_LOG(fnd::format(kNoLayoutFormat, closed.error()));
        return false;
    }
    return true;
}

// Each call opens a page of its own, which is why the icon and the number appear on all of them.
// beginPage has to come first, as the drawing goes to the page it opens, and the text comes last
// because its result is the next page's starting offset.
size_t ShareManager::renderPage(pdf::PdfDocument& document, int page, const gui::AttributedString& text,
                                size_t offset) {
    document.beginPage();
    drawImage(document, appIconImage().path(), kIconRect);
    drawPageNumber(document, page);
    return document.drawText(text, offset, kTextRect);
}

void ShareManager::drawPageNumber(pdf::PdfDocument& document, int page) {
    document.drawCenteredText(fnd::format(kPageNumberFormat, int64_t{page}),
                              gui::Font::preferredFont(gui::TextStyle::Footnote), kPageNumberBand);
}

void ShareManager::drawImage(pdf::PdfDocument& document, const std::string& imagePath, const gui::Rect& rect) {
    // An icon without a file leaves the page without a picture; the list itself is still printed.
    if (!imagePath.empty()) document.drawImage(imagePath, rect);
}

} // namespace tessaly
