#pragma once
// What the server screens (FTP, ownCloud) share: the form that slides in over the list of saved servers and out
// again, each over a second, the lift of the screen that keeps the field being edited above the keyboard, and the
// connection attempt that the person may stop from its waiting overlay. Main thread, but for ConnectAttempt.
#include <functional>
#include <memory>
#include <mutex>

namespace gui {
class Button;
class View;
} // namespace gui

namespace tessaly::sign_in_form {

// Fades the form in while the list moves to just below it, shrinking by as much and dimmed; afterwards the form
// takes touches and the list does not.
void showForm(const std::shared_ptr<gui::View>& form, const std::shared_ptr<gui::View>& list);
// The reverse: the form fades out, the list moves back up to `top`, growing by as much, at full strength.
void showList(const std::shared_ptr<gui::View>& form, const std::shared_ptr<gui::View>& list, double top);

// How far `view`, now lifted by `current`, stands lifted while `field` (inside it) is edited: just as far as keeps the
// field clear of the keyboard (216 points high upright, 162 on its side), and never so far that the field goes under
// the status bar; 0 when it stands clear already. In whole points.
double keyboardLift(const gui::View& field, const gui::View& view, double current = 0);
// Moves the view up by `distance` (down for a negative one) in the keyboard's 0.3 s.
void liftView(const std::shared_ptr<gui::View>& view, double distance);

// A connection attempt that the person may cancel. Its work on a background queue asks canceled() between its steps
// and stores the server only through finish(): a cancel and the attempt's end exclude each other, so that a
// cancelled attempt stores nothing and changes no storage, and one that has stored its server is not cancelled.
class ConnectAttempt {
public:
    // Any thread. False when the attempt has stored its server already: its own end is on its way.
    bool cancel();
    bool canceled() const;
    // Runs `store` unless the attempt was cancelled; false when it was.
    bool finish(const std::function<void()>& store);

private:
    mutable std::mutex lock_;
    bool canceled_ = false;
    bool finished_ = false;
};

// Puts a Cancel button under the box of the waiting overlay just asked for over the screen
// (showActivityIndicatorViewWithMessage); a tap on it runs `cancel`. The overlay itself still takes every other tap.
// Answers the button, which the screen takes away when the attempt ends.
std::shared_ptr<gui::Button> addCancelToOverlay(std::function<void()> cancel);

} // namespace tessaly::sign_in_form
