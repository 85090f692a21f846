/*
 * Builds a bottom sheet from an optional title label and a column of buttons, and passes the
 * dialog's click and dismissal events on to a delegate. The show methods record the view the sheet
 * came from and then call show(). Button roles are kept as indexes into the button list, so layout
 * and lookup compare positions, not button objects. The delegate and the anchor are held weakly
 * and looked up at each use.
 */
#include "gui/ActionSheet.h"

#include "gui/BarButtonItem.h"
#include "gui/DescribeHelpers.h"
#include "gui/TextMetrics.h"

namespace gui {

namespace {
constexpr double kMargin = 8;
constexpr double kButtonHeight = 57;
} // namespace

std::shared_ptr<ActionSheet> ActionSheet::create(std::optional<std::string> title,
                                                 std::weak_ptr<ActionSheetDelegate> delegate,
                                                 std::optional<std::string> cancelButtonTitle,
                                                 std::optional<std::string> destructiveButtonTitle,
                                                 std::vector<std::string> otherButtonTitles) {
    auto sheet = std::make_shared<ActionSheet>();
    sheet->setTitle(std::move(title));
    sheet->setDelegate(std::move(delegate));
    // The order of adding fixes the indexes: with a destructive title, two others and a cancel
    // title, they are 0, 1 and 2, and 3.
    if (destructiveButtonTitle)
        sheet->setDestructiveButtonIndex(sheet->addButtonWithTitle(std::move(*destructiveButtonTitle)));
    for (auto& other : otherButtonTitles) sheet->addButtonWithTitle(std::move(other));
    if (cancelButtonTitle) sheet->setCancelButtonIndex(sheet->addButtonWithTitle(std::move(*cancelButtonTitle)));
    return sheet;
}

ActionSheet::ActionSheet() {
    setCornerRadius(13);
    title_ = std::make_shared<Label>();
    title_->setFont(Font::systemFont(13));
    title_->setTextColor(Color::grayColor());
    title_->setTextAlignment(TextAlignment::Center);
    title_->setNumberOfLines(0);
    // Hidden means "no title" to title(), so a new sheet reports none until setTitle supplies one.
    title_->setHidden(true);
    addSubview(title_);
}

std::optional<std::string> ActionSheet::title() const {
    if (title_->isHidden()) return std::nullopt;
    return title_->text();
}

// Visibility carries whether a title exists: nullopt hides the label, while an empty string leaves
// it shown and title() returns "".
void ActionSheet::setTitle(std::optional<std::string> title) {
    title_->setHidden(!title);
    title_->setText(title.value_or(""));
}

int ActionSheet::firstOtherButtonIndex() const {
    // Roles are matched by index, so this also works when cancel is not last; noButton comes back
    // when no plain button exists.
    for (int i = 0; i < numberOfButtons(); ++i)
        if (i != destructiveIndex_ && i != cancelButtonIndex()) return i;
    return noButton;
}

void ActionSheet::showInView(const std::shared_ptr<View>& view) {
    anchor_ = view;
    show();
}

void ActionSheet::showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated) {
    (void)animated;
    anchor_ = item;
    show();
}

void ActionSheet::showFromRect(const Rect& rect, const std::shared_ptr<View>& view, bool animated) {
    (void)rect, (void)animated;
    anchor_ = view;
    show();
}

void ActionSheet::clicked(int index) {
    // The locked pointer keeps the delegate alive until the call returns; an expired delegate is
    // skipped.
    if (auto d = delegate()) d->clickedButtonAtIndex(*this, index);
}

void ActionSheet::willDismiss(int index) {
    if (auto d = delegate()) d->willDismissWithButtonIndex(*this, index);
}

void ActionSheet::didDismiss(int index) {
    if (auto d = delegate()) d->didDismissWithButtonIndex(*this, index);
}

// Stacks downward from y = 0 in the sheet's own coordinates, then places the sheet by the total
// height. In a 320 by 480 window with no title, two choices and cancel, the buttons sit at 0, 57
// and 122, the height is 179 and the sheet's top is 480 - 8 - 179 = 293.
void ActionSheet::arrange(const Rect& windowBounds) {
    double width = windowBounds.width - 2 * kMargin;
    double y = 0;
    if (!title_->isHidden()) {
        double h = TextMetrics::shared().heightOfText(title_->text(), title_->font(), width - 32) + 28;
        title_->setFrame({16, 0, width - 32, h});
        y = h;
    }
    for (int i = 0; i < numberOfButtons(); ++i) {
        // The gap sets cancel apart from the button above it and counts towards the sheet's
        // height.
        if (i == cancelButtonIndex()) y += kMargin;
        buttons_[size_t(i)]->setFrame({0, y, width, kButtonHeight});
        if (i == destructiveIndex_) buttons_[size_t(i)]->setTitleColor(Color::redColor());
        y += kButtonHeight;
    }
    setFrame({kMargin, windowBounds.height - kMargin - y, width, y});
}

std::string ActionSheet::heading() const {
    std::string line = "Sheet";
    if (auto t = title()) line += " " + inQuotes(*t);
    return line;
}

void ActionSheet::describeProperties(Json& properties) const {
    Dialog::describeProperties(properties);
    properties["title"] = title() ? Json(*title()) : Json(nullptr);
    properties["destructiveButtonIndex"] = destructiveIndex_;
    auto anchor = anchorView();
    properties["anchorView"] = anchor ? Json(anchor->viewId()) : Json(nullptr);
}

} // namespace gui
