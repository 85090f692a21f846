#pragma once
// The root view of a container controller: it asks its controller to lay the children out on every layout pass.
#include <algorithm>
#include <functional>
#include <vector>

#include "gui/Device.h"
#include "gui/View.h"

namespace gui {

class ContainerView : public View {
public:
    // The root view of a controller that lays its children out in layoutContent().
    template <class Controller> static std::shared_ptr<ContainerView> forController(Controller& controller);

    ContainerView(const Rect& frame, std::function<void()> layout) : View(frame), layout_(std::move(layout)) {}
    void layoutSubviews() override {
        if (layout_) layout_();
    }
    // Views read first on screen (a navigation bar above the content it covers).
    void setReadFirst(std::vector<std::shared_ptr<View>> views) { readFirst_ = std::move(views); }
    std::vector<std::shared_ptr<View>> readingOrder() const override {
        std::vector<std::shared_ptr<View>> order;
        for (const auto& v : readFirst_)
            if (v->superviewPointer() == this) order.push_back(v);
        for (const auto& v : subviews())
            if (std::find(order.begin(), order.end(), v) == order.end()) order.push_back(v);
        return order;
    }

private:
    std::function<void()> layout_;
    std::vector<std::shared_ptr<View>> readFirst_;
};

template <class Controller> std::shared_ptr<ContainerView> ContainerView::forController(Controller& controller) {
    std::weak_ptr<Controller> weak = std::static_pointer_cast<Controller>(controller.shared_from_this());
    auto container = std::make_shared<ContainerView>(Screen::bounds(), [weak] {
        if (auto owner = weak.lock()) owner->layoutContent();
    });
    container->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    container->setBackgroundColor(Color::whiteColor());
    return container;
}

} // namespace gui
