/*
 * Builds bar items from a title, an image, a system kind or a custom view, and works out their
 * width, text and description from whichever is set. Where several are set, a fixed order of
 * preference decides. Touches and simulated taps both end in userTap, which runs the action only
 * if the item is enabled and has one.
 */
#include "gui/BarButtonItem.h"

#include "gui/DescribeHelpers.h"
#include "gui/TextMetrics.h"

namespace gui {

const char* systemItemName(BarButtonSystemItem item) {
    // Indexed by the enum's value, so the order must follow BarButtonSystemItem: FlexibleSpace is
    // 5 and finds "flexibleSpace". A new kind needs its name at the same place.
    static constexpr const char* names[] = {
        "done",    "cancel", "edit",    "save",   "add",    "flexibleSpace", "fixedSpace", "compose",
        "reply",   "action", "organize", "bookmarks", "search", "refresh",  "stop",       "camera",
        "trash",   "play",   "pause",   "rewind", "fastForward", "undo",       "redo"};
    return names[static_cast<int>(item)];
}

std::string systemItemWord(BarButtonSystemItem item) {
    switch (item) {
    case BarButtonSystemItem::Done: return "Done";
    case BarButtonSystemItem::Cancel: return "Cancel";
    case BarButtonSystemItem::Edit: return "Edit";
    case BarButtonSystemItem::Save: return "Save";
    case BarButtonSystemItem::Undo: return "Undo";
    case BarButtonSystemItem::Redo: return "Redo";
    default: return {};
    }
}

BarButtonItem::BarButtonItem() : View(Rect(0, 0, 44, 44)) {}

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, BarButtonItemStyle style) {
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = std::move(title);
    item->style_ = style;
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(Image image, BarButtonItemStyle style) {
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = std::move(image);
    item->style_ = style;
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(BarButtonSystemItem systemItem) {
    auto item = std::make_shared<BarButtonItem>();
    item->systemItem_ = systemItem;
    if (systemItem == BarButtonSystemItem::Done) item->style_ = BarButtonItemStyle::Done;
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView_ = std::move(view);
    // The custom view becomes a subview, so it is shown and touched as part of the item; a null
    // view leaves a plain item 44 wide.
    if (item->customView_) item->addSubview(item->customView_);
    return item;
}

// The first that applies wins: custom view, title, system word, image, then 44. Titles, words and
// images get 16 added, so an image 24 wide takes 40.
double BarButtonItem::width() const {
    if (customView_) return customView_->frame().width;
    if (!title_.empty()) return TextMetrics::shared().widthOfLine(title_, Font::systemFont(17)) + 16;
    // A system item drawn as a word ("Cancel", "Done" in bold) is as wide as the word: in the width of an icon its
    // word would run into the bar's edge.
    if (systemItem_) {
        if (const std::string word = systemItemWord(*systemItem_); !word.empty()) {
            const bool bold = *systemItem_ == BarButtonSystemItem::Done;
            return TextMetrics::shared().widthOfLine(word, bold ? Font::boldSystemFont(17) : Font::systemFont(17)) +
                   16;
        }
    }
    if (!image_.isEmpty()) return image_.size().width + 16;
    return 44;
}

void BarButtonItem::userTap() {
    if (!enabled_ || !action_) return;
    // The action may drop the item from its bar or set another action; holding the item and a copy
    // of the action keeps both alive until the call returns.
    auto keep = shared_from_this();
    auto action = action_;
    action(*this);
}

void BarButtonItem::touchesEnded(const Touch& touch) {
    // The negative inset widens the target by 10 on each side: on an item 44 wide, lifting the
    // finger at x = -5 still taps, at x = -15 it does not.
    if (bounds().insetBy(-10, -10).contains(touch.locationIn(*this))) userTap();
}

std::string BarButtonItem::displayText() const {
    if (!title_.empty()) return title_;
    if (systemItem_) return systemItemName(*systemItem_);
    return image_.name();
}

std::string BarButtonItem::summary() const {
    // Spaces and custom views give no line of their own.
    if (customView_ || (systemItem_ && (*systemItem_ == BarButtonSystemItem::FlexibleSpace ||
                                        *systemItem_ == BarButtonSystemItem::FixedSpace)))
        return {};
    std::string line = "[" + (title_.empty() ? displayText() : inQuotes(title_)) + "]";
    if (!enabled_) line += " (disabled)";
    return line;
}

std::vector<std::string> BarButtonItem::inputActions() const {
    // The same test as in userTap, so a tap is offered only when it would run the action.
    if (!enabled_ || !action_) return {};
    return {"tap"};
}

void BarButtonItem::describeProperties(Json& properties) const {
    properties["title"] = title_;
    properties["image"] = imageJson(image_);
    properties["systemItem"] = systemItem_ ? Json(systemItemName(*systemItem_)) : Json(nullptr);
    static constexpr const char* styles[] = {"plain", "bordered", "done"};
    properties["style"] = styles[static_cast<int>(style_)];
    properties["enabled"] = enabled_;
    // The colour of its title or image: its bar's tint (a tinted bar's items are white on the program's colour).
    properties["tintColor"] = tintColor().hex();
}

} // namespace gui
