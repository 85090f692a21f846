/*
 * Builds a search bar from a text field and a button and turns their events into calls on one
 * delegate. create() constructs the object and then calls setUp(), because the weak reference used
 * by the handlers needs a shared owner to exist already. Editing and the return key arrive through
 * FieldDelegate, typing and Cancel through control events. The delegate is looked up at each
 * event, so it may change or vanish in between.
 */
#include "gui/SearchBar.h"

#include "gui/DescribeHelpers.h"

namespace gui {

namespace {
constexpr const char* kCancelTitle = "Cancel";
constexpr double kBarHeight = 44;
} // namespace

// Turns the field's events into the search bar's.
class SearchBar::FieldDelegate : public TextFieldDelegate {
public:
    explicit FieldDelegate(SearchBar& bar) : bar_(bar) {}
    bool textFieldShouldBeginEditing(TextField&) override {
        auto d = bar_.delegate();
        // Without a delegate, editing is allowed.
        return !d || d->searchBarShouldBeginEditing(bar_);
    }
    void textFieldDidBeginEditing(TextField&) override {
        if (auto d = bar_.delegate()) d->searchBarTextDidBeginEditing(bar_);
    }
    void textFieldDidEndEditing(TextField&) override {
        if (auto d = bar_.delegate()) d->searchBarTextDidEndEditing(bar_);
    }
    bool textFieldShouldReturn(TextField&) override {
        if (auto d = bar_.delegate()) d->searchBarSearchButtonClicked(bar_);
        return false;
    }

private:
    // A plain reference is enough, as the bar owns this object; a shared_ptr back to the bar would
    // form a cycle.
    SearchBar& bar_;
};

std::shared_ptr<SearchBar> SearchBar::create(const Rect& frame) {
    auto bar = std::make_shared<SearchBar>(PassKey(), frame);
    bar->setUp();
    return bar;
}

// An empty frame keeps its origin but becomes 320 by 44.
SearchBar::SearchBar(PassKey, const Rect& frame) : View(frame.isEmpty() ? Rect(frame.x, frame.y, 320, kBarHeight) : frame) {}

SearchBar::~SearchBar() = default;

void SearchBar::setUp() {
    field_ = std::make_shared<TextField>();
    field_->setReturnKeyType(ReturnKeyType::Search);
    field_->setBorderStyle(TextBorderStyle::RoundedRect);
    fieldDelegate_ = std::make_shared<FieldDelegate>(*this);
    field_->setDelegate(fieldDelegate_);
    // The bar owns the field and the button that hold these handlers, so a strong capture would
    // keep all of them alive for good.
    std::weak_ptr<SearchBar> weak = sharedFrom(this);
    field_->addTarget(ControlEventEditingChanged, [weak](Control&) {
        if (auto bar = weak.lock())
            if (auto d = bar->delegate()) d->textDidChange(*bar, bar->text());
    });
    cancel_ = Button::create(ButtonType::System);
    cancel_->setTitle(std::string(kCancelTitle));
    cancel_->setHidden(true);
    cancel_->addTarget(ControlEventTouchUpInside, [weak](Control&) {
        if (auto bar = weak.lock())
            if (auto d = bar->delegate()) d->searchBarCancelButtonClicked(*bar);
    });
    addSubview(field_);
    addSubview(cancel_);
    layoutSubviews();
}

void SearchBar::setShowsCancelButton(bool shows, bool animated) {
    (void)animated;
    showsCancel_ = shows;
    cancel_->setHidden(!shows);
    setNeedsLayout();
    // Laid out at once, so the frames are right as soon as the call returns.
    layoutSubviews();
}

void SearchBar::layoutSubviews() {
    Rect b = bounds();
    double cancelWidth = showsCancel_ ? 70 : 0;
    // At a width of 320 with Cancel shown, the field runs from 8 to 242 and the button from 250 to
    // 320; without it the field is 304 wide. The max keeps a narrow bar from giving a negative
    // width.
    field_->setFrame({8, (b.height - 28) / 2, std::max(0.0, b.width - 16 - cancelWidth), 28});
    cancel_->setFrame({b.width - cancelWidth, 0, cancelWidth, b.height});
}

std::string SearchBar::summary() const {
    std::string line = "[search " + inQuotes(text().empty() ? placeholder() : text()) + "]";
    if (field_->isEditing()) line += " (editing)";
    if (showsCancel_) line += " [" + inQuotes(kCancelTitle) + "]";
    return line;
}

void SearchBar::describeProperties(Json& properties) const {
    properties["text"] = text();
    properties["placeholder"] = placeholder();
    properties["showsCancelButton"] = showsCancel_;
    properties["barTintColor"] = colorJson(barTint_);
    properties["editing"] = field_->isEditing();
}

} // namespace gui
