/*
 * Puts a text field and a button behind one view that is also a TextInput, handing text calls
 * straight to the field. The field holds the text, so the bar has no copy to keep in step. Bars
 * are made through create(), because the children exist only after its setup and the accessors use
 * them unchecked. Events go out to a weakly held delegate.
 */
#pragma once
// gui::SearchBar: a search field with an optional Cancel button, reporting to its delegate as the user types,
// presses Search or Cancel.
#include <memory>
#include <optional>
#include <string>

#include "gui/Button.h"
#include "gui/TextField.h"
#include "gui/View.h"

namespace gui {

class SearchBar;

// Each method has a default, so a delegate overrides just the events it needs; by default editing
// may begin.
class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar& bar) { (void)bar; return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar& bar) { (void)bar; }
    virtual void searchBarTextDidEndEditing(SearchBar& bar) { (void)bar; }
    virtual void textDidChange(SearchBar& bar, const std::string& text) { (void)bar, (void)text; }
    virtual void searchBarSearchButtonClicked(SearchBar& bar) { (void)bar; }
    virtual void searchBarCancelButtonClicked(SearchBar& bar) { (void)bar; }
};

class SearchBar : public View, public TextInput {
public:
    static std::shared_ptr<SearchBar> create(const Rect& frame = {});
    const char* kind() const override { return "SearchBar"; }
    ~SearchBar() override;

    const std::string& text() const { return field_->text(); }
    void setText(std::string text) { field_->setText(std::move(text)); }
    const std::string& placeholder() const { return field_->placeholder(); }
    void setPlaceholder(std::string text) { field_->setPlaceholder(std::move(text)); }
    bool showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton(bool shows, bool animated = false);
    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color) { barTint_ = color; }
    std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SearchBarDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<TextField> searchField() const { return field_; }
    std::shared_ptr<Button> cancelButton() const { return cancel_; }

    // Names the inner field, not the bar, as the view that takes the input.
    View& inputView() override { return *field_; }
    const TextInputTraits& textInputTraits() const override { return field_->textInputTraits(); }
    std::string currentText() const override { return field_->text(); }
    void insertText(const std::string& text) override { field_->insertText(text); }
    void deleteBackward() override { field_->deleteBackward(); }
    void returnKeyPressed() override { field_->returnKeyPressed(); }

    void layoutSubviews() override;
    std::string displayText() const override { return text(); }
    std::string summary() const override;
    // The bar's one line already covers the field's text and the Cancel button.
    bool summarizesSubviews() const override { return true; }
    std::vector<std::string> inputActions() const override { return {"type", "return", "cancel"}; }
    void describeProperties(Json& properties) const override;

    // Made through create().
    struct PassKey {
    private:
        friend class SearchBar;
        PassKey() = default;
    };
    // Public because std::make_shared has to reach it; the key, with its private constructor,
    // steers other callers to create().
    SearchBar(PassKey, const Rect& frame);

private:
    class FieldDelegate;
    void setUp();

    // Null until setUp() has run, as is cancel_.
    std::shared_ptr<TextField> field_;
    std::shared_ptr<Button> cancel_;
    // Owned here so that it lives as long as the bar whose events it forwards.
    std::shared_ptr<FieldDelegate> fieldDelegate_;
    // Goes together with the button's hidden flag: setUp() hides the button to match this start
    // value, and setShowsCancelButton() changes both.
    bool showsCancel_ = false;
    std::optional<Color> barTint_;
    // Not owned: once the delegate is gone, delegate() returns null and events are dropped.
    std::weak_ptr<SearchBarDelegate> delegate_;
};

} // namespace gui
