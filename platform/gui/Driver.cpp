/*
 * Plays the user against the live view tree: it finds views by id or by what they show, and turns
 * requests into touches, typed keys or calls of a control's own user methods. A tap goes through
 * usable(), which lays out the window and checks that the view is on screen, tapPoint(), which
 * finds a point that reaches it, and touchAt(), which sends the touches; afterInput() then lets
 * the main queue work off what they caused. Requests that cannot be met throw DriverError.
 * perform() maps JSON commands onto these methods and turns exceptions into error replies.
 */
#include "gui/Driver.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "gui/ActionSheet.h"
#include "gui/AlertView.h"
#include "gui/Animation.h"
#include "gui/Application.h"
#include "gui/Description.h"
#include "gui/Device.h"
#include "gui/GestureRecognizer.h"
#include "gui/NavigationBar.h"
#include "gui/PickerView.h"
#include "gui/SearchBar.h"
#include "gui/SegmentedControl.h"
#include "gui/Slider.h"
#include "gui/Switch.h"
#include "gui/TabBar.h"
#include "gui/TableView.h"
#include "gui/TextInput.h"
#include "gui/TextMetrics.h"
#include "gui/Utf8.h"
#include "gui/WebView.h"
#include "gui/Window.h"

namespace gui {

namespace {

// Identifies a view in error messages: kind, id and, if there is one, its text in quotes, as in
// Button 12 "OK".
std::string name(const View& view) {
    std::string text = view.displayText();
    std::string line = std::string(view.kind()) + " " + std::to_string(view.viewId());
    if (!text.empty()) line += " \"" + text + "\"";
    return line;
}

// The whole text must be equal; a part of it is no match. A placeholder counts only while its
// field is empty, since typed text takes its place.
bool matches(const View& view, std::string_view text) {
    if (view.displayText() == text) return true;
    if (auto* field = dynamic_cast<const TextField*>(&view); field && field->text().empty() &&
                                                             field->placeholder() == text)
        return true;
    return view.accessibilityLabel() && *view.accessibilityLabel() == text;
}

Rect intersection(const Rect& a, const Rect& b) {
    double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    double right = std::min(a.maxX(), b.maxX()), bottom = std::min(a.maxY(), b.maxY());
    // Rectangles that merely touch have nothing in common: x from 0 to 10 and x from 10 to 15 give
    // x = 10 and right = 10, so the default rect is returned.
    if (right <= x || bottom <= y) return {};
    return {x, y, right - x, bottom - y};
}

} // namespace

std::shared_ptr<Window> Driver::window() const {
    // A window given to the driver wins over the key window. The throw spares the callers a null
    // check.
    auto window = window_ ? window_ : Application::shared().keyWindow();
    if (!window) throw DriverError("there is no window on screen");
    return window;
}

// ---- finding

std::shared_ptr<View> Driver::view(View::Id id) const {
    // Searches the whole tree with its own stack, hidden views included; a caller that needs the
    // view on screen goes through usable().
    std::vector<std::shared_ptr<View>> stack{window()};
    while (!stack.empty()) {
        auto v = stack.back();
        stack.pop_back();
        if (v->viewId() == id) return v;
        for (const auto& sub : v->subviews()) stack.push_back(sub);
    }
    throw DriverError("there is no view " + std::to_string(id) + " in the window");
}

std::vector<std::shared_ptr<View>> Driver::visibleViews() const {
    auto w = window();
    // Frames are compared below, so pending layout has to be done first.
    w->layoutIfNeeded();
    std::vector<std::shared_ptr<View>> found;
    Rect screen = w->bounds();
    std::function<void(const std::shared_ptr<View>&)> walk = [&](const std::shared_ptr<View>& v) {
        // Hiding or fading out a view takes its whole subtree off the screen, so the walk does not
        // go deeper.
        if (v->isHidden() || v->alpha() < 0.01) return;
        // A view outside the screen is left out, but its subviews are still visited, since they
        // may reach beyond its frame. Views without a size are kept.
        if (v->frameInWindow().intersects(screen) || v->frameInWindow().isEmpty()) found.push_back(v);
        for (const auto& sub : v->subviews()) walk(sub);
    };
    walk(w);
    return found;
}

std::vector<std::shared_ptr<View>> Driver::findAll(std::string_view text) const {
    std::vector<std::shared_ptr<View>> hits;
    for (const auto& v : visibleViews())
        if (matches(*v, text)) hits.push_back(v);
    // A view inside another match (a cell's label, a bar's title) is the same thing on screen.
    std::vector<std::shared_ptr<View>> outer;
    for (const auto& v : hits) {
        bool inner = std::any_of(hits.begin(), hits.end(),
                                 [&](const auto& other) { return other != v && v->isDescendantOf(*other); });
        if (!inner) outer.push_back(v);
    }
    return outer;
}

std::string Driver::describeMatches(std::string_view text, size_t count) {
    return count == 0 ? "nothing on screen shows \"" + std::string(text) + "\""
                      : std::to_string(count) + " views on screen show \"" + std::string(text) + "\"";
}

std::shared_ptr<View> Driver::find(std::string_view text) const {
    auto hits = findAll(text);
    // Exactly one match is required, so that a test cannot act on the wrong view. The error lists
    // each candidate with its id, which can then be used instead of the text.
    if (hits.size() != 1) {
        std::string message = describeMatches(text, hits.size());
        for (const auto& v : hits) message += "; " + name(*v);
        throw DriverError(message);
    }
    return hits.front();
}

std::shared_ptr<View> Driver::findByAccessibilityLabel(std::string_view label) const {
    // Returns the first match, with a parent coming before its subviews; unlike find(), it does
    // not refuse duplicates.
    for (const auto& v : visibleViews())
        if (v->accessibilityLabel() && *v->accessibilityLabel() == label) return v;
    throw DriverError("nothing on screen has the accessibility label \"" + std::string(label) + "\"");
}

// ---- input

std::shared_ptr<View> Driver::usable(View::Id id) const {
    auto v = view(id);
    // Laid out before the check, so that visibility is judged by current frames.
    v->window()->layoutIfNeeded();
    if (!v->isVisibleOnScreen()) throw DriverError(name(*v) + " is not on screen");
    return v;
}

// Works in window coordinates. The view's area is cut down by the bounds of each ancestor, and the
// center of what remains is the candidate: a view from y 600 to 700 in a window 667 high keeps 600
// to 667 and is tapped at y 633.5.
Point Driver::tapPoint(const View& target) const {
    auto w = window();
    Rect area = target.convertRect(target.bounds(), nullptr);
    for (auto a = target.superview(); a; a = a->superview()) area = intersection(area, a->convertRect(a->bounds(), nullptr));
    if (area.isEmpty()) throw DriverError(name(target) + " is out of sight");
    Point point = area.center();
    auto hit = w->hitTest(point);
    // A hit on a subview counts too, such as a label inside the target. Anything else means that
    // the touch would go elsewhere, and the two errors below tell an inert target from a covered
    // one.
    if (hit && (hit.get() == &target || hit->isDescendantOf(target))) return point;
    if (!target.acceptsTouches()) throw DriverError(name(target) + " does not take touches (disabled or inert)");
    throw DriverError(name(target) + " is covered by " + (hit ? name(*hit) : std::string("nothing that takes touches")));
}

void Driver::touchAt(Point point, int taps) {
    auto w = window();
    // At least one tap is sent, even for a count of zero or less.
    for (int i = 0; i < std::max(1, taps); ++i) {
        w->sendTouch(TouchPhase::Began, point);
        w->sendTouch(TouchPhase::Ended, point);
    }
}

void Driver::afterInput() {
    // The queue is not run from another thread, nor from inside one of its own blocks, where it
    // would be started a second time within itself.
    if (runsQueue_ && fnd::MainQueue::isMainThread() && !fnd::MainQueue::isRunningBlock())
        fnd::MainQueue::runUntilIdle();
}

void Driver::tap(View::Id id, int taps) {
    auto v = usable(id);
    touchAt(tapPoint(*v), taps);
    afterInput();
}

void Driver::tapAt(Point point, int taps) {
    // No view is looked up or checked here; the window decides what the point hits.
    touchAt(point, taps);
    afterInput();
}

void Driver::longPress(View::Id id, int moves) {
    auto v = usable(id);
    Point point = tapPoint(*v);
    // Half a second applies when neither the view nor an ancestor has a long press recognizer.
    // Otherwise the wait comes from one found on the way up, so a longer minimum is waited out.
    double duration = 0.5;
    for (auto a = v; a; a = a->superview())
        for (const auto& r : a->gestureRecognizers())
            if (auto* press = dynamic_cast<LongPressGestureRecognizer*>(r.get())) duration = press->minimumPressDuration();
    auto w = window();
    w->sendTouch(TouchPhase::Began, point);
    // Time must pass between the touch's beginning and its next phase for the press to count as
    // long.
    fnd::MainQueue::runFor(duration);
    // Each move goes one point further right: with three moves the finger passes x + 1, x + 2 and
    // x + 3, and is lifted at x + 3. With none it is lifted where it began.
    for (int i = 1; i <= moves; ++i) w->sendTouch(TouchPhase::Moved, {point.x + i, point.y});
    w->sendTouch(TouchPhase::Ended, {point.x + moves, point.y});
    afterInput();
}

void Driver::focus(View& target) {
    auto* input = dynamic_cast<TextInput*>(&target);
    if (!input) throw DriverError(name(target) + " does not take typed text");
    // The view that takes the keyboard may be another than the target, so both the tap and the
    // check go to inputView(). A field that already has the focus is not tapped again.
    View& field = input->inputView();
    if (!field.isFirstResponder()) touchAt(tapPoint(field), 1);
    if (!field.isFirstResponder()) throw DriverError(name(target) + " does not take the keyboard's focus");
}

void Driver::type(View::Id id, std::string_view text) {
    auto v = usable(id);
    focus(*v);
    // focus() has thrown if the view is no TextInput, so the cast cannot give null here; the other
    // typing methods rely on this too.
    auto* input = dynamic_cast<TextInput*>(v.get());
    // Text goes in key by key, as from a keyboard: "ab" and a line break become two insertText()
    // calls and one press of return.
    for (const auto& key : splitCodePoints(text)) {
        if (key == "\n") input->returnKeyPressed();
        else input->insertText(key);
    }
    afterInput();
}

void Driver::deleteBackward(View::Id id, int count) {
    auto v = usable(id);
    focus(*v);
    auto* input = dynamic_cast<TextInput*>(v.get());
    for (int i = 0; i < count; ++i) input->deleteBackward();
    afterInput();
}

void Driver::replaceText(View::Id id, std::string_view text) {
    auto v = usable(id);
    focus(*v);
    auto* input = dynamic_cast<TextInput*>(v.get());
    // Counted in code points, not bytes: "é" as one code point takes two bytes in UTF-8 but one
    // deletion. The count is taken once at the start, so the loop ends even if the field refuses a
    // deletion.
    for (size_t i = codePointCount(input->currentText()); i > 0; --i) input->deleteBackward();
    type(id, text);
}

void Driver::pressReturn(View::Id id) {
    auto v = usable(id);
    focus(*v);
    dynamic_cast<TextInput*>(v.get())->returnKeyPressed();
    afterInput();
}

void Driver::toggle(View::Id switchId) {
    // The result is not needed; the call is there to refuse an id that is not a Switch.
    view<Switch>(switchId);
    tap(switchId);
}

void Driver::setSwitch(View::Id switchId, bool on) {
    // A switch already in the wanted state gets no touch.
    if (view<Switch>(switchId)->isOn() != on) toggle(switchId);
}

void Driver::slide(View::Id sliderId, double value) {
    auto slider = view<Slider>(sliderId);
    usable(sliderId);
    // The drag starts on the thumb at its present value and ends where the thumb stands for the
    // new one, both turned into window coordinates. From x 100 to x 200 the finger moves to 150,
    // then to 200, and is lifted there.
    double midY = slider->bounds().midY();
    Point from = slider->convertPoint({slider->thumbPosition(slider->value()), midY}, nullptr);
    Point to = slider->convertPoint({slider->thumbPosition(value), midY}, nullptr);
    auto w = window();
    auto hit = w->hitTest(from);
    if (!hit || !(hit == slider || hit->isDescendantOf(*slider))) tapPoint(*slider); // says why
    w->sendTouch(TouchPhase::Began, from);
    w->sendTouch(TouchPhase::Moved, {(from.x + to.x) / 2, from.y});
    w->sendTouch(TouchPhase::Moved, to);
    w->sendTouch(TouchPhase::Ended, to);
    afterInput();
}

void Driver::selectSegment(View::Id id, int index) {
    auto control = view<SegmentedControl>(id);
    usable(id);
    // Index and enabled state are checked before any touch is sent, so a refused request changes
    // no selection.
    if (index < 0 || index >= control->numberOfSegments())
        throw DriverError(name(*control) + " has no segment " + std::to_string(index));
    if (!control->isEnabledForSegment(index))
        throw DriverError(name(*control) + ": segment " + std::to_string(index) + " is disabled");
    // Called for its checks alone: the touch goes to the middle of the wanted segment, not to the
    // middle of the control.
    tapPoint(*control);
    touchAt(control->convertPoint(control->segmentFrame(index).center(), nullptr), 1);
    afterInput();
}

void Driver::spinPicker(View::Id id, int row, int component) {
    auto picker = view<PickerView>(id);
    usable(id);
    // The picker is turned by its own method below, not by touches, so this check is what refuses
    // a picker that is covered or out of sight.
    tapPoint(*picker);
    // The component is checked first, because the number of rows is asked for that component.
    if (component < 0 || component >= picker->numberOfComponents() || row < 0 ||
        row >= picker->numberOfRowsInComponent(component))
        throw DriverError(name(*picker) + " has no row " + std::to_string(row) + " in wheel " +
                          std::to_string(component));
    picker->userSelectRow(row, component);
    afterInput();
}

namespace {
std::shared_ptr<TableViewCell> cellInSight(TableView& table, IndexPath path) {
    if (!table.isValid(path)) throw DriverError("the table has no row " + path.text());
    // The order matters: the table is scrolled without animation, then laid out at the new offset,
    // and only then asked for the cell, which it may not have for a row out of sight.
    table.scrollToRowAtIndexPath(path, ScrollPosition::None, false);
    table.layoutIfNeeded();
    auto cell = table.cellForRowAtIndexPath(path);
    if (!cell) throw DriverError("row " + path.text() + " cannot be brought into sight");
    return cell;
}
} // namespace

void Driver::tapRow(View::Id tableId, IndexPath path) {
    auto table = view<TableView>(tableId);
    usable(tableId);
    tap(cellInSight(*table, path)->viewId());
}

void Driver::tapAccessory(View::Id tableId, IndexPath path) {
    auto table = view<TableView>(tableId);
    usable(tableId);
    auto cell = cellInSight(*table, path);
    // Tries the cell's own accessory view first, then a detail disclosure button among its
    // subviews, and last a point near the right edge.
    if (auto accessory = cell->accessoryView()) return tap(accessory->viewId());
    for (const auto& sub : cell->subviews())
        if (auto button = std::dynamic_pointer_cast<Button>(sub); button && button->buttonType() == ButtonType::DetailDisclosure)
            return tap(button->viewId());
    // A disclosure mark or a check mark is part of the row.
    Rect b = cell->bounds();
    // In a cell 320 points wide this is x = 304, at half the height.
    Point point = cell->convertPoint({b.maxX() - 16, b.midY()}, nullptr);
    tapPoint(*cell);
    touchAt(point, 1);
    afterInput();
}

void Driver::swipeRow(View::Id tableId, IndexPath path) { actOnRow(tableId, path, &TableView::userSwipeRow); }

void Driver::deleteRow(View::Id tableId, IndexPath path) { actOnRow(tableId, path, &TableView::userDeleteRow); }

void Driver::actOnRow(View::Id tableId, IndexPath path, void (TableView::*action)(IndexPath)) {
    auto table = view<TableView>(tableId);
    usable(tableId);
    // The action below is called on the table directly, so the row is first brought into sight and
    // checked to be reachable by a touch.
    tapPoint(*cellInSight(*table, path));
    ((*table).*action)(path);
    afterInput();
}

void Driver::scroll(View::Id id, Point offset) {
    auto scrollView = view<ScrollView>(id);
    usable(id);
    // The offset is handed to the scroll view's own user method; no touches are sent.
    scrollView->userScroll(offset);
    afterInput();
}

void Driver::cancelSearch(View::Id searchBarId) {
    auto bar = view<SearchBar>(searchBarId);
    if (!bar->showsCancelButton()) throw DriverError(name(*bar) + " shows no Cancel button");
    // Goes through tap(), so a button that is covered or off screen is refused like any other
    // view.
    tap(bar->cancelButton()->viewId());
}

void Driver::followLink(View::Id webViewId, const std::string& url) {
    auto webView = view<WebView>(webViewId);
    usable(webViewId);
    webView->userFollowLink(url);
    afterInput();
}

// ---- navigation

void Driver::tapBack() {
    auto bars = all<NavigationBar>();
    // Bars are tried from the last found to the first, and one without a back button is passed
    // over.
    for (auto it = bars.rbegin(); it != bars.rend(); ++it)
        if (auto back = (*it)->backButton()) return tap(back->viewId());
    throw DriverError("there is no back button on screen");
}

void Driver::swipeBack() {
    auto bars = all<NavigationBar>();
    for (auto it = bars.rbegin(); it != bars.rend(); ++it) {
        auto container = (*it)->superview();
        // The edge recognizer is looked for on the view that holds the bar, not on the bar itself.
        // A bar without a superview gives an empty list.
        for (const auto& r : container ? container->gestureRecognizers() : decltype(container->gestureRecognizers()){}) {
            if (auto swipe = std::dynamic_pointer_cast<ScreenEdgePanGestureRecognizer>(r)) {
                swipe->performSwipe();
                return afterInput();
            }
        }
    }
    throw DriverError("there is nothing to swipe back on screen");
}

void Driver::selectTab(int index) {
    auto bars = all<TabBar>();
    if (bars.empty()) throw DriverError("there is no tab bar on screen");
    // With several tab bars on screen, the last one found is used.
    const auto& items = bars.back()->items();
    if (index < 0 || index >= static_cast<int>(items.size()))
        throw DriverError("the tab bar has no tab " + std::to_string(index));
    tap(items[size_t(index)]->viewId());
}

void Driver::dismissPopover() {
    auto w = window();
    w->layoutIfNeeded();
    Rect b = w->bounds();
    // Tries points near the four corners until one hits the layer around the popover. In a window
    // of 375 x 667 they are (4, 663), (371, 663), (4, 24) and (371, 24); a corner where something
    // else is hit is skipped.
    for (Point p : {Point{4, b.height - 4}, Point{b.width - 4, b.height - 4}, Point{4, 24}, Point{b.width - 4, 24}}) {
        auto hit = w->hitTest(p);
        if (hit && std::string_view(hit->kind()) == "PopoverLayer") {
            touchAt(p, 1);
            return afterInput();
        }
    }
    throw DriverError("there is no popover to dismiss on screen");
}

// ---- dialogs

std::shared_ptr<Dialog> Driver::frontDialog() const {
    auto front = Application::shared().frontDialog();
    // The front of the queue may be on its way out, with its last calls still waiting on the main
    // queue; such a dialog no longer counts as on screen.
    return front && front->isVisible() ? front : nullptr;
}

std::shared_ptr<AlertView> Driver::frontAlert() const { return std::dynamic_pointer_cast<AlertView>(frontDialog()); }

std::shared_ptr<ActionSheet> Driver::frontSheet() const {
    return std::dynamic_pointer_cast<ActionSheet>(frontDialog());
}

void Driver::pressDialogButton(const std::shared_ptr<Dialog>& dialog, int index) {
    auto button = dialog->buttonAtIndex(index);
    if (!button) throw DriverError(name(*dialog) + " has no button " + std::to_string(index));
    // A real tap on the button, so the press runs through the button's target to userPressButton()
    // and fails if the button cannot be reached.
    tap(button->viewId());
}

void Driver::pressDialogButton(const std::shared_ptr<Dialog>& dialog, std::string_view title) {
    // If several buttons share the title, the first is pressed.
    int index = dialog->indexOfButtonTitled(title);
    if (index == Dialog::noButton) throw DriverError(dialog->summary() + " has no button \"" + std::string(title) + "\"");
    pressDialogButton(dialog, index);
}

std::shared_ptr<Dialog> Driver::front(bool alert) const {
    std::shared_ptr<Dialog> dialog = alert ? std::static_pointer_cast<Dialog>(frontAlert()) : frontSheet();
    if (!dialog) throw DriverError(alert ? "there is no alert on screen" : "there is no action sheet on screen");
    return dialog;
}

void Driver::pressAlertButton(int index) { pressDialogButton(front(true), index); }

void Driver::pressAlertButton(std::string_view title) { pressDialogButton(front(true), title); }

void Driver::pressSheetButton(int index) { pressDialogButton(front(false), index); }

void Driver::pressSheetButton(std::string_view title) { pressDialogButton(front(false), title); }

// ---- time and description

void Driver::runUntilIdle() { fnd::MainQueue::runUntilIdle(); }

void Driver::advance(double seconds) { fnd::MainQueue::runFor(seconds); }

bool Driver::settle(double maxSeconds) {
    constexpr double step = 0.05;
    fnd::MainQueue::runUntilIdle();
    // Runs the queue in steps until no animation is left. With maxSeconds 0.1 it takes two steps
    // of 0.05 and returns false if something still runs at the third check, so an endless
    // animation cannot hang the caller.
    for (double waited = 0; Animation::runningCount() > 0; waited += step) {
        if (waited >= maxSeconds) return false;
        fnd::MainQueue::runFor(step);
    }
    return true;
}

// Covers the driver's own window only, while screenJson() describes the whole application.
std::string Driver::screenText() const { return gui::screenText(*window()); }

Json Driver::screenJson() const { return describeApplication(); }

// ---- commands

Json Driver::perform(const Json& command) {
    // A missing field or one of the wrong type throws from the JSON library and ends in the same
    // error reply as a DriverError.
    try {
        std::string action = command.value("action", "");
        // These two read the command only when called, so an action such as "back" needs neither
        // an id nor a row. A missing section means 0.
        auto id = [&] { return command.at("id").get<View::Id>(); };
        auto path = [&] { return IndexPath{command.value("section", 0), command.at("row").get<int>()}; };
        if (action == "tap") tap(id(), command.value("taps", 1));
        else if (action == "tapAt") tapAt({command.at("x").get<double>(), command.at("y").get<double>()}, command.value("taps", 1));
        else if (action == "longPress") longPress(id(), command.value("moves", 1));
        else if (action == "type") type(id(), command.at("text").get<std::string>());
        else if (action == "replaceText") replaceText(id(), command.at("text").get<std::string>());
        else if (action == "deleteBackward") deleteBackward(id(), command.value("count", 1));
        else if (action == "return") pressReturn(id());
        else if (action == "toggle") toggle(id());
        else if (action == "setSwitch") setSwitch(id(), command.at("on").get<bool>());
        else if (action == "slide") slide(id(), command.at("value").get<double>());
        else if (action == "selectSegment") selectSegment(id(), command.at("index").get<int>());
        else if (action == "spin") spinPicker(id(), command.at("row").get<int>(), command.value("component", 0));
        else if (action == "tapRow") tapRow(id(), path());
        else if (action == "tapAccessory") tapAccessory(id(), path());
        else if (action == "deleteRow") deleteRow(id(), path());
        else if (action == "swipeRow") swipeRow(id(), path());
        else if (action == "scroll") scroll(id(), {command.value("x", 0.0), command.value("y", 0.0)});
        else if (action == "cancel") cancelSearch(id());
        else if (action == "followLink") followLink(id(), command.at("url").get<std::string>());
        else if (action == "back") tapBack();
        else if (action == "swipeBack") swipeBack();
        else if (action == "selectTab") selectTab(command.at("index").get<int>());
        else if (action == "dismissPopover") dismissPopover();
        else if (action == "pressAlertButton" || action == "pressSheetButton") {
            // Both action names press the front dialog, whichever kind it is. A title takes
            // precedence over an index.
            auto dialog = frontDialog();
            if (!dialog) throw DriverError("there is no dialog on screen");
            if (command.contains("title")) pressDialogButton(dialog, command.at("title").get<std::string>());
            else pressDialogButton(dialog, command.at("index").get<int>());
        } else if (action == "touch") {
            static const std::map<std::string, TouchPhase> phases{{"began", TouchPhase::Began},
                                                                  {"moved", TouchPhase::Moved},
                                                                  {"ended", TouchPhase::Ended},
                                                                  {"cancelled", TouchPhase::Cancelled}};
            auto phase = phases.find(command.at("phase").get<std::string>());
            if (phase == phases.end()) throw DriverError("unknown touch phase");
            // Sends a single phase, so a caller can build a gesture from several commands; the
            // queue may run between them.
            window()->sendTouch(phase->second, {command.at("x").get<double>(), command.at("y").get<double>()});
            afterInput();
        } else if (action == "describe") {
            return Json{{"ok", true}, {"screen", screenJson()}};
        } else if (action == "text") {
            return Json{{"ok", true}, {"text", screenText()}};
        } else {
            throw DriverError("unknown action \"" + action + "\"");
        }
        return Json{{"ok", true}};
    } catch (const std::exception& error) {
        return Json{{"ok", false}, {"error", error.what()}};
    }
}

// Resets state that is shared by the whole process, so that one test does not start with what
// another left behind. Passing null takes out a content loader or text metrics that a test
// installed.
void resetForTesting() {
    fnd::Clock::useVirtualClock();
    fnd::MainQueue::reset();
    Animation::resetForTesting();
    Application::shared().resetForTesting();
    Device::current().reset();
    WebView::setContentLoader(nullptr);
    TextMetrics::setShared(nullptr);
}

} // namespace gui
