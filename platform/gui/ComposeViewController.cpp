#include "gui/ComposeViewController.h"

#include "gui/Button.h"
#include "gui/Device.h"
#include "gui/Label.h"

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
    services().outbox.push_back(message_);
    finish(true);
}

void ComposeViewController::cancel() {
    if (!finished_) finish(false);
}

void ComposeViewController::finish(bool sent) {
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
    auto sendButton = Button::create(ButtonType::System, {screen.width - 88, 28, 80, 32});
    sendButton->setTitle(sendTitle);
    sendButton->addTarget(this, &ComposeViewController::send, ControlEventTouchUpInside);
    std::string shown = message_.text;
    for (const auto& url : message_.urls) shown += (shown.empty() ? "" : "\n") + url;
    auto body = std::make_shared<Label>(Rect{8, 68, screen.width - 16, screen.height - 76});
    body->setNumberOfLines(0);
    body->setText(shown);
    root->addSubview(cancelButton);
    root->addSubview(sendButton);
    root->addSubview(body);
    setView(root);
}

} // namespace gui
