/*
 * Runs typed keys, taps and focus changes of a one-line field through its delegate and then its
 * control actions. Typing and deleting both go through replace, which asks the delegate, changes
 * the text and sends editing-changed. Keys do nothing until didBecomeFirstResponder has set
 * editing_, and didResignFirstResponder stops them again. The describing methods show the text
 * through displayText, so a secure entry appears masked.
 */
#include "gui/TextField.h"

#include "gui/DescribeHelpers.h"
#include "gui/Utf8.h"

namespace gui {

TextField::TextField(const Rect& frame) : Control(frame) {}

bool TextField::replace(size_t location, size_t length, const std::string& replacement) {
    // Clamped before the delegate is asked, so it judges the range that is really going to be
    // replaced.
    CodePointRange range = clampRange(text_, location, length);
    if (auto d = delegate(); d && !d->shouldChangeCharactersInRange(*this, range.location, range.length, replacement))
        return false;
    replaceCodePointsIn(text_, range, replacement);
    sendActions(ControlEventEditingChanged);
    return true;
}

void TextField::insertText(const std::string& text) {
    if (!editing_ || text.empty()) return;
    // Typed text goes at the end: with "abc" in the field this replaces 0 code points at location
    // 3.
    replace(codePointCount(text_), 0, text);
}

void TextField::deleteBackward() {
    if (!editing_) return;
    size_t count = codePointCount(text_);
    // Counts code points, so a character of several bytes goes whole. The check also keeps count -
    // 1 from wrapping around on an empty text.
    if (count > 0) replace(count - 1, 1, "");
}

void TextField::returnKeyPressed() {
    if (!editing_) return;
    // The delegate or an action may release the last owner of the field; this reference keeps it
    // alive until the method ends.
    auto keep = shared_from_this();
    auto d = delegate();
    if (d && !d->textFieldShouldReturn(*this)) return;
    // Read before the actions run, since they may change what is registered. Without an action for
    // this event, Return leaves the focus where it is.
    bool resigns = hasActions(ControlEventEditingDidEndOnExit);
    sendActions(ControlEventEditingDidEndOnExit);
    if (resigns) resignFirstResponder();
}

// Works whether or not the field is editing, and sends editing-changed even if the text was
// already empty.
void TextField::clearText() {
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return;
    text_.clear();
    sendActions(ControlEventEditingChanged);
}

void TextField::touchUpInside(const Touch& touch) {
    (void)touch;
    becomeFirstResponder();
}

bool TextField::shouldBecomeFirstResponder() {
    auto d = delegate();
    return !d || d->textFieldShouldBeginEditing(*this);
}

bool TextField::shouldResignFirstResponder() {
    auto d = delegate();
    return !d || d->textFieldShouldEndEditing(*this);
}

void TextField::didBecomeFirstResponder() {
    // Set before the callbacks, so isEditing() is already true inside them.
    editing_ = true;
    // Happens without textFieldShouldClear and without an editing-changed action.
    if (clearsOnBeginEditing_) text_.clear();
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    sendActions(ControlEventEditingDidBegin);
}

void TextField::didResignFirstResponder() {
    editing_ = false;
    auto keep = shared_from_this();
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    sendActions(ControlEventEditingDidEnd);
}

std::string TextField::summary() const {
    std::string line = "[field ";
    if (!text_.empty()) line += inQuotes(displayText());
    else line += "placeholder " + inQuotes(placeholder_);
    line += "]";
    if (editing_) line += " (editing)";
    return withEnabledState(line);
}

std::vector<std::string> TextField::inputActions() const { return actionsWhileEnabled({"tap", "type", "return"}); }

void TextField::describeProperties(Json& properties) const {
    Control::describeProperties(properties);
    properties["text"] = displayText(); // a secure entry is never described in the clear
    properties["placeholder"] = placeholder_;
    properties["secure"] = traits_.secureTextEntry;
    properties["keyboardType"] = keyboardTypeName(traits_.keyboardType);
    properties["returnKeyType"] = returnKeyTypeName(traits_.returnKeyType);
    properties["editing"] = editing_;
    properties["font"] = fontJson(font_);
    properties["adjustsFontSizeToFitWidth"] = adjustsFontSize_;
    properties["textColor"] = textColor_.hex();
    properties["textAlignment"] = textAlignmentName(alignment_);
    // Indexed by the value of TextBorderStyle, so both must keep the same order: RoundedRect is 3
    // and gives "roundedRect".
    static constexpr const char* borders[] = {"none", "line", "bezel", "roundedRect"};
    properties["borderStyle"] = borders[static_cast<int>(borderStyle_)];
}

} // namespace gui
