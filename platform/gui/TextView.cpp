/*
 * Keeps a scrolling text's content size, keyboard inset and scroll position in step with its text,
 * font and frame. Typed keys go through replace, which asks the delegate, stores the text by
 * setText, scrolls to the end and then tells the delegate. Keyboard notices, layout passes and
 * window changes all lead to updateKeyboardInset, which makes room for the covered part. Keys
 * count only while the view holds the focus.
 */
#include "gui/TextView.h"

#include <algorithm>

#include "fnd/threads/NotificationCenter.h"
#include "gui/Application.h"
#include "gui/DescribeHelpers.h"
#include "gui/TextMetrics.h"
#include "gui/Utf8.h"
#include "gui/Window.h"

namespace gui {

TextView::TextView(const Rect& frame) : ScrollView(frame) {}

TextView::~TextView() {
    // The weak owner given at registration can no longer be locked during destruction, so the
    // observers are removed by address.
    if (observesKeyboard_) fnd::NotificationCenter::shared().removeObservers(static_cast<const View*>(this));
}

// Asks and tells the delegate nothing; replace does that around its own call.
void TextView::setText(std::string text) {
    text_ = std::move(text);
    updateContentSize();
}

void TextView::setFont(Font font) {
    font_ = std::move(font);
    updateContentSize();
}

void TextView::setEditable(bool editable) {
    editable_ = editable;
    // A view that turns read-only gives up the focus, which ends typing.
    if (!editable) resignFirstResponder();
}

void TextView::updateContentSize() {
    double inset = 8;
    // A view 320 wide wraps its text at 304. The lower bound of 0 keeps a view narrower than both
    // insets from passing a negative width.
    Size text = TextMetrics::shared().sizeOfText(text_, font_, std::max(0.0, bounds().width - 2 * inset));
    // The content is as wide as the view, whatever the text's own width, so only the height
    // follows the text. An empty text leaves just the two insets, 16, with the default metrics.
    setContentSize({bounds().width, text.height + 2 * inset});
}

void TextView::layoutSubviews() {
    // The width may have changed since the last measuring, and with it the line breaks.
    updateContentSize();
    updateKeyboardInset();
}

void TextView::didMoveToWindow() {
    ScrollView::didMoveToWindow();
    // The flag stays set when the view leaves its window, so coming back does not register a
    // second pair of observers.
    if (window() && !observesKeyboard_) {
        observesKeyboard_ = true;
        auto& center = fnd::NotificationCenter::shared();
        const std::weak_ptr<const void> owner = weak_from_this();
        for (const char* name : {Application::keyboardDidShowNotification, Application::keyboardDidHideNotification}) {
            center.addObserver(name, owner, [this](const fnd::Notification&) { updateKeyboardInset(); });
        }
    }
    // Needed on leaving too: without a window the covered height is 0, and the keyboard's share of
    // the inset is taken back.
    updateKeyboardInset();
}

void TextView::updateKeyboardInset() {
    double covered = 0;
    if (auto w = window(); w && w->isKeyboardVisible()) {
        const Rect keyboard = w->keyboardFrame();
        const Rect shown = frameInWindow();
        if (keyboard.intersects(shown))
            covered = std::min(shown.maxY(), keyboard.maxY()) - std::max(shown.y, keyboard.y);
    }
    // Layout calls this often; an unchanged overlap leaves inset and offset alone.
    if (covered == keyboardInset_) return;
    EdgeInsets insets = contentInset();
    // Adds only the difference, so a bottom inset set by the program survives. For a view from y
    // 100 to 500 and a keyboard from 400 to 650, 100 is added; when the keyboard hides, 0 - 100
    // takes it off again.
    insets.bottom += covered - keyboardInset_;
    keyboardInset_ = covered;
    setContentInset(insets);
    const Point offset = contentOffset();
    const Point reach = maximumContentOffset();
    // A smaller inset can leave the view scrolled past its new end; only then is it pulled back.
    if (offset.y > reach.y) setContentOffset({offset.x, reach.y});
}

void TextView::scrollEndIntoView() {
    setContentOffset({contentOffset().x, maximumContentOffset().y});
}

void TextView::replace(size_t location, size_t length, const std::string& replacement) {
    CodePointRange range = clampRange(text_, location, length);
    if (auto d = delegate(); d && !d->shouldChangeTextInRange(*this, range.location, range.length, replacement))
        return;
    // setText measures the new text, so the scroll that follows reaches the new end rather than
    // the old one.
    setText(replaceCodePoints(text_, range, replacement));
    // Edits are made at the end of the text: the person sees the line they type on, above the keyboard.
    scrollEndIntoView();
    // Looked up afresh, as the delegate may have been replaced or released since it was asked.
    if (auto d = delegate()) d->textViewDidChange(*this);
}

void TextView::insertText(const std::string& text) {
    if (editing_ && !text.empty()) replace(codePointCount(text_), 0, text);
}

void TextView::deleteBackward() {
    size_t count = codePointCount(text_);
    // Removes the last code point; on an empty text count - 1 would wrap around.
    if (editing_ && count > 0) replace(count - 1, 1, "");
}

void TextView::touchesEnded(const Touch& touch) {
    (void)touch;
    becomeFirstResponder();
}

bool TextView::shouldBecomeFirstResponder() {
    auto d = delegate();
    return !d || d->textViewShouldBeginEditing(*this);
}

void TextView::didBecomeFirstResponder() {
    // Set first, so the delegate may already insert text from its callback.
    editing_ = true;
    if (auto d = delegate()) d->textViewDidBeginEditing(*this);
}

void TextView::didResignFirstResponder() {
    editing_ = false;
    if (auto d = delegate()) d->textViewDidEndEditing(*this);
}

// An empty view gives an empty summary instead of an empty pair of brackets.
std::string TextView::summary() const { return text_.empty() ? std::string() : "[text " + inQuotes(text_) + "]"; }

std::vector<std::string> TextView::inputActions() const {
    // Starts from the scroll view's actions, which a read-only text keeps.
    auto actions = ScrollView::inputActions();
    if (editable_) {
        actions.emplace_back("type");
        actions.emplace_back("tap");
    }
    return actions;
}

void TextView::describeProperties(Json& properties) const {
    ScrollView::describeProperties(properties);
    properties["text"] = text_;
    properties["font"] = fontJson(font_);
    properties["textColor"] = textColor_.hex();
    properties["textAlignment"] = textAlignmentName(alignment_);
    properties["editable"] = editable_;
    properties["editing"] = editing_;
}

} // namespace gui
