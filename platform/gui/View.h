#pragma once
// gui::View: the base of everything on screen. A view is data: a stable identity, a kind, a frame in points, its
// properties and its subviews; describe() gives all of it as JSON for the display and for tests. Views live on the
// main thread and are owned through shared_ptr by their superview.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gui/Color.h"
#include "gui/Geometry.h"

namespace gui {

class GestureRecognizer;
class View;
class Window;

using Json = nlohmann::ordered_json;

enum class TouchPhase { Began, Moved, Ended, Cancelled };

struct Touch {
    TouchPhase phase = TouchPhase::Began;
    Point windowLocation;
    int tapCount = 1;
    double timestamp = 0;
    std::weak_ptr<View> view; // the view the touch began in
    Point locationIn(const View& view) const;
};

// How a view follows its superview's size changes.
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    FlexibleLeftMargin = 1 << 0,
    FlexibleWidth = 1 << 1,
    FlexibleRightMargin = 1 << 2,
    FlexibleTopMargin = 1 << 3,
    FlexibleHeight = 1 << 4,
    FlexibleBottomMargin = 1 << 5,
};

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center, Top, Bottom, Left, Right };

class View : public std::enable_shared_from_this<View> {
public:
    using Id = int64_t;

    View();
    explicit View(const Rect& frame);
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Unique in the process and fixed for the view's life.
    Id viewId() const { return id_; }
    // The kind the description names ("View", "Label", "Button", ...).
    virtual const char* kind() const { return "View"; }

    // Geometry. The frame is in the superview's coordinates; with a transform it is the scaled box around centre.
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point center() const { return center_; }
    void setCenter(Point center);
    Transform transform() const { return transform_; }
    void setTransform(Transform transform);
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }

    // Appearance.
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width) { borderWidth_ = width; }
    std::optional<Color> borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<Color> color) { borderColor_ = color; }
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode) { contentMode_ = mode; }
    // The tint: the view's own, else its superview's, else the system blue.
    Color tintColor() const;
    void setTintColor(std::optional<Color> color) { tintColor_ = color; }

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    std::shared_ptr<View> viewWithTag(int tag);
    const std::optional<std::string>& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::optional<std::string> label) { accessibilityLabel_ = std::move(label); }
    const std::optional<std::string>& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::optional<std::string> id) { accessibilityIdentifier_ = std::move(id); }

    // Hierarchy. Adding a view that has a superview moves it.
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void insertSubviewBelow(const std::shared_ptr<View>& view, const View& sibling);
    void insertSubviewAbove(const std::shared_ptr<View>& view, const View& sibling);
    void bringSubviewToFront(const View& view);
    void sendSubviewToBack(const View& view);
    void removeFromSuperview();
    std::shared_ptr<View> superview() const;
    // The superview without taking a share of it (also while it is being made).
    View* superviewPointer() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // The window the view is in, if any.
    std::shared_ptr<Window> window() const;
    bool isDescendantOf(const View& ancestor) const;

    // Layout: layoutSubviews runs in the next layout pass after a size change or setNeedsLayout.
    void setNeedsLayout() { needsLayout_ = true; }
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(Size size) const {
        (void)size;
        return bounds_.size();
    }
    void sizeToFit();

    // Coordinates; a null view means window coordinates.
    Point convertPoint(Point point, const View* toView) const;
    Point convertPointFrom(Point point, const View* fromView) const;
    Rect convertRect(const Rect& rect, const View* toView) const;
    Rect frameInWindow() const { return convertRect(bounds_, nullptr); }
    // Not hidden, visible enough and in a window, itself and every superview.
    bool isVisibleOnScreen() const;

    // Input.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    // The deepest view at a point (in this view's coordinates) that takes touches.
    virtual std::shared_ptr<View> hitTest(Point point);
    virtual bool pointInside(Point point) const;
    // Whether this view itself takes touches now (hidden, transparent and disabled views do not).
    virtual bool acceptsTouches() const;
    // Touches go to the view they began in; the default passes them on to the superview.
    virtual void touchesBegan(const Touch& touch);
    virtual void touchesMoved(const Touch& touch);
    virtual void touchesEnded(const Touch& touch);
    virtual void touchesCancelled(const Touch& touch);

    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const GestureRecognizer& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // Keyboard focus.
    virtual bool canBecomeFirstResponder() const { return false; }
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;
    // Ends editing in this view or any view inside it; true when nothing edits any more.
    bool endEditing(bool force);

    // Description. describe() is the view and its subtree; subclasses add their own properties.
    Json describe() const;
    virtual void describeProperties(Json& properties) const;
    // The inputs the view takes ("tap", "toggle", "type", ...), for the display.
    virtual std::vector<std::string> inputActions() const;
    // The text a user reads on the view (a label's text, a button's title), used to find views by text.
    virtual std::string displayText() const { return {}; }
    // One line for the screen text; empty to say nothing. A view that summarizes its subviews hides them there.
    virtual std::string summary() const { return {}; }
    virtual bool summarizesSubviews() const { return false; }
    // The subviews in the order the screen text reads them (back to front unless a view knows better).
    virtual std::vector<std::shared_ptr<View>> readingOrder() const { return subviews_; }

protected:
    // Hooks for subclasses.
    virtual void didAddSubview(View& subview) { (void)subview; }
    virtual void willRemoveSubview(View& subview) { (void)subview; }
    virtual void didMoveToWindow() {}
    virtual void didMoveToSuperview() {}
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}
    // Asked before the focus leaves this view; false keeps it (unless forced).
    virtual bool shouldResignFirstResponder() { return true; }
    // Asked before the focus comes; false refuses it.
    virtual bool shouldBecomeFirstResponder() { return true; }
    // Puts a subview kept in a member in place of the one there before (at the back, or in front).
    void replaceSubview(std::shared_ptr<View>& slot, std::shared_ptr<View> view, bool atBack);

private:
    friend class Window;
    void attach(const std::shared_ptr<View>& view, size_t index);
    void resizeSubviews(Size oldSize);
    void windowChanged(const std::shared_ptr<Window>& oldWindow);
    Point toSuperview(Point point) const;
    Point fromSuperview(Point point) const;

    Id id_;
    Rect bounds_;
    Point center_;
    Transform transform_;
    unsigned autoresizingMask_ = AutoresizingNone;
    bool autoresizesSubviews_ = true;
    bool hidden_ = false;
    double alpha_ = 1;
    std::optional<Color> backgroundColor_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    std::optional<Color> borderColor_;
    bool clipsToBounds_ = false;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    std::optional<Color> tintColor_;
    int tag_ = 0;
    std::optional<std::string> accessibilityLabel_;
    std::optional<std::string> accessibilityIdentifier_;
    bool userInteractionEnabled_ = true;
    bool needsLayout_ = true;
    // The superview owns this view, and clears the pointer when it goes; views add subviews while being made,
    // before a weak pointer to them could exist.
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
};

} // namespace gui
