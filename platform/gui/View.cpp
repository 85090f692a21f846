/*
 * Keeps a tree of views together with its geometry, layout, touch routing, keyboard focus and JSON
 * description. Ownership runs down through subviews_, while the raw superview_ pointer leads back
 * up and is what finds the window, the inherited tint and the coordinate chain. Position is stored
 * as centre, bounds and scale, and the frame is computed from them; a size change goes through
 * resizeSubviews, which adjusts flexible subviews and requests layout. attach and
 * removeFromSuperview note the old window, change the links, then let windowChanged drop lost
 * focus and notify the subtree. The focus itself is held by the window, so a view outside one
 * cannot take it.
 */
#include "gui/View.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "gui/DescribeHelpers.h"
#include "gui/GestureRecognizer.h"
#include "gui/Window.h"

namespace gui {

namespace {

std::atomic<View::Id> gNextId{1};

std::string demangledName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, so it is copied into the string and then
    // freed; on failure the pointer is null, which free accepts, and the raw type name is used.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : type.name();
    std::free(name);
    return result;
}

// Shares a size change among the flexible parts of one axis, in proportion to their lengths.
void resizeAxis(double& origin, double& length, double oldParent, double newParent, bool flexLow, bool flexSize,
                bool flexHigh) {
    double delta = newParent - oldParent;
    if (delta == 0 || !(flexLow || flexSize || flexHigh)) return;
    double low = origin, size = length, high = oldParent - origin - length;
    // Only flexible parts count towards the total. With origin 20, length 60 and a parent going
    // from 100 to 120, a flexible low margin and size share 20 over 80: origin becomes 25, length
    // 75, and the high margin stays 20.
    double total = (flexLow ? low : 0) + (flexSize ? size : 0) + (flexHigh ? high : 0);
    int flexCount = int(flexLow) + int(flexSize) + int(flexHigh);
    auto share = [&](bool flexible, double part) {
        if (!flexible) return 0.0;
        // When the flexible parts add up to nothing there is no proportion to follow, so the
        // change is split evenly, which also avoids dividing by zero.
        return total > 0 ? delta * part / total : delta / flexCount;
    };
    origin += share(flexLow, low);
    // The high margin has no variable to update: it is whatever the new origin and length leave of
    // the parent. A shrinking parent can bring the length down to 0 but not below.
    length = std::max(0.0, length + share(flexSize, size));
}

} // namespace

Point Touch::locationIn(const View& view) const { return view.convertPointFrom(windowLocation, nullptr); }

View::View() : id_(gNextId.fetch_add(1)) {}

View::View(const Rect& frame) : View() { setFrame(frame); }

View::~View() {
    // Others may hold shares of the subviews and recognizers and keep them alive longer than this
    // view, so their raw back pointers are cleared here.
    for (const auto& sub : subviews_) sub->superview_ = nullptr;
    for (const auto& r : recognizers_) r->view_ = nullptr;
}

// The lock gives null while the superview is still being constructed, because no shared_ptr owns
// it yet; superviewPointer works even then.
std::shared_ptr<View> View::superview() const { return superview_ ? superview_->weak_from_this().lock() : nullptr; }

// ---- geometry

Rect View::frame() const {
    // The absolute value keeps a mirrored view, one with a negative scale, at a positive size.
    double w = bounds_.width * std::abs(transform_.scaleX);
    double h = bounds_.height * std::abs(transform_.scaleY);
    return {center_.x - w / 2, center_.y - h / 2, w, h};
}

void View::setFrame(const Rect& frame) {
    Size old = bounds_.size();
    // The frame is the scaled box, so bounds are the frame divided by the scale: a width of 100 at
    // scale 2 stores 50. A scale of 0 counts as 1 here to avoid a division by zero. The bounds
    // origin is left as it was.
    double sx = transform_.scaleX == 0 ? 1 : std::abs(transform_.scaleX);
    double sy = transform_.scaleY == 0 ? 1 : std::abs(transform_.scaleY);
    center_ = frame.center();
    bounds_.width = frame.width / sx;
    bounds_.height = frame.height / sy;
    if (old != bounds_.size()) resizeSubviews(old);
}

void View::setBounds(const Rect& bounds) {
    Size old = bounds_.size();
    bounds_ = bounds;
    // Only a size change affects the subviews' frames and requests layout; moving the bounds
    // origin alone does neither. The centre stays, so a new size grows or shrinks the frame around
    // it.
    if (old != bounds_.size()) resizeSubviews(old);
}

void View::setCenter(Point center) { center_ = center; }

void View::setTransform(Transform transform) { transform_ = transform; }

void View::resizeSubviews(Size oldSize) {
    // Layout is requested before the autoresizing check, so a view that turns autoresizing off
    // still gets its layoutSubviews call.
    needsLayout_ = true;
    if (!autoresizesSubviews_) return;
    for (const auto& sub : subviews_) {
        unsigned m = sub->autoresizingMask_;
        if (m == AutoresizingNone) continue;
        Rect f = sub->frame();
        resizeAxis(f.x, f.width, oldSize.width, bounds_.width, m & FlexibleLeftMargin, m & FlexibleWidth,
                   m & FlexibleRightMargin);
        resizeAxis(f.y, f.height, oldSize.height, bounds_.height, m & FlexibleTopMargin, m & FlexibleHeight,
                   m & FlexibleBottomMargin);
        // setFrame calls resizeSubviews on the subview when its size changes, which carries the
        // resize down the tree. bounds_ already holds the new size here, hence the old one as a
        // parameter.
        sub->setFrame(f);
    }
}

void View::sizeToFit() {
    Size fit = sizeThatFits(bounds_.size());
    Rect f = frame();
    // sizeThatFits answers in bounds units and setFrame takes frame units, so the scale is applied
    // in between. The top left corner stays in place, not the centre.
    setFrame({f.x, f.y, fit.width * std::abs(transform_.scaleX), fit.height * std::abs(transform_.scaleY)});
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the call, so that a setNeedsLayout made inside layoutSubviews survives
        // and is served by the next pass.
        needsLayout_ = false;
        layoutSubviews();
    }
    auto children = subviews_; // layout may change the list
    for (const auto& sub : children) sub->layoutIfNeeded();
}

// ---- appearance

void View::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    // A hidden view must not keep the keyboard focus, so it is taken from the whole subtree by
    // force, without asking shouldResignFirstResponder.
    if (hidden) endEditing(true);
}

void View::setAlpha(double alpha) { alpha_ = std::clamp(alpha, 0.0, 1.0); }

Color View::tintColor() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->tintColor_) return *v->tintColor_;
    return Color::rgb255(0, 122, 255);
}

std::shared_ptr<View> View::viewWithTag(int tag) {
    // Depth first with the view itself checked before its subviews, so the first match in back to
    // front order wins when tags repeat.
    if (tag_ == tag) return shared_from_this();
    for (const auto& sub : subviews_)
        if (auto found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

// ---- hierarchy

std::shared_ptr<Window> View::window() const {
    const View* top = this;
    while (top->superview_) top = top->superview_;
    // Only a Window at the very top counts; a detached tree gives null.
    if (auto* window = dynamic_cast<const Window*>(top))
        return std::static_pointer_cast<Window>(const_cast<Window*>(window)->weak_from_this().lock());
    return nullptr;
}

bool View::isDescendantOf(const View& ancestor) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == &ancestor) return true;
    return false;
}

void View::attach(const std::shared_ptr<View>& view, size_t index) {
    // Adding an ancestor, or the view itself, would make a cycle that owns itself and send every
    // climb through superview_ into an endless loop.
    if (!view || view.get() == this || isDescendantOf(*view)) return;
    auto keep = view;
    auto oldWindow = view->window();
    if (View* old = view->superview_) {
        old->willRemoveSubview(*view);
        auto& list = old->subviews_;
        auto it = std::find(list.begin(), list.end(), view);
        if (it != list.end()) {
            // Erasing an earlier entry of the same list moves the target one place down. In [A, B,
            // C], inserting A at 2 means before C; after the erase C is at 1, so the index becomes
            // 1 and the result is [B, A, C].
            if (old == this && size_t(it - list.begin()) < index) --index;
            list.erase(it);
        }
    }
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    // The link is set before the hooks run, since windowChanged finds the new window by climbing
    // it. A move between superviews gives one didMoveToSuperview call, with no stop at null.
    view->superview_ = this;
    view->didMoveToSuperview();
    view->windowChanged(oldWindow);
    didAddSubview(*view);
}

void View::addSubview(const std::shared_ptr<View>& view) { attach(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) { attach(view, index); }

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View& sibling) {
    for (size_t i = 0; i < subviews_.size(); ++i)
        if (subviews_[i].get() == &sibling) return attach(view, i);
    addSubview(view);
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const View& sibling) {
    for (size_t i = 0; i < subviews_.size(); ++i)
        if (subviews_[i].get() == &sibling) return attach(view, i + 1);
    // A sibling that is not a direct subview gives no position, so the view goes in front of all
    // others.
    addSubview(view);
}

void View::replaceSubview(std::shared_ptr<View>& slot, std::shared_ptr<View> view, bool atBack) {
    // The slot's view may have been moved to another superview since; then it is left where it is.
    // A null new view just empties the slot.
    if (slot && slot->superview_ == this) slot->removeFromSuperview();
    slot = std::move(view);
    if (!slot) return;
    if (atBack) insertSubview(slot, 0);
    else addSubview(slot);
    setNeedsLayout();
}

void View::bringSubviewToFront(const View& view) {
    for (size_t i = 0; i < subviews_.size(); ++i) {
        if (subviews_[i].get() == &view) {
            // The order is changed directly in the list rather than through attach, so no
            // hierarchy hooks run and focus stays put. The local share keeps the view alive
            // between erase and insertion.
            auto keep = subviews_[i];
            subviews_.erase(subviews_.begin() + static_cast<std::ptrdiff_t>(i));
            subviews_.push_back(keep);
            return;
        }
    }
}

void View::sendSubviewToBack(const View& view) {
    for (size_t i = 0; i < subviews_.size(); ++i) {
        if (subviews_[i].get() == &view) {
            auto keep = subviews_[i];
            subviews_.erase(subviews_.begin() + static_cast<std::ptrdiff_t>(i));
            subviews_.insert(subviews_.begin(), keep);
            return;
        }
    }
}

void View::removeFromSuperview() {
    View* parent = superview_;
    if (!parent) return;
    auto keep = weak_from_this().lock(); // the superview's share, about to go
    // Read while superview_ is still set; afterwards the climb would end at this view and the old
    // window could not be found.
    auto oldWindow = window();
    parent->willRemoveSubview(*this);
    auto& list = parent->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }), list.end());
    superview_ = nullptr;
    didMoveToSuperview();
    windowChanged(oldWindow);
}

void View::windowChanged(const std::shared_ptr<Window>& oldWindow) {
    auto newWindow = window();
    // A move inside one window ends here, so a text field in the moved subtree keeps its focus.
    if (oldWindow == newWindow) return;
    if (oldWindow) {
        if (auto responder = oldWindow->firstResponder(); responder && responder->isDescendantOf(*this)) {
            // The focus is cleared before the hook, which therefore finds the view no longer first
            // responder. The view is not asked, as it has already left the window.
            oldWindow->setFirstResponder(nullptr);
            responder->didResignFirstResponder();
        }
    }
    std::vector<View*> stack{this};
    while (!stack.empty()) {
        View* v = stack.back();
        stack.pop_back();
        // A view hears of the new window before its subviews do.
        v->didMoveToWindow();
        for (const auto& sub : v->subviews_) stack.push_back(sub.get());
    }
}

// ---- coordinates

Point View::toSuperview(Point p) const {
    // The centre of bounds lands on center_, and the scale works around it. With bounds (0, 0,
    // 100, 50), centre (200, 100) and scale 2, the point (0, 0) maps to (100, 50), the frame's
    // corner. Raising the bounds origin shifts the content the other way, which is how an offset
    // scrolls.
    double bx = bounds_.x + bounds_.width / 2, by = bounds_.y + bounds_.height / 2;
    return {center_.x + (p.x - bx) * transform_.scaleX, center_.y + (p.y - by) * transform_.scaleY};
}

Point View::fromSuperview(Point p) const {
    double bx = bounds_.x + bounds_.width / 2, by = bounds_.y + bounds_.height / 2;
    // Exact inverse of toSuperview except at scale 0, which has none; 1 is used instead to keep
    // the result finite.
    double sx = transform_.scaleX == 0 ? 1 : transform_.scaleX, sy = transform_.scaleY == 0 ? 1 : transform_.scaleY;
    return {bx + (p.x - center_.x) / sx, by + (p.y - center_.y) / sy};
}

Point View::convertPoint(Point point, const View* toView) const {
    // Up to the top of this tree, then down to the other view.
    const View* v = this;
    while (v && v != toView) {
        const View* parent = v->superview_;
        if (!parent) {
            // A window at the top adds no step, because its own coordinates are already window
            // coordinates. The top view of a detached tree does convert once, into the space its
            // superview would have.
            if (dynamic_cast<const Window*>(v) == nullptr) point = v->toSuperview(point);
            break;
        }
        point = v->toSuperview(point);
        v = parent;
    }
    // If toView was not met on the way up, the point is now in window coordinates and is taken
    // down the other branch from there.
    if (!toView || v == toView) return point;
    return toView->convertPointFrom(point, nullptr);
}

Point View::convertPointFrom(Point point, const View* fromView) const {
    if (fromView) point = fromView->convertPoint(point, nullptr);
    // Collected from this view upwards and applied in reverse, as the conversion has to run from
    // the top down.
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->superview_) chain.push_back(v);
    // Window coordinates are the top view's superview space (a window's own frame starts at the screen origin).
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        bool isTopWindow = it == chain.rbegin() && dynamic_cast<const Window*>(*it) != nullptr;
        if (!isTopWindow) point = (*it)->fromSuperview(point);
    }
    return point;
}

Rect View::convertRect(const Rect& rect, const View* toView) const {
    Point a = convertPoint(rect.origin(), toView);
    Point b = convertPoint({rect.maxX(), rect.maxY()}, toView);
    // A negative scale swaps the corners, so the minimum and the absolute difference restore a
    // rectangle with a positive size.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

bool View::isVisibleOnScreen() const {
    for (const View* v = this; v; v = v->superview_) {
        // Alpha is tested view by view and not multiplied: two nested views at 0.05 both pass,
        // though together they show 0.0025.
        if (v->hidden_ || v->alpha_ < 0.01) return false;
        if (dynamic_cast<const Window*>(v)) return static_cast<const Window*>(v)->isVisible();
    }
    return false;
}

// ---- input

bool View::acceptsTouches() const { return userInteractionEnabled_ && !hidden_ && alpha_ >= 0.01; }

bool View::pointInside(Point p) const { return bounds_.contains(p); }

std::shared_ptr<View> View::hitTest(Point point) {
    // Failing here cuts off the whole subtree: subviews of a disabled view get no touches, nor do
    // parts of them that stick out of these bounds.
    if (!acceptsTouches() || !pointInside(point)) return nullptr;
    // Later subviews lie in front, so the search runs backwards and the frontmost hit wins.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        auto sub = *it;
        if (auto hit = sub->hitTest(sub->fromSuperview(point))) return hit;
    }
    return shared_from_this();
}

void View::touchesBegan(const Touch& touch) {
    if (superview_) superview_->touchesBegan(touch);
}
void View::touchesMoved(const Touch& touch) {
    if (superview_) superview_->touchesMoved(touch);
}
void View::touchesEnded(const Touch& touch) {
    if (superview_) superview_->touchesEnded(touch);
}
void View::touchesCancelled(const Touch& touch) {
    if (superview_) superview_->touchesCancelled(touch);
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // A recognizer serves one view at a time. Removal from the old view clears view_, which is why
    // it is set again only at the end; adding it twice to the same view keeps one entry.
    if (View* old = recognizer->view(); old && old != this) old->removeGestureRecognizer(*recognizer);
    if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) == recognizers_.end())
        recognizers_.push_back(recognizer);
    recognizer->view_ = this;
}

void View::removeGestureRecognizer(const GestureRecognizer& recognizer) {
    // Done before the erase, which may release the last share of the recognizer.
    if (recognizer.view_ == this) const_cast<GestureRecognizer&>(recognizer).view_ = nullptr;
    recognizers_.erase(std::remove_if(recognizers_.begin(), recognizers_.end(),
                                      [&](const auto& r) { return r.get() == &recognizer; }),
                       recognizers_.end());
}

// ---- keyboard focus

bool View::isFirstResponder() const {
    auto w = window();
    return w && w->firstResponder().get() == this;
}

bool View::becomeFirstResponder() {
    auto w = window();
    if (!w || !canBecomeFirstResponder()) return false;
    if (isFirstResponder()) return true;
    // This view is asked before the current responder is, so a refusal here leaves the existing
    // focus untouched. The current one can refuse too, and then nothing changes.
    if (!shouldBecomeFirstResponder()) return false;
    if (auto current = w->firstResponder(); current && !current->resignFirstResponder()) return false;
    // Set before the hook, so that isFirstResponder is already true inside
    // didBecomeFirstResponder.
    w->setFirstResponder(shared_from_this());
    didBecomeFirstResponder();
    return true;
}

bool View::resignFirstResponder() {
    auto w = window();
    // Not holding the focus counts as success, so callers can treat false purely as a refusal.
    if (!w || w->firstResponder().get() != this) return true;
    if (!shouldResignFirstResponder()) return false;
    w->setFirstResponder(nullptr);
    didResignFirstResponder();
    return true;
}

bool View::endEditing(bool force) {
    auto w = window();
    if (!w) return true;
    auto responder = w->firstResponder();
    if (!responder || !responder->isDescendantOf(*this)) return true;
    if (force) {
        // Skips shouldResignFirstResponder, so the responder cannot refuse, but it still gets its
        // didResign hook to clean up.
        w->setFirstResponder(nullptr);
        responder->didResignFirstResponder();
        return true;
    }
    return responder->resignFirstResponder();
}

// ---- description

std::vector<std::string> View::inputActions() const {
    std::vector<std::string> actions;
    for (const auto& r : recognizers_)
        if (r->isEnabled()) actions.emplace_back(r->kind());
    return actions;
}

void View::describeProperties(Json& properties) const { (void)properties; }

Json View::describe() const {
    Json node;
    node["id"] = id_;
    node["kind"] = kind();
    // typeid on the dereferenced object names the dynamic class, so a subclass shows its own name
    // here even when it inherits kind().
    node["class"] = demangledName(typeid(*this));
    node["frame"] = rectJson(frame());
    node["bounds"] = rectJson(bounds_);
    node["hidden"] = hidden_;
    node["alpha"] = alpha_;
    node["backgroundColor"] = colorJson(backgroundColor_);
    node["cornerRadius"] = cornerRadius_;
    node["borderWidth"] = borderWidth_;
    node["borderColor"] = colorJson(borderColor_);
    node["clipsToBounds"] = clipsToBounds_;
    node["transform"] = Json{{"scaleX", transform_.scaleX}, {"scaleY", transform_.scaleY}};
    node["userInteractionEnabled"] = userInteractionEnabled_;
    node["tag"] = tag_;
    node["accessibilityLabel"] = accessibilityLabel_ ? Json(*accessibilityLabel_) : Json(nullptr);
    // Left out altogether when unset, unlike the label above, which appears as null.
    if (accessibilityIdentifier_) node["accessibilityIdentifier"] = *accessibilityIdentifier_;
    node["actions"] = inputActions();
    // Subclasses write into an object of their own, so their keys cannot overwrite the common
    // ones.
    Json properties = Json::object();
    describeProperties(properties);
    node["properties"] = std::move(properties);
    Json children = Json::array();
    // Recurses in subview order, so the children are listed back to front.
    for (const auto& sub : subviews_) children.push_back(sub->describe());
    node["children"] = std::move(children);
    return node;
}

} // namespace gui
