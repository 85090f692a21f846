/*
 * Builds a table row's cell, lays it out for its style and accessory, and turns touches on it into
 * calls on the table that holds it. The setters keep the set of subviews right, and layoutSubviews
 * alone gives them their frames: it reserves room on the right for the accessory, then shares out
 * what is left among image and labels. Touches and button taps go to the table with the cell's
 * current index path, and do nothing while the cell has no table or path. The summary and property
 * methods describe the same state as text. A smaller view for section headers and footers follows
 * at the end.
 */
#include "gui/TableViewCell.h"

#include <algorithm>

#include "gui/DescribeHelpers.h"
#include "gui/TableView.h"
#include "gui/TextMetrics.h"

namespace gui {

namespace {
// Used at the left edge, between image and text, right of the text, and right of a custom
// accessory or detail button.
constexpr double kMargin = 15;
// Width taken from the content view for a standard accessory, not the size of anything drawn.
constexpr double kStandardAccessoryWidth = 33;
constexpr double kDetailButtonSide = 22;
// A detail disclosure draws its chevron at the row's edge, the info button before it.
constexpr double kChevronRoom = 18;
constexpr const char* kDetailButtonTitle = "i";
constexpr double kDeleteConfirmationWidth = 82;

// The texts a user reads in a cell, and the controls in it, in the order they are laid out.
void collect(const View& view, std::vector<std::string>& texts, std::vector<std::string>& controls) {
    // A hidden or nearly transparent view drops out together with its whole subtree.
    if (view.isHidden() || view.alpha() < 0.01) return;
    if (auto* label = dynamic_cast<const Label*>(&view)) {
        if (!label->text().empty()) texts.push_back(inQuotes(label->text()));
        return;
    }
    // Controls and images speak for themselves through their summary, so their subviews are not
    // searched; otherwise a label inside a control would be listed as cell text too.
    if (dynamic_cast<const Control*>(&view) || dynamic_cast<const ImageView*>(&view)) {
        if (auto line = view.summary(); !line.empty()) controls.push_back(line);
        return;
    }
    for (const auto& sub : view.subviews()) collect(*sub, texts, controls);
}
} // namespace

const char* accessoryTypeName(TableViewCellAccessoryType type) {
    static constexpr const char* names[] = {"none", "disclosureIndicator", "detailDisclosureButton", "checkmark",
                                            "detailButton"};
    // Indexed by the enum's value, so the names must stay in the order of the enumerators, and a
    // new type needs its name at the same position.
    return names[static_cast<int>(type)];
}

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, defaultHeight)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(Color::whiteColor());
    contentView_ = std::make_shared<View>();
    imageView_ = std::make_shared<ImageView>();
    textLabel_ = std::make_shared<Label>();
    textLabel_->setFont(Font::systemFont(17));
    contentView_->addSubview(imageView_);
    contentView_->addSubview(textLabel_);
    // In the Default style detailTextLabel_ stays null; layoutSubviews touches it only in the
    // branches of the other styles.
    if (style != TableViewCellStyle::Default) {
        detailTextLabel_ = std::make_shared<Label>();
        if (style == TableViewCellStyle::Subtitle) {
            detailTextLabel_->setFont(Font::systemFont(12));
        } else {
            detailTextLabel_->setFont(Font::systemFont(style == TableViewCellStyle::Value1 ? 17 : 15));
            detailTextLabel_->setTextColor(Color::rgb255(142, 142, 147));
        }
        if (style == TableViewCellStyle::Value1) detailTextLabel_->setTextAlignment(TextAlignment::Right);
        contentView_->addSubview(detailTextLabel_);
    }
    addSubview(contentView_);
}

// The detail button is made on first need and then kept, being only attached or detached as the
// type changes. A custom accessory view wins over it: the type is still stored, but the button
// stays off.
void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
    accessoryType_ = type;
    setNeedsLayout();
    bool detail = type == TableViewCellAccessoryType::DetailDisclosureButton ||
                  type == TableViewCellAccessoryType::DetailButton;
    if (detail && !detailButton_) {
        detailButton_ = Button::create(ButtonType::DetailDisclosure, {0, 0, kDetailButtonSide, kDetailButtonSide});
        detailButton_->setTitle(std::string(kDetailButtonTitle));
        // The cell is found at tap time: a cell may set its accessory while it is being made.
        detailButton_->addTarget(ControlEventTouchUpInside, [](Control& sender) {
            // The button sits directly in the cell, so its superview is the cell. Nothing is
            // captured, which also avoids an ownership cycle between the cell and its own button.
            auto cell = std::dynamic_pointer_cast<TableViewCell>(sender.superview());
            auto table = cell ? cell->tableView() : nullptr;
            if (table && cell->indexPath_) table->userTapAccessory(*cell->indexPath_);
        });
    }
    if (detailButton_) {
        if (detail && !accessoryView_) addSubview(detailButton_);
        else detailButton_->removeFromSuperview();
    }
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
    if (accessoryView_ == view) return;
    // The old view may have been moved to another parent since it was set; it is then left where
    // it is.
    if (accessoryView_ && accessoryView_->superview().get() == this) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    if (accessoryView_) {
        if (detailButton_) detailButton_->removeFromSuperview();
        addSubview(accessoryView_);
    } else {
        // Setting the stored type again brings back a detail button that the custom view had
        // displaced.
        setAccessoryType(accessoryType_);
    }
    setNeedsLayout();
}

// Returning early when nothing changes means that the hiding branch runs only while the button is
// shown, so deleteButton_ is not null there.
void TableViewCell::setShowsDeleteConfirmation(bool shown) {
    if (shown == showsDeleteConfirmation()) return;
    if (!shown) {
        deleteButton_->removeFromSuperview();
        return;
    }
    if (!deleteButton_) {
        deleteButton_ = Button::create(ButtonType::Custom);
        deleteButton_->setTitle(std::string(kDeleteConfirmationTitle));
        deleteButton_->setTitleColor(Color::whiteColor());
        deleteButton_->setBackgroundColor(Color::rgb255(255, 59, 48));
        deleteButton_->addTarget(ControlEventTouchUpInside, [](Control& sender) {
            auto cell = std::dynamic_pointer_cast<TableViewCell>(sender.superview());
            auto table = cell ? cell->tableView() : nullptr;
            if (!cell) return;
            // Hiding the button detaches it from the cell, so cell and table are looked up before
            // this. The local pointers also keep both alive while the table deletes the row.
            cell->setShowsDeleteConfirmation(false);
            if (table && cell->indexPath_) table->userDeleteRow(*cell->indexPath_);
        });
    }
    addSubview(deleteButton_);
    setNeedsLayout();
}

// Only the flag changes, without animation; it shows up in summary and describeProperties.
void TableViewCell::setSelected(bool selected, bool animated) {
    (void)animated;
    selected_ = selected;
}

void TableViewCell::setHighlighted(bool highlighted, bool animated) {
    (void)animated;
    highlighted_ = highlighted;
}

// Clears selection and highlight only. Texts, image and accessory keep the values of the previous
// row, so whoever fills a reused cell must set each of them, including those the new row leaves
// empty.
void TableViewCell::prepareForReuse() {
    setSelected(false);
    setHighlighted(false);
}

// Works from right to left, then left to right: the accessory fixes the reserve, the reserve fixes
// the content width, and the image fixes where the text starts. In a 320 wide cell with a
// disclosure indicator the reserve is 33, the content 287, and without an image the text starts at
// 15 and is 257 wide.
void TableViewCell::layoutSubviews() {
    Rect b = bounds();
    if (showsDeleteConfirmation()) {
        deleteButton_->setFrame({b.width - kDeleteConfirmationWidth, 0, kDeleteConfirmationWidth, b.height});
    }
    double reserve = 0;
    // A custom accessory keeps its own size and is centred vertically. One 50 wide in a 320 wide
    // cell starts at 255, and 65 is reserved.
    if (accessoryView_) {
        Size size = accessoryView_->frame().size();
        accessoryView_->setFrame({b.width - kMargin - size.width, (b.height - size.height) / 2, size.width,
                                  size.height});
        reserve = size.width + kMargin;
    } else if (accessoryType_ != TableViewCellAccessoryType::None) {
        // Only the type with both parts moves its button left to make room for the chevron: in a
        // 320 wide cell the button starts at 265, against 283 for the button alone.
        const double chevron = accessoryType_ == TableViewCellAccessoryType::DetailDisclosureButton ? kChevronRoom : 0;
        reserve = kStandardAccessoryWidth + chevron;
        if (detailButton_ && detailButton_->superview().get() == this)
            detailButton_->setFrame({b.width - kMargin - chevron - kDetailButtonSide,
                                     (b.height - kDetailButtonSide) / 2, kDetailButtonSide, kDetailButtonSide});
    }
    double width = std::max(0.0, b.width - reserve);
    contentView_->setFrame({0, 0, width, b.height});

    double x = kMargin;
    const Image& image = imageView_->image();
    // Hiding the empty image view also keeps it out of the summary, since collect skips hidden
    // views.
    imageView_->setHidden(image.isEmpty());
    if (!image.isEmpty()) {
        Size size = image.size();
        // Images taller than the row shrink in proportion, smaller ones are not enlarged. A 60 by
        // 80 image in a row 44 high becomes 33 by 44, and the text then starts at 63. The height
        // test below avoids a division by zero.
        double side = std::min(size.height, b.height);
        double w = size.height > 0 ? size.width * side / size.height : size.width;
        imageView_->setFrame({kMargin, (b.height - side) / 2, w, side});
        x = kMargin + w + kMargin;
    }
    double textWidth = std::max(0.0, width - x - kMargin);
    const auto& metrics = TextMetrics::shared();
    switch (style_) {
    case TableViewCellStyle::Default: textLabel_->setFrame({x, 0, textWidth, b.height}); break;
    case TableViewCellStyle::Subtitle: {
        double top = metrics.lineHeight(textLabel_->font());
        double bottom = detailTextLabel_->text().empty() ? 0 : metrics.lineHeight(detailTextLabel_->font());
        // A detail of several lines takes the lines it needs, as far as the row's height goes.
        if (bottom > 0 && detailTextLabel_->numberOfLines() != 1) {
            const double needed = metrics
                                      .measure(AttributedString(detailTextLabel_->text()), detailTextLabel_->font(),
                                               textWidth * TextMetrics::kDisplayedWidthShare,
                                               detailTextLabel_->numberOfLines())
                                      .height;
            // At least one line, at most what the title leaves. With a row of 60, a title of 20
            // and a detail line of 15, a need of 30 is granted and a need of 50 is cut to 40. The
            // inner max keeps the upper bound from falling below the lower one in a very low row,
            // which std::clamp does not allow.
            bottom = std::clamp(needed, bottom, std::max(bottom, b.height - top));
        }
        double y = (b.height - top - bottom) / 2;
        textLabel_->setFrame({x, y, textWidth, top});
        detailTextLabel_->setFrame({x, y + top, textWidth, bottom});
        break;
    }
    case TableViewCellStyle::Value1: {
        // The main text keeps the width it needs; the detail takes what is left of it.
        double text = std::min(textWidth, metrics.widthOfLine(textLabel_->text(), textLabel_->font()));
        // The 8 is the gap between the two texts, not needed when there is no main text. With 257
        // to share and a main text of 100, the detail may take up to 149; if it needs 60, it gets
        // the last 60 and the main label 189.
        double room = textLabel_->text().empty() ? textWidth : std::max(0.0, textWidth - text - 8);
        double detail = std::min(room, metrics.widthOfLine(detailTextLabel_->text(), detailTextLabel_->font()));
        detailTextLabel_->setFrame({x + textWidth - detail, 0, detail, b.height});
        textLabel_->setFrame({x, 0, std::max(0.0, textWidth - detail - 8), b.height});
        break;
    }
    case TableViewCellStyle::Value2: {
        // The main text gets a fixed share whatever its length, so details line up from row to row
        // when the text widths are equal: of 257 it takes 77, and after a gap of 6 the detail has
        // 174.
        double left = std::floor(textWidth * 0.3);
        textLabel_->setFrame({x, 0, left, b.height});
        detailTextLabel_->setFrame({x + left + 6, 0, std::max(0.0, textWidth - left - 6), b.height});
        break;
    }
    }
}

void TableViewCell::touchesBegan(const Touch& touch) {
    (void)touch;
    if (selectionStyle_ != TableViewCellSelectionStyle::None) setHighlighted(true);
}

// The row is selected only if the finger lifts inside the cell; sliding off first just ends the
// highlight. The selection style does not matter here, so a cell that never highlights still
// reports its tap.
void TableViewCell::touchesEnded(const Touch& touch) {
    setHighlighted(false);
    auto table = tableView();
    if (table && indexPath_ && bounds().contains(touch.locationIn(*this))) table->userSelectRow(*indexPath_);
}

void TableViewCell::touchesCancelled(const Touch& touch) {
    (void)touch;
    setHighlighted(false);
}

// One line in a fixed order: row, quoted texts parted by bars, controls, accessory mark, then
// state.
std::string TableViewCell::summary() const {
    std::vector<std::string> texts, controls;
    collect(*this, texts, controls);
    std::string line = indexPath_ ? "row " + indexPath_->text() + ":" : "cell:";
    for (size_t i = 0; i < texts.size(); ++i) line += (i ? " | " : " ") + texts[i];
    for (const auto& control : controls) line += " " + control;
    // A custom accessory replaces the standard mark; as a subview it is already covered by
    // collect. Both types with a detail button share the last mark.
    if (!accessoryView_) {
        if (accessoryType_ == TableViewCellAccessoryType::Checkmark) line += " \u2713";
        else if (accessoryType_ == TableViewCellAccessoryType::DisclosureIndicator) line += " >";
        else if (accessoryType_ != TableViewCellAccessoryType::None) line += " (i)";
    }
    if (selected_) line += " (selected)";
    if (!isUserInteractionEnabled()) line += " (inert)";
    return line;
}

std::vector<std::string> TableViewCell::inputActions() const {
    auto actions = View::inputActions();
    actions.insert(actions.begin(), "tap");
    return actions;
}

void TableViewCell::describeProperties(Json& properties) const {
    // Both name tables here are indexed by enum value and must follow the order of their
    // enumerators.
    static constexpr const char* styles[] = {"default", "value1", "value2", "subtitle"};
    properties["style"] = styles[static_cast<int>(style_)];
    properties["reuseIdentifier"] = reuseIdentifier_;
    properties["indexPath"] = indexPath_ ? Json{{"section", indexPath_->section}, {"row", indexPath_->row}}
                                         : Json(nullptr);
    properties["accessoryType"] = accessoryTypeName(accessoryType_);
    properties["accessoryView"] = accessoryView_ ? Json(accessoryView_->viewId()) : Json(nullptr);
    properties["selected"] = selected_;
    properties["highlighted"] = highlighted_;
    static constexpr const char* selections[] = {"none", "blue", "gray", "default"};
    properties["selectionStyle"] = selections[static_cast<int>(selectionStyle_)];
}

// ---- header and footer

TableViewHeaderFooterView::TableViewHeaderFooterView(std::string reuseIdentifier)
    : reuseIdentifier_(std::move(reuseIdentifier)) {
    contentView_ = std::make_shared<View>();
    textLabel_ = std::make_shared<Label>();
    textLabel_->setFont(Font::systemFont(14));
    textLabel_->setTextColor(Color::rgb255(109, 109, 114));
    contentView_->addSubview(textLabel_);
    addSubview(contentView_);
}

void TableViewHeaderFooterView::setBackgroundView(std::shared_ptr<View> view) {
    replaceSubview(backgroundView_, std::move(view), true);
}

// Background and content fill the whole view, and only the title is inset, on both sides: 320 wide
// leaves it 290.
void TableViewHeaderFooterView::layoutSubviews() {
    Rect b = bounds();
    if (backgroundView_) backgroundView_->setFrame(b);
    contentView_->setFrame(b);
    textLabel_->setFrame({kMargin, 0, std::max(0.0, b.width - 2 * kMargin), b.height});
}

std::string TableViewHeaderFooterView::summary() const {
    // Without a title the result is empty rather than a pair of bare dashes.
    return textLabel_->text().empty() ? std::string() : "-- " + textLabel_->text() + " --";
}

} // namespace gui
