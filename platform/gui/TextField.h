/*
 * Declares a one-line text field that is both a control, with enabled state and actions, and a
 * TextInput that receives keys. Keys arrive through the TextInput overrides and reach the text by
 * way of the private replace, while setText writes it directly. The responder overrides pass focus
 * questions to the delegate and keep the editing flag that the key methods check. The delegate is
 * held weakly, and a field without one allows everything.
 */
#pragma once
// gui::TextField: one line of editable text (plain or secure) with a placeholder, a keyboard and a delegate that
// is asked before editing begins and ends, before each change and when Return is pressed.
#include <memory>
#include <optional>
#include <string>

#include "gui/Control.h"
#include "gui/Font.h"
#include "gui/Label.h"
#include "gui/TextInput.h"

namespace gui {

// Declared ahead because the delegate's methods take a TextField by reference.
class TextField;

// The defaults agree to every question and ignore every notice, so a delegate overrides just the
// methods it cares about.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField& field) { (void)field; return true; }
    virtual void textFieldDidBeginEditing(TextField& field) { (void)field; }
    virtual bool textFieldShouldEndEditing(TextField& field) { (void)field; return true; }
    virtual void textFieldDidEndEditing(TextField& field) { (void)field; }
    // A change of `length` code points at `location` to `replacement`; false refuses it.
    virtual bool shouldChangeCharactersInRange(TextField& field, size_t location, size_t length,
                                               const std::string& replacement) {
        (void)field, (void)location, (void)length, (void)replacement;
        return true;
    }
    virtual bool textFieldShouldReturn(TextField& field) { (void)field; return true; }
    virtual bool textFieldShouldClear(TextField& field) { (void)field; return true; }
};

// The names in TextField::describeProperties are looked up by these values; add or move a style in
// both places.
enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };

class TextField : public Control, public TextInput {
public:
    explicit TextField(const Rect& frame = {});
    const char* kind() const override { return "TextField"; }

    // The real text, even for a secure entry; displayText() gives the masked form.
    const std::string& text() const { return text_; }
    // Sets the text as the program does (no delegate question, no editing-changed).
    void setText(std::string text) { text_ = std::move(text); }
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
    const Font& font() const { return font_; }
    void setFont(Font font) { font_ = std::move(font); }
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
    TextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(TextBorderStyle style) { borderStyle_ = style; }
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode mode) { clearButtonMode_ = mode; }
    bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
    // When set, gaining the focus empties the text before the delegate hears that editing began.
    void setClearsOnBeginEditing(bool clears) { clearsOnBeginEditing_ = clears; }
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool adjusts) { adjustsFontSize_ = adjusts; }

    // Gives direct write access to the traits; the setters below change single members of the same
    // struct.
    TextInputTraits& traits() { return traits_; }
    bool isSecureTextEntry() const { return traits_.secureTextEntry; }
    // Changes only how the text is shown. The stored text stays as it is, so switching back
    // reveals it again.
    void setSecureTextEntry(bool secure) { traits_.secureTextEntry = secure; }
    void setKeyboardType(KeyboardType type) { traits_.keyboardType = type; }
    void setReturnKeyType(ReturnKeyType type) { traits_.returnKeyType = type; }
    void setAutocapitalizationType(AutocapitalizationType type) { traits_.autocapitalizationType = type; }
    void setAutocorrectionType(AutocorrectionType type) { traits_.autocorrectionType = type; }
    // A view shown above the keyboard while this field edits (a Done key for a number pad).
    std::shared_ptr<View> inputAccessoryView() const { return inputAccessoryView_; }
    // The field shares ownership of this view, unlike its delegate.
    void setInputAccessoryView(std::shared_ptr<View> view) { inputAccessoryView_ = std::move(view); }

    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    // The caller must keep the delegate alive. Once it is gone, delegate() returns null and the
    // field acts as if none had been set.
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
    bool isEditing() const { return editing_; }
    // The clear button: asks the delegate, then empties the text.
    void clearText();

    // TextInput
    View& inputView() override { return *this; }
    const TextInputTraits& textInputTraits() const override { return traits_; }
    // Returns a copy of the unmasked text, for a secure entry too.
    std::string currentText() const override { return text_; }
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    void returnKeyPressed() override;

    // Ties focus to the enabled state: a disabled field reports that it cannot take it.
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    std::string displayText() const override { return maskedText(text_, traits_.secureTextEntry); }
    std::string summary() const override;
    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

protected:
    void touchUpInside(const Touch& touch) override;
    bool shouldBecomeFirstResponder() override;
    bool shouldResignFirstResponder() override;
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

private:
    // The common path of typing and deleting. Location and length count code points, and the
    // result is false when the delegate refuses, in which case neither the text changes nor an
    // action is sent.
    bool replace(size_t location, size_t length, const std::string& replacement);

    // Held as UTF-8, so its size() is in bytes while edit positions are in code points: "é" as one
    // code point takes two bytes but counts as 1.
    std::string text_;
    std::string placeholder_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Natural;
    TextBorderStyle borderStyle_ = TextBorderStyle::None;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::Never;
    bool clearsOnBeginEditing_ = false;
    bool adjustsFontSize_ = false;
    TextInputTraits traits_;
    std::shared_ptr<View> inputAccessoryView_;
    std::weak_ptr<TextFieldDelegate> delegate_;
    // Written only by didBecomeFirstResponder and didResignFirstResponder; insertText,
    // deleteBackward and returnKeyPressed return early while it is false.
    bool editing_ = false;
};

} // namespace gui
