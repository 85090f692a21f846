/*
 * Shows one annotation on a map, with a callout label above it while it is selected. A new
 * annotation and a change of selection both end in refreshCallout, which makes, updates or removes
 * the label, so callout_ is set just while a callout shows. A tap does not change the selection
 * here: it is passed up to the enclosing MapView. The pin adds a round shape and a colour to this.
 */
#include "map/AnnotationView.h"

#include "gui/Font.h"
#include "map/MapView.h"

#include <nlohmann/json.hpp>

namespace map {

namespace {

constexpr double kCalloutWidth = 180;
constexpr double kCalloutGap = 4;

gui::Color colorOf(PinColor color) {
    switch (color) {
    case PinColor::Green: return gui::Color::rgb255(76, 217, 100);
    case PinColor::Purple: return gui::Color::rgb255(175, 82, 222);
    // Red leaves the switch for the return at the end, so a value outside the enum is drawn red as
    // well. pinColorName falls back in the same way, which keeps name and colour in step.
    case PinColor::Red: break;
    }
    return gui::Color::rgb255(255, 59, 48);
}

} // namespace

const char* pinColorName(PinColor color) {
    switch (color) {
    case PinColor::Green: return "green";
    case PinColor::Purple: return "purple";
    case PinColor::Red: break;
    }
    return "red";
}

AnnotationView::AnnotationView(std::shared_ptr<Annotation> annotation, std::string reuseIdentifier)
    : gui::View(gui::Rect{0, 0, 14, 14}), annotation_(std::move(annotation)),
      reuseIdentifier_(std::move(reuseIdentifier)) {}

// The selection is kept, so a view that is selected shows the new annotation's text in its callout
// at once.
void AnnotationView::setAnnotation(std::shared_ptr<Annotation> annotation) {
    annotation_ = std::move(annotation);
    refreshCallout();
}

void AnnotationView::setSelected(bool selected) {
    selected_ = selected;
    refreshCallout();
}

// A missing title counts as empty, and an empty subtitle adds no line. "Cafe" with "Open" gives
// two lines, "Cafe" alone gives one.
std::string AnnotationView::calloutText() const {
    if (!annotation_) return {};
    std::string text = annotation_->title().value_or("");
    if (auto subtitle = annotation_->subtitle(); subtitle && !subtitle->empty()) text += "\n" + *subtitle;
    return text;
}

void AnnotationView::refreshCallout() {
    setAccessibilityLabel(annotation_ ? annotation_->title() : std::nullopt);
    // Only the presence of a title is tested, so an empty title still gets a callout. Changing
    // canShowCallout_ does not itself call this method; the new value counts from the next change
    // of selection or annotation.
    const bool shows = selected_ && canShowCallout_ && annotation_ && annotation_->title();
    if (!shows) {
        if (callout_) callout_->removeFromSuperview();
        callout_.reset();
        return;
    }
    if (!callout_) {
        callout_ = std::make_shared<gui::Label>();
        callout_->setNumberOfLines(0);
        callout_->setTextAlignment(gui::TextAlignment::Center);
        callout_->setFont(gui::Font::preferredFont(gui::TextStyle::Footnote));
        callout_->setBackgroundColor(gui::Color::whiteColor());
        callout_->setCornerRadius(6);
        callout_->setBorderWidth(0.5);
        callout_->setBorderColor(gui::Color::grayColor());
        addSubview(callout_);
    }
    callout_->setText(calloutText());
    // The test matches the one in calloutText, so the height fits the text: 26 for one line, 44
    // for two. The negative y puts the label above the view, at -30 or -48. On a pin 18 wide, x is
    // 9 - 90 = -81, which centres it.
    const double lines = annotation_->subtitle() && !annotation_->subtitle()->empty() ? 2 : 1;
    const double height = lines * 18 + 8;
    callout_->setFrame({bounds().width / 2 - kCalloutWidth / 2, -height - kCalloutGap, kCalloutWidth, height});
}

// Deselecting also removes the callout through refreshCallout. The alpha is reset because a fade,
// such as ClusterController's, may have left it below 1. The old annotation stays until
// setAnnotation replaces it.
void AnnotationView::prepareForReuse() {
    setSelected(false);
    setAlpha(1);
}

void AnnotationView::touchesBegan(const gui::Touch& touch) { (void)touch; }

void AnnotationView::touchesEnded(const gui::Touch& touch) {
    (void)touch;
    // The map need not be the direct parent, so the search climbs until it meets one. Without a
    // map above it, the tap does nothing.
    for (auto* view = superviewPointer(); view; view = view->superviewPointer()) {
        if (auto* mapView = dynamic_cast<MapView*>(view)) {
            mapView->selectAnnotationView(*this, true);
            return;
        }
    }
}

std::string AnnotationView::displayText() const {
    return annotation_ ? annotation_->title().value_or("") : std::string();
}

std::string AnnotationView::summary() const {
    std::string line = "Pin";
    if (annotation_ && annotation_->title()) line += " " + *annotation_->title();
    if (callout_) line += " [" + calloutText() + "]";
    return line;
}

void AnnotationView::describeProperties(gui::Json& properties) const {
    gui::View::describeProperties(properties);
    properties["reuseIdentifier"] = reuseIdentifier_;
    properties["selected"] = selected_;
    properties["canShowCallout"] = canShowCallout_;
    if (annotation_) {
        const Coordinate at = annotation_->coordinate();
        properties["coordinate"] = {{"latitude", at.latitude}, {"longitude", at.longitude}};
        if (auto title = annotation_->title()) properties["title"] = *title;
        if (auto subtitle = annotation_->subtitle()) properties["subtitle"] = *subtitle;
    }
}

PinAnnotationView::PinAnnotationView(std::shared_ptr<Annotation> annotation, std::string reuseIdentifier)
    : AnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
    // This replaces the 14 by 14 frame of the base class, and a radius of half the size makes the
    // square a circle.
    setFrame({0, 0, kSize, kSize});
    setCornerRadius(kSize / 2);
    setBorderWidth(1.5);
    setBorderColor(gui::Color::whiteColor());
    // The default value of pinColor_ paints nothing by itself; this call sets the background to
    // match it.
    setPinColor(PinColor::Red);
}

void PinAnnotationView::setPinColor(PinColor color) {
    pinColor_ = color;
    setBackgroundColor(colorOf(color));
}

void PinAnnotationView::describeProperties(gui::Json& properties) const {
    AnnotationView::describeProperties(properties);
    properties["pinColor"] = pinColorName(pinColor_);
}

} // namespace map
