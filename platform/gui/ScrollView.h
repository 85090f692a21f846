#pragma once
// gui::ScrollView: a view whose content is larger than itself; the content offset is its bounds' origin.
#include "gui/View.h"

namespace gui {

class ScrollView : public View {
public:
    using View::View;
    const char* kind() const override { return "ScrollView"; }

    Point contentOffset() const { return bounds().origin(); }
    void setContentOffset(Point offset, bool animated = false);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size) { contentSize_ = size; }
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets insets) { contentInset_ = insets; }
    // The offsets a user's scrolling can reach.
    Point maximumContentOffset() const;
    Point minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }
    // Scrolls as a user would: the offset kept inside the reachable range.
    void userScroll(Point offset);
    void scrollRectToVisible(const Rect& rect, bool animated = false);

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool bounce) { alwaysBounceVertical_ = bounce; }
    bool bouncesZoom() const { return bouncesZoom_; }
    void setBouncesZoom(bool bounces) { bouncesZoom_ = bounces; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool shows) { showsVertical_ = shows; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool shows) { showsHorizontal_ = shows; }

    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

protected:
    // After every change of the offset (tables bring rows into view here).
    virtual void contentOffsetDidChange() {}

private:
    Size contentSize_;
    EdgeInsets contentInset_;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool bouncesZoom_ = true;
    bool showsVertical_ = true;
    bool showsHorizontal_ = true;
};

} // namespace gui
