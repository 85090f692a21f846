/*
 * Builds the compose sheet and ends it once, by send() or cancel(), both of which go through
 * finish(). Availability and the outbox are shared by all controllers in the process. Text and
 * links have to be set before loadView() runs, since the text view is filled only there.
 */
#include "gui/ComposeViewController.h"

#include "gui/Button.h"
#include "gui/Device.h"
#include "gui/TextView.h"

namespace gui {

namespace {

struct Services {
    std::map<std::string, bool> available;
    std::vector<ComposeViewController::Message> outbox;
};

Services& services() {
    static Services state;
    return state;
}

} // namespace

bool ComposeViewController::isAvailableForService(const std::string& service) {
    // Uses find because operator[] would insert false for an unknown service and make it
    // unavailable.
    auto found = services().available.find(service);
    return found == services().available.end() || found->second;
}

void ComposeViewController::setAvailableForTesting(const std::string& service, bool available) {
    services().available[service] = available;
}

const std::vector<ComposeViewController::Message>& ComposeViewController::outbox() { return services().outbox; }

void ComposeViewController::resetForTesting() { services() = Services(); }

ComposeViewController::ComposeViewController(std::string service) { message_.service = std::move(service); }

void ComposeViewController::send() {
    if (finished_) return;
    Message sent = message_;
    // An edited text is sent as it reads, its links in it.
    if (body_ && body_->text() != shownText()) {
        // The links are already in the edited text, so keeping them in urls would send them twice.
        // "Hi" with one link, edited to "Hey", goes out as "Hey", a newline and the link, with
        // urls empty.
        sent.text = body_->text();
        sent.urls.clear();
    }
    services().outbox.push_back(sent);
    // Stored before finish() so that the completion handler can already read sentMessage().
    sent_ = std::move(sent);
    finish(true);
}

void ComposeViewController::cancel() {
    if (!finished_) finish(false);
}

void ComposeViewController::finish(bool sent) {
    // Set before the handler runs, so a send() or cancel() called from it returns at once.
    finished_ = true;
    if (completion_) {
        completion_(sent);
    } else {
        dismissViewController(true);
    }
}

void ComposeViewController::loadView() {
    const Rect screen = Screen::bounds();
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor(Color::whiteColor());
    root->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    auto cancelButton = Button::create(ButtonType::System, {8, 28, 80, 32});
    cancelButton->setTitle(cancelTitle);
    cancelButton->addTarget(this, &ComposeViewController::cancel, ControlEventTouchUpInside);
    // 88 is the button's width plus a margin of 8: on a screen 320 wide it spans 232 to 312.
    auto sendButton = Button::create(ButtonType::System, {screen.width - 88, 28, 80, 32});
    sendButton->setTitle(sendTitle);
    sendButton->addTarget(this, &ComposeViewController::send, ControlEventTouchUpInside);
    // From just under the buttons to the bottom of the screen, scrolling when the text is longer.
    body_ = std::make_shared<TextView>(Rect{8, 68, screen.width - 16, screen.height - 76});
    body_->setFont(Font::systemFont(17));
    body_->setText(shownText());
    root->addSubview(cancelButton);
    root->addSubview(sendButton);
    root->addSubview(body_);
    setView(root);
}

// send() compares the body with this result to detect an edit, so both must be built the same way.
// Without an initial text, the first link starts on the first line.
std::string ComposeViewController::shownText() const {
    std::string shown = message_.text;
    for (const auto& url : message_.urls) shown += (shown.empty() ? "" : "\n") + url;
    return shown;
}

} // namespace gui
