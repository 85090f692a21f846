#pragma once
// gui::Driver: input and inspection by view id, for tests and for the browser display. Every input goes the way a
// user's would: a tap is a touch at the view's centre through hit-testing and gesture recognisers, so a covered,
// hidden or disabled view cannot be tapped (DriverError says why); typing focuses the field first and presses one
// key per character. perform() takes the same inputs as JSON commands.
//
// All calls on the main thread. After an input the driver runs the main queue until idle (not while it is called
// from inside a queued block or event, as the display's are); time moves only through advance() and settle().
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gui/IndexPath.h"
#include "gui/View.h"

namespace gui {

class ActionSheet;
class AlertView;
class Dialog;
class TableView;
class Window;

class DriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Driver {
public:
    // Acts on the key window at the time of each call, or on the given window.
    Driver() = default;
    explicit Driver(std::shared_ptr<Window> window) : window_(std::move(window)) {}
    std::shared_ptr<Window> window() const;
    // Whether an input runs the main queue until idle afterwards (on by default).
    void setRunsQueueAfterInput(bool runs) { runsQueue_ = runs; }

    // ---- finding
    // A view of the window by id; throws when there is none.
    std::shared_ptr<View> view(View::Id id) const;
    template <class T> std::shared_ptr<T> view(View::Id id) const {
        auto found = std::dynamic_pointer_cast<T>(view(id));
        if (!found) throw DriverError("view " + std::to_string(id) + " is not of the kind asked for");
        return found;
    }
    // Views on screen whose text (label text, title, field text or placeholder) or accessibility label is `text`.
    std::vector<std::shared_ptr<View>> findAll(std::string_view text) const;
    // The one view on screen with that text (of a kind, when given); throws when none or several.
    std::shared_ptr<View> find(std::string_view text) const;
    template <class T> std::shared_ptr<T> find(std::string_view text) const {
        std::vector<std::shared_ptr<T>> matches;
        for (const auto& v : findAll(text))
            if (auto typed = std::dynamic_pointer_cast<T>(v)) matches.push_back(typed);
        if (matches.size() != 1) throw DriverError(describeMatches(text, matches.size()));
        return matches.front();
    }
    std::shared_ptr<View> findByAccessibilityLabel(std::string_view label) const;
    // Every view on screen of a kind, front-most last.
    template <class T> std::vector<std::shared_ptr<T>> all() const {
        std::vector<std::shared_ptr<T>> found;
        for (const auto& v : visibleViews())
            if (auto typed = std::dynamic_pointer_cast<T>(v)) found.push_back(typed);
        return found;
    }
    bool isShowing(std::string_view text) const { return !findAll(text).empty(); }

    // ---- input by view id
    void tap(View::Id id, int taps = 1);
    void tapAt(Point windowPoint, int taps = 1);
    // A press held long enough for the view's long-press recogniser (the clock is advanced), moved, released.
    void longPress(View::Id id, int moves = 1);
    void type(View::Id id, std::string_view text);
    void replaceText(View::Id id, std::string_view text);
    void deleteBackward(View::Id id, int count = 1);
    void pressReturn(View::Id id);
    void toggle(View::Id switchId);
    void setSwitch(View::Id switchId, bool on);
    void slide(View::Id sliderId, double value);
    void selectSegment(View::Id segmentedControlId, int index);
    void spinPicker(View::Id pickerId, int row, int component = 0);
    // A row is scrolled into sight first, as a user would.
    void tapRow(View::Id tableId, IndexPath path);
    void tapAccessory(View::Id tableId, IndexPath path);
    void deleteRow(View::Id tableId, IndexPath path);
    // A left swipe over the row (shows its Delete button when the row can be deleted).
    void swipeRow(View::Id tableId, IndexPath path);
    void scroll(View::Id scrollViewId, Point offset);
    void cancelSearch(View::Id searchBarId);
    void followLink(View::Id webViewId, const std::string& url);

    // ---- navigation
    void tapBack();
    void swipeBack();
    void selectTab(int index);
    void dismissPopover();

    // ---- dialogs
    std::shared_ptr<Dialog> frontDialog() const;
    std::shared_ptr<AlertView> frontAlert() const;
    std::shared_ptr<ActionSheet> frontSheet() const;
    void pressAlertButton(int index);
    void pressAlertButton(std::string_view title);
    void pressSheetButton(int index);
    void pressSheetButton(std::string_view title);

    // ---- time
    void runUntilIdle();
    // Moves the clock forward, running what falls due.
    void advance(double seconds);
    // Advances the clock until no animation or transition is under way; false when that takes over maxSeconds.
    bool settle(double maxSeconds = 10);

    // ---- description
    std::string screenText() const;
    Json screenJson() const;

    // A command as the display sends it: {"action": "tap", "id": 12}, {"action": "type", "id": 5, "text": "abc"},
    // {"action": "tapRow", "id": 7, "section": 0, "row": 3}, {"action": "pressAlertButton", "index": 1}, ...
    // Answers {"ok": true} or {"ok": false, "error": "..."}; "describe" and "text" answer the screen.
    Json perform(const Json& command);

private:
    std::vector<std::shared_ptr<View>> visibleViews() const;
    std::shared_ptr<View> usable(View::Id id) const;
    Point tapPoint(const View& view) const;
    void touchAt(Point point, int taps);
    void focus(View& view);
    void pressDialogButton(const std::shared_ptr<Dialog>& dialog, int index);
    void pressDialogButton(const std::shared_ptr<Dialog>& dialog, std::string_view title);
    std::shared_ptr<Dialog> front(bool alert) const;
    void afterInput();
    // A user's row action on the row at `path` of the table, brought into sight first.
    void actOnRow(View::Id tableId, IndexPath path, void (TableView::*action)(IndexPath));
    static std::string describeMatches(std::string_view text, size_t count);

    std::shared_ptr<Window> window_;
    bool runsQueue_ = true;
};

// A fresh interface for a test: the virtual clock, an empty main queue, a new application and device.
void resetForTesting();

} // namespace gui
