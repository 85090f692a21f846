#pragma once
// map::AnnotationView: the view of one annotation on a map, reusable by its identifier; when selected it shows a
// callout with the annotation's title and subtitle (if it shows callouts). A tap selects it. map::PinAnnotationView
// is the pin of a colour.
#include "gui/Label.h"
#include "gui/View.h"
#include "map/Annotation.h"

#include <memory>
#include <string>

namespace map {

class MapView;

class AnnotationView : public gui::View {
public:
    AnnotationView(std::shared_ptr<Annotation> annotation, std::string reuseIdentifier);
    const char* kind() const override { return "AnnotationView"; }

    const std::shared_ptr<Annotation>& annotation() const { return annotation_; }
    // A reused view takes the annotation it shows next.
    void setAnnotation(std::shared_ptr<Annotation> annotation);
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    bool canShowCallout() const { return canShowCallout_; }
    void setCanShowCallout(bool shows) { canShowCallout_ = shows; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    // The callout while it shows, else none.
    std::shared_ptr<gui::Label> calloutLabel() const { return callout_; }
    // The text of the callout: the title, then the subtitle on a line of its own.
    std::string calloutText() const;
    // Where the annotation's place is, from the view's centre (a pin's point is at its foot).
    virtual gui::Point centerOffset() const { return {0, 0}; }
    // The map goes on showing the view; it is ready to be reused.
    virtual void prepareForReuse();

    // The touch is the pin's, not the map's: it does not pan the map.
    void touchesBegan(const gui::Touch& touch) override;
    void touchesEnded(const gui::Touch& touch) override;
    std::vector<std::string> inputActions() const override { return {"tap"}; }
    std::string displayText() const override;
    std::string summary() const override;
    void describeProperties(gui::Json& properties) const override;

private:
    void refreshCallout();
    std::shared_ptr<Annotation> annotation_;
    std::string reuseIdentifier_;
    bool canShowCallout_ = false;
    bool selected_ = false;
    std::shared_ptr<gui::Label> callout_;
};

enum class PinColor { Red, Green, Purple };
const char* pinColorName(PinColor color);

class PinAnnotationView : public AnnotationView {
public:
    static constexpr double kSize = 18;
    PinAnnotationView(std::shared_ptr<Annotation> annotation, std::string reuseIdentifier);
    const char* kind() const override { return "PinAnnotationView"; }
    PinColor pinColor() const { return pinColor_; }
    void setPinColor(PinColor color);
    gui::Point centerOffset() const override { return {0, -kSize / 2}; }
    void describeProperties(gui::Json& properties) const override;

private:
    PinColor pinColor_ = PinColor::Red;
};

} // namespace map
