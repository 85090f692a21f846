#pragma once
// gui::ComposeViewController: the device's compose sheet of a sharing service (a social post, a text message)
// with an initial text, links and an image. The text, links included, scrolls and may be edited before sending.
// Send records the message in the service's outbox, which the display and tests read; the completion hears
// whether it was sent, then the presenter dismisses the sheet. Main thread.
#include "gui/Image.h"
#include "gui/ViewController.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gui {

class TextView;

class ComposeViewController : public ViewController {
public:
    static constexpr const char* facebookService = "social.facebook";
    static constexpr const char* twitterService = "social.twitter";
    static constexpr const char* messageService = "messages";
    static constexpr const char* sendTitle = "Send";
    static constexpr const char* cancelTitle = "Cancel";

    struct Message {
        std::string service;
        std::string text;
        std::vector<std::string> urls;
        std::vector<Image> images;
    };

    // Whether the device has an account of the service (all have one unless a test says otherwise).
    static bool isAvailableForService(const std::string& service);
    static void setAvailableForTesting(const std::string& service, bool available);
    // What was sent, oldest first.
    static const std::vector<Message>& outbox();
    static void resetForTesting();

    explicit ComposeViewController(std::string service);

    const Message& message() const { return message_; }
    // The message as it was sent (the text as edited on the sheet), once Send was tapped.
    const std::optional<Message>& sentMessage() const { return sent_; }
    void setInitialText(std::string text) { message_.text = std::move(text); }
    void addURL(std::string url) { message_.urls.push_back(std::move(url)); }
    void addImage(Image image) { message_.images.push_back(std::move(image)); }
    // Hears true for a sent message, false for a cancelled one; the default dismisses the sheet.
    void setCompletionHandler(std::function<void(bool sent)> handler) { completion_ = std::move(handler); }

    void send();
    void cancel();
    void loadView() override;

private:
    void finish(bool sent);
    // The text as the sheet first shows it: the initial text, then each link on a line of its own.
    std::string shownText() const;
    Message message_;
    std::optional<Message> sent_;
    std::shared_ptr<TextView> body_;
    std::function<void(bool)> completion_;
    bool finished_ = false;
};

} // namespace gui
