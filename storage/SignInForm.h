#pragma once
// What the server screens (FTP, ownCloud) share: the form that slides in over the list of saved servers and out
// again, each over a second, and the lift of the screen that keeps the field being edited above the keyboard.
// Main thread.
#include <functional>
#include <memory>

namespace gui {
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

} // namespace tessaly::sign_in_form
