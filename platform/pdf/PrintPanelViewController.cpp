/*
 * Builds a print panel from the job it is given and carries out its buttons. The copy buttons
 * change a count that printing later reads; printing reads the document and writes one numbered
 * file for each copy into the queue folder. Both printing and cancelling end by calling finish()
 * on the shared print controller, which is how the outcome leaves the panel.
 */
#include "pdf/PrintPanelViewController.h"

#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "gui/Button.h"
#include "gui/Color.h"
#include "gui/Font.h"
#include "gui/Label.h"
#include "gui/Application.h"
#include "gui/Device.h"

namespace pdf {

namespace {

constexpr char kPanelTitle[] = "Printer Options";
constexpr char kCopiesFormat[] = "%ld Copy";
constexpr char kCopiesPluralFormat[] = "%ld Copies";
constexpr char kAllPages[] = "Range: All Pages";
constexpr char kPrintButton[] = "Print";
constexpr char kCancelButton[] = "Cancel";
constexpr char kFilePrefix[] = "file:";
constexpr char kPrintQueueFolder[] = "/var/spool/print";
constexpr char kQueuedNameFormat[] = "%04ld-%ld-%@";
constexpr char kNotQueuedFormat[] = "%@ could not be put into the print queue: %@";
constexpr double kMargin = 16;
constexpr double kRowHeight = 44;
constexpr int kMostCopies = 99;

} // namespace

PrintPanelViewController::PrintPanelViewController(gui::PrintInteractionController::Job job) : job_(std::move(job)) {}

void PrintPanelViewController::loadView() {
    const gui::Rect screen = gui::Screen::bounds();
    auto root = std::make_shared<gui::View>(screen);
    root->setBackgroundColor(gui::Color::whiteColor());
    const double width = screen.width - 2 * kMargin;
    // The top of the next row. Both helpers below capture it by reference, so each row is placed
    // by raising it between calls.
    double y = gui::Application::shared().statusBarHeight();
    auto addButton = [&](const char* title, double x, double w, void (PrintPanelViewController::*action)()) {
        auto button = gui::Button::create(gui::ButtonType::System, gui::Rect(x, y, w, kRowHeight));
        button->setTitle(std::string(title));
        button->addTarget(this, action, gui::ControlEventTouchUpInside);
        root->addSubview(button);
        return button;
    };
    auto addLabel = [&](const std::string& text, const gui::Font& font) {
        auto label = std::make_shared<gui::Label>(gui::Rect(kMargin, y, width, kRowHeight));
        label->setText(text);
        label->setFont(font);
        label->setTextColor(gui::Color::blackColor());
        label->setAdjustsFontSizeToFitWidth(true);
        root->addSubview(label);
        return label;
    };
    addButton(kCancelButton, kMargin, 100, &PrintPanelViewController::cancel);
    addButton(kPrintButton, screen.width - kMargin - 100, 100, &PrintPanelViewController::print);
    y += kRowHeight;
    addLabel(kPanelTitle, gui::Font::preferredFont(gui::TextStyle::Headline));
    y += kRowHeight;
    const std::string item = printedFile();
    addLabel(job_.info.jobName.empty() ? fnd::lastPathComponent(item) : job_.info.jobName,
             gui::Font::preferredFont(gui::TextStyle::Body));
    y += kRowHeight;
    if (job_.showsNumberOfCopies) {
        copiesLabel_ = addLabel("", gui::Font::preferredFont(gui::TextStyle::Body));
        // addLabel() makes labels of full width; this one is narrowed by 100 to leave room for the
        // two buttons at its right.
        copiesLabel_->setFrame({kMargin, y, width - 100, kRowHeight});
        addButton("-", screen.width - kMargin - 100, 44, &PrintPanelViewController::removeCopy);
        addButton("+", screen.width - kMargin - 50, 44, &PrintPanelViewController::addCopy);
        // The label was made empty and gets its first text here.
        showCopies();
        y += kRowHeight;
    }
    if (job_.showsPageRange) addLabel(kAllPages, gui::Font::preferredFont(gui::TextStyle::Body));
    setView(root);
}

void PrintPanelViewController::showCopies() {
    // There is no label when the job hides the number of copies or the view is not loaded yet; the
    // count works without it.
    if (copiesLabel_) copiesLabel_->setText(fnd::format(copies_ == 1 ? kCopiesFormat : kCopiesPluralFormat,
                                                        int64_t{copies_}));
}

void PrintPanelViewController::addCopy() {
    // The count stays between 1 and 99; at either end the button leaves it as it is.
    if (copies_ < kMostCopies) ++copies_;
    showCopies();
}

void PrintPanelViewController::removeCopy() {
    if (copies_ > 1) --copies_;
    showCopies();
}

std::string PrintPanelViewController::printQueueFolder() { return kPrintQueueFolder; }

std::string PrintPanelViewController::printedFile() const {
    std::string item = job_.printingItem;
    // Drops the five characters of the prefix, so file:/docs/a.pdf becomes /docs/a.pdf; a plain
    // path passes unchanged.
    if (item.rfind(kFilePrefix, 0) == 0) item = item.substr(sizeof(kFilePrefix) - 1);
    return item;
}

// An empty optional means success, and a text is the reason for failure, so a caller's test for a
// value is a test for failure.
std::optional<std::string> PrintPanelViewController::queue() const {
    const std::string file = printedFile();
    // Read whole before the folder is touched, so an unreadable document queues nothing.
    auto bytes = fnd::readFile(file);
    if (!bytes) return bytes.error().text;
    if (auto made = fnd::createFolders(kPrintQueueFolder); !made) return made.error().text;
    auto entries = fnd::listFolderEntries(kPrintQueueFolder);
    if (!entries) return entries.error().text;
    const std::string name = job_.info.jobName.empty() ? fnd::lastPathComponent(file) : job_.info.jobName;
    // Numbered after what the queue holds, so that a job never takes the place of one not yet printed.
    auto number = static_cast<int64_t>(entries.value().size());
    for (int copy = 1; copy <= copies_; ++copy) {
        std::string queued;
        // The count of entries can lag behind the numbers in use once files have left the folder,
        // so names already present are passed over.
        do {
            queued = fnd::joinPath(kPrintQueueFolder, fnd::format(kQueuedNameFormat, ++number, int64_t{copy}, name));
        } while (fnd::fileExists(queued));
        if (auto written = fnd::createFile(queued, bytes.value()); !written) return written.error().text;
    }
    return std::nullopt;
}

void PrintPanelViewController::print() {
    auto& printer = gui::PrintInteractionController::shared();
    // On failure the job ends with a message naming the document and the reason, and the return
    // keeps finish() from being called twice.
    if (auto failure = queue()) {
        printer.finish(false, fnd::format(kNotQueuedFormat, fnd::lastPathComponent(printedFile()), *failure));
        return;
    }
    printer.finish(true);
}

// Ends the job as not printed but without a text, unlike a failure to queue.
void PrintPanelViewController::cancel() { gui::PrintInteractionController::shared().finish(false); }

} // namespace pdf
