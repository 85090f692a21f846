#pragma once
// gui::TextView: several lines of text, scrollable, editable unless told otherwise. While the keyboard is up, the
// part of the view it covers is added to the bottom content inset, so that every line can still be scrolled into
// the part that shows; typing keeps the end of the text, where it goes, in that part.
#include <memory>
#include <string>

#include "gui/Font.h"
#include "gui/Label.h"
#include "gui/ScrollView.h"
#include "gui/TextInput.h"

namespace gui {

class TextView;

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(TextView& view) { (void)view; return true; }
    virtual void textViewDidBeginEditing(TextView& view) { (void)view; }
    virtual void textViewDidEndEditing(TextView& view) { (void)view; }
    virtual bool shouldChangeTextInRange(TextView& view, size_t location, size_t length, const std::string& text) {
        (void)view, (void)location, (void)length, (void)text;
        return true;
    }
    virtual void textViewDidChange(TextView& view) { (void)view; }
};

class TextView : public ScrollView, public TextInput {
public:
    explicit TextView(const Rect& frame = {});
    ~TextView() override;
    const char* kind() const override { return "TextView"; }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const Font& font() const { return font_; }
    void setFont(Font font);
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    TextInputTraits& traits() { return traits_; }
    std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TextViewDelegate> delegate) { delegate_ = std::move(delegate); }
    bool isEditing() const { return editing_; }

    View& inputView() override { return *this; }
    const TextInputTraits& textInputTraits() const override { return traits_; }
    std::string currentText() const override { return text_; }
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    // Return starts a new line.
    void returnKeyPressed() override { insertText("\n"); }

    bool canBecomeFirstResponder() const override { return editable_; }
    // The text wraps at the view's width: a new width measures it again.
    void layoutSubviews() override;
    // How much of the view's bottom the keyboard covers now (0 without a keyboard).
    double keyboardOverlap() const { return keyboardInset_; }
    void touchesEnded(const Touch& touch) override;
    std::string displayText() const override { return text_; }
    std::string summary() const override;
    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

protected:
    void didMoveToWindow() override;
    bool shouldBecomeFirstResponder() override;
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

private:
    void replace(size_t location, size_t length, const std::string& replacement);
    void updateContentSize();
    // Follows the keyboard's frame: the covered part joins the bottom inset, and an offset beyond the new reach
    // comes back inside it.
    void updateKeyboardInset();
    void scrollEndIntoView();

    std::string text_;
    Font font_ = Font::systemFont(12);
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Natural;
    bool editable_ = true;
    bool selectable_ = true;
    bool editing_ = false;
    bool observesKeyboard_ = false;
    double keyboardInset_ = 0;
    TextInputTraits traits_;
    std::weak_ptr<TextViewDelegate> delegate_;
};

} // namespace gui
