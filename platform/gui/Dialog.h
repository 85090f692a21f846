#pragma once
// gui::Dialog: what alerts and action sheets share. Dialogs are asynchronous: show() returns at once, and dialogs
// wait in one queue, the first shown first; the front one is on screen in the key window's dialog layer until a
// button is pressed or the program dismisses it. The next one comes on a later pass of the main queue.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/Button.h"
#include "gui/View.h"

namespace gui {

class Window;

class Dialog : public View {
public:
    static constexpr int noButton = -1;

    // Adds a button; returns its index (the first added is 0).
    int addButtonWithTitle(std::string title);
    int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
    std::string buttonTitleAtIndex(int index) const;
    std::shared_ptr<Button> buttonAtIndex(int index) const;
    // The index of the first button with this title, or noButton.
    int indexOfButtonTitled(std::string_view title) const;
    int cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int index) { cancelIndex_ = index; }

    // Queues the dialog; it shows when every dialog shown before it is gone.
    void show();
    // On screen now (the front of the queue).
    bool isVisible() const { return presented_ && !dismissing_; }
    bool isQueued() const { return queued_; }
    // Dismisses as if the button had been pressed, without the clicked call (will- and did-dismiss are called).
    void dismissWithClickedButtonIndex(int index, bool animated);
    // A user's press of a button: clicked, then dismissal.
    void userPressButton(int index);

    // Handlers for callers that are not delegates; they run after the delegate.
    using Handler = std::function<void(Dialog& dialog, int index)>;
    void setClickedHandler(Handler handler) { clickedHandler_ = std::move(handler); }
    void setDismissedHandler(Handler handler) { dismissedHandler_ = std::move(handler); }

protected:
    // A handler of a dialog kind's own type.
    template <class Kind> static Handler typed(std::function<void(Kind&, int)> handler) {
        return [handler = std::move(handler)](Dialog& dialog, int index) { handler(static_cast<Kind&>(dialog), index); };
    }

public:

    std::string summary() const override;
    bool summarizesSubviews() const override { return true; }
    void describeProperties(Json& properties) const override;

protected:
    Dialog();
    virtual void clicked(int index) = 0;
    virtual void willDismiss(int index) = 0;
    virtual void didDismiss(int index) = 0;
    virtual void willPresent() {}
    virtual void didPresent() {}
    // Lays the dialog out in a window of these bounds (its frame and its subviews).
    virtual void arrange(const Rect& windowBounds) = 0;
    // The texts the screen text shows before the buttons.
    virtual std::string heading() const = 0;

    std::vector<std::shared_ptr<Button>> buttons_;

private:
    friend class Application;
    void present(Window& window);

    Handler clickedHandler_;
    Handler dismissedHandler_;
    int cancelIndex_ = noButton;
    bool queued_ = false;
    bool presented_ = false;
    bool dismissing_ = false;
};

} // namespace gui
