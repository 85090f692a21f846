#pragma once
// gui::SegmentedControl: a row of segments; a tap selects one (and sends value-changed when the selection changes),
// or, when momentary, selects it only while its actions run.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/Control.h"
#include "gui/Image.h"

namespace gui {

class SegmentedControl : public Control {
public:
    static constexpr int noSegment = -1;

    explicit SegmentedControl(std::vector<std::string> titles = {}, const Rect& frame = {});
    const char* kind() const override { return "SegmentedControl"; }

    int numberOfSegments() const { return static_cast<int>(segments_.size()); }
    void insertSegment(std::string title, int index, bool animated = false);
    void removeSegment(int index, bool animated = false);
    void removeAllSegments();
    void setTitle(std::string title, int segment);
    std::string titleForSegment(int segment) const;
    void setImage(Image image, int segment);
    void setEnabled(bool enabled, int segment);
    bool isEnabledForSegment(int segment) const;
    using Control::setEnabled;
    // 0: an equal share of the width.
    void setWidth(double width, int segment);

    int selectedSegmentIndex() const { return selected_; }
    // Selects without sending value-changed; an index outside the segments selects none.
    void setSelectedSegmentIndex(int index);
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool momentary) { momentary_ = momentary; }
    void setTitleTextColor(std::optional<Color> color, ControlState state);
    std::optional<Color> titleTextColor(ControlState state) const;

    // A segment's frame in the control's coordinates, and the segment at a point (noSegment when none).
    Rect segmentFrame(int segment) const;
    int segmentAt(Point point) const;

    std::string summary() const override;
    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

protected:
    void touchUpInside(const Touch& touch) override;

private:
    struct Segment {
        std::string title;
        Image image;
        bool enabled = true;
        double width = 0;
    };
    std::vector<Segment> segments_;
    int selected_ = noSegment;
    bool momentary_ = false;
    std::map<ControlState, Color> titleColors_;
};

} // namespace gui
