#pragma once
// gui::AlertView: a titled message with ordered buttons (the first listed is index 0), a cancel index, an integer
// tag, optionally a plain, secure or login-and-password text field, and a delegate told of the pressed button and
// of the dismissal. Alerts queue up: the first shown is answered first. An alert never outgrows the screen: a title
// and message too long for it scroll, and the fields and buttons stay in view below them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/Dialog.h"
#include "gui/Label.h"
#include "gui/ScrollView.h"
#include "gui/TextField.h"

namespace gui {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView& alert, int index) { (void)alert, (void)index; }
    virtual void willDismissWithButtonIndex(AlertView& alert, int index) { (void)alert, (void)index; }
    virtual void didDismissWithButtonIndex(AlertView& alert, int index) { (void)alert, (void)index; }
    virtual void willPresentAlertView(AlertView& alert) { (void)alert; }
    virtual void didPresentAlertView(AlertView& alert) { (void)alert; }
};

enum class AlertViewStyle { Default, SecureTextInput, PlainTextInput, LoginAndPasswordInput };

class AlertView : public Dialog {
public:
    // The cancel button, when given, comes first (index 0), then the other buttons in order.
    static std::shared_ptr<AlertView> create(std::string title, std::string message,
                                             std::weak_ptr<AlertViewDelegate> delegate = {},
                                             std::optional<std::string> cancelButtonTitle = std::nullopt,
                                             std::vector<std::string> otherButtonTitles = {});
    AlertView();
    const char* kind() const override { return "AlertView"; }

    const std::string& title() const { return title_->text(); }
    void setTitle(std::string title) { title_->setText(std::move(title)); }
    const std::string& message() const { return message_->text(); }
    void setMessage(std::string message) { message_->setText(std::move(message)); }
    AlertViewStyle alertViewStyle() const { return style_; }
    void setAlertViewStyle(AlertViewStyle style);
    // The text fields of the style: one (plain or secure), or login (0) and password (1); none otherwise.
    std::shared_ptr<TextField> textFieldAtIndex(int index) const;

    // Handlers for callers that are not delegates; they run after the delegate.
    using Handler = std::function<void(AlertView& alert, int index)>;
    void setClickedHandler(Handler handler) { Dialog::setClickedHandler(typed<AlertView>(std::move(handler))); }
    void setDismissedHandler(Handler handler) { Dialog::setDismissedHandler(typed<AlertView>(std::move(handler))); }

    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }

    std::string displayText() const override { return title(); }
    void describeProperties(Json& properties) const override;

protected:
    void clicked(int index) override;
    void willDismiss(int index) override;
    void didDismiss(int index) override;
    void willPresent() override;
    void didPresent() override;
    void arrange(const Rect& windowBounds) override;
    std::string heading() const override;

private:
    // Holds the title and the message.
    std::shared_ptr<ScrollView> texts_;
    std::shared_ptr<Label> title_;
    std::shared_ptr<Label> message_;
    std::vector<std::shared_ptr<TextField>> fields_;
    AlertViewStyle style_ = AlertViewStyle::Default;
    std::weak_ptr<AlertViewDelegate> delegate_;
};

} // namespace gui
