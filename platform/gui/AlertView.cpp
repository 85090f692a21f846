/*
 * Builds a centred alert from scrolling texts, optional input fields and buttons. The style
 * decides which fields exist, and arrange computes every frame from the window's size, shrinking
 * the text area first when height is short. Dialog events go to a weakly held delegate, which is
 * skipped once it is gone.
 */
#include "gui/AlertView.h"

#include "gui/DescribeHelpers.h"
#include "gui/TextMetrics.h"

#include <algorithm>

namespace gui {

namespace {
constexpr double kWidth = 270;
constexpr double kPadding = 16;
constexpr double kFieldHeight = 30;
constexpr double kButtonHeight = 44;
// The least room left between the alert and the screen's edges.
constexpr double kScreenMargin = 20;
} // namespace

// Cancel is added before the others, unlike in ActionSheet, so with one other button arrange puts
// cancel on the left.
std::shared_ptr<AlertView> AlertView::create(std::string title, std::string message,
                                             std::weak_ptr<AlertViewDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::vector<std::string> otherButtonTitles) {
    auto alert = std::make_shared<AlertView>();
    alert->setTitle(std::move(title));
    alert->setMessage(std::move(message));
    alert->setDelegate(std::move(delegate));
    if (cancelButtonTitle) alert->setCancelButtonIndex(alert->addButtonWithTitle(std::move(*cancelButtonTitle)));
    for (auto& other : otherButtonTitles) alert->addButtonWithTitle(std::move(other));
    return alert;
}

AlertView::AlertView() {
    setCornerRadius(13);
    title_ = std::make_shared<Label>();
    title_->setFont(Font::boldSystemFont(17));
    title_->setTextAlignment(TextAlignment::Center);
    title_->setNumberOfLines(0);
    message_ = std::make_shared<Label>();
    message_->setFont(Font::systemFont(13));
    message_->setTextAlignment(TextAlignment::Center);
    message_->setNumberOfLines(0);
    // Title and message share one scroll view, so texts too tall for the screen can still be read
    // by scrolling.
    texts_ = std::make_shared<ScrollView>();
    texts_->setShowsHorizontalScrollIndicator(false);
    texts_->addSubview(title_);
    texts_->addSubview(message_);
    addSubview(texts_);
}

// Rebuilds the fields from nothing on each call, even for the same style, so text already typed is
// lost and pointers from textFieldAtIndex no longer refer to fields of this alert.
void AlertView::setAlertViewStyle(AlertViewStyle style) {
    style_ = style;
    for (const auto& field : fields_) field->removeFromSuperview();
    fields_.clear();
    auto addField = [&](bool secure) {
        auto field = std::make_shared<TextField>();
        field->setBorderStyle(TextBorderStyle::Line);
        field->setSecureTextEntry(secure);
        field->setAutocapitalizationType(AutocapitalizationType::None);
        fields_.push_back(field);
        // The size already counts the new field, so the first goes in at index 1 and the second at
        // 2, after texts_, which the constructor added.
        insertSubview(field, fields_.size());
    };
    switch (style) {
    case AlertViewStyle::Default: break;
    case AlertViewStyle::PlainTextInput: addField(false); break;
    case AlertViewStyle::SecureTextInput: addField(true); break;
    case AlertViewStyle::LoginAndPasswordInput:
        addField(false);
        addField(true);
        break;
    }
}

// Gives null for a negative index or one past the last field. With LoginAndPasswordInput, 0 is the
// plain field and 1 the secure one.
std::shared_ptr<TextField> AlertView::textFieldAtIndex(int index) const {
    return index >= 0 && index < static_cast<int>(fields_.size()) ? fields_[size_t(index)] : nullptr;
}

void AlertView::clicked(int index) {
    if (auto d = delegate()) d->clickedButtonAtIndex(*this, index);
}

void AlertView::willDismiss(int index) {
    if (auto d = delegate()) d->willDismissWithButtonIndex(*this, index);
}

void AlertView::didDismiss(int index) {
    if (auto d = delegate()) d->didDismissWithButtonIndex(*this, index);
}

void AlertView::willPresent() {
    if (auto d = delegate()) d->willPresentAlertView(*this);
}

void AlertView::didPresent() {
    // Focus is given before the delegate is told, so the delegate can still move it elsewhere.
    if (!fields_.empty()) fields_.front()->becomeFirstResponder();
    if (auto d = delegate()) d->didPresentAlertView(*this);
}

// Sizes the texts, fits them into the height left over, then stacks fields and buttons below. In a
// 480-point window with two buttons and no fields, room is 480 - 40 - 32 - 44 = 364. Texts 500
// high are cut to 364 and scroll; the alert is 16 + 364 + 16 + 44 = 440 high and its top is at 20,
// the screen margin.
void AlertView::arrange(const Rect& windowBounds) {
    const auto& metrics = TextMetrics::shared();
    double inner = kWidth - 2 * kPadding;
    double textsHeight = 0;
    for (const auto& label : {title_, message_}) {
        double h = label->text().empty() ? 0 : metrics.heightOfText(label->text(), label->font(), inner);
        label->setFrame({0, textsHeight, inner, h});
        // An empty text takes neither height nor the 4-point gap.
        textsHeight += h + (h > 0 ? 4 : 0);
    }
    // Exactly two buttons share a row, 135 points each; any other number is stacked at full width,
    // so three take 132 points of height.
    const bool sideBySide = buttons_.size() == 2;
    const double buttonsHeight = kButtonHeight * double(sideBySide ? 1 : buttons_.size());
    // The 4 is the gap placed above each field below; both places must agree or the height and the
    // layout drift apart.
    const double fieldsHeight = (kFieldHeight + 4) * double(fields_.size());
    // The texts give way first: what is left of the screen's height after the fields and buttons.
    const double room = windowBounds.height - 2 * kScreenMargin - 2 * kPadding - fieldsHeight - buttonsHeight;
    // Room turns negative when fields and buttons alone overfill the window; the texts then get
    // zero height, not a negative one.
    const double shownTexts = std::max(0.0, std::min(textsHeight, room));
    texts_->setFrame({kPadding, kPadding, inner, shownTexts});
    // The content keeps the full text height, and whatever exceeds the frame is reached by
    // scrolling.
    texts_->setContentSize({inner, textsHeight});
    // Each new layout starts again at the top of the texts.
    texts_->setContentOffset({0, 0});
    double y = kPadding + shownTexts;
    for (const auto& field : fields_) {
        field->setFrame({kPadding, y + 4, inner, kFieldHeight});
        y += kFieldHeight + 4;
    }
    y += kPadding;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (sideBySide) buttons_[i]->setFrame({kWidth / 2 * double(i), y, kWidth / 2, kButtonHeight});
        else buttons_[i]->setFrame({0, y + kButtonHeight * double(i), kWidth, kButtonHeight});
    }
    double height = y + buttonsHeight;
    setFrame({(windowBounds.width - kWidth) / 2, (windowBounds.height - height) / 2, kWidth, height});
}

std::string AlertView::heading() const {
    std::string line = "Alert " + inQuotes(title());
    if (!message().empty()) line += ": " + inQuotes(message());
    for (const auto& field : fields_) line += " " + field->summary();
    // A tag of 0 counts as unset and is left out.
    if (tag() != 0) line += " (tag " + std::to_string(tag()) + ")";
    return line;
}

void AlertView::describeProperties(Json& properties) const {
    Dialog::describeProperties(properties);
    static constexpr const char* styles[] = {"default", "secureTextInput", "plainTextInput", "loginAndPasswordInput"};
    properties["title"] = title();
    properties["message"] = message();
    properties["alertViewStyle"] = styles[static_cast<int>(style_)];
    Json fields = Json::array();
    // Fields are listed by view id in index order, so an entry's position matches
    // textFieldAtIndex.
    for (const auto& field : fields_) fields.push_back(field->viewId());
    properties["textFields"] = std::move(fields);
}

} // namespace gui
