#pragma once
// What is on screen, described for the browser display and for tests: the whole application as JSON (screen,
// status bar, windows with their view trees, the dialogs waiting) and the visible screen as text, one line per
// thing a user sees, indented by nesting, so that a screen test reads like a user's session.
//
// The JSON of a view: {"id", "kind", "class", "frame" {x, y, width, height} in the superview's coordinates,
// "bounds", "hidden", "alpha", "backgroundColor" ("#rrggbbaa" or null), "cornerRadius", "borderWidth",
// "borderColor", "clipsToBounds", "transform" {scaleX, scaleY}, "userInteractionEnabled", "tag",
// "accessibilityLabel", "actions" (the inputs the view takes, by the driver's action names), "properties" (the
// kind's own), "children"}. Secure text is never described in the clear.
#include <string>

#include "gui/View.h"

namespace gui {

// Runs the layout pass of every window (what the run loop does before the screen is drawn).
void layoutAllWindows();

// {"screen": {width, height, scale, idiom, orientation}, "application": {...}, "statusBar": {...},
//  "keyWindow": id, "windows": [view trees], "dialogs": {"front": id, "waiting": count}}
Json describeApplication();
std::string describeApplicationJson(int indent = -1);

// The key window's visible content as text.
std::string screenText();
// A view's visible content as text.
std::string screenText(const View& root);

} // namespace gui
