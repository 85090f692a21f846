/*
 * Puts one overlay over a view, keeps the navigation bars from taking touches while it is active,
 * and turns a tap into a cancel question. The expected order is prepareHUDForView, then display
 * and dismiss on currentHUD; when the hide has finished, the cleaner object calls back and the
 * overlay is dropped. The overlay, its active flag and its cancel option live in one static
 * OverlayState, so the static methods and the instance see the same values.
 */
#include "core/ProgressOverlay.h"

#include "core/NotificationNames.h"
#include "fnd/Localization.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/NavigationBar.h"
#include "gui/NavigationController.h"
#include "gui/Application.h"
#include "gui/Window.h"

namespace tessaly {

namespace {

struct OverlayState {
    std::shared_ptr<ProgressOverlay> current;
    bool active = false;
    bool cancel = false;
};

OverlayState& state() {
    static OverlayState overlay;
    return overlay;
}

} // namespace

// Tells the overlays that their hide has finished.
class ProgressOverlayCleaner : public gui::ProgressOverlayDelegate {
public:
    void hudWasHidden(gui::ProgressOverlayView& overlay) override { ProgressOverlay::overlayWasHidden(overlay); }

    static std::shared_ptr<ProgressOverlayCleaner> shared() {
        static auto cleaner = std::make_shared<ProgressOverlayCleaner>();
        return cleaner;
    }
};

ProgressOverlay::ProgressOverlay(const gui::Rect& frame) : gui::ProgressOverlayView(frame) {}

void ProgressOverlay::prepareHUDForView(const std::shared_ptr<gui::View>& view, bool cancel) {
    OverlayState& overlay = state();
    // A second call changes nothing: the first overlay keeps its view and its cancel option until
    // cleanup.
    if (overlay.current) return;
    auto created = std::make_shared<ProgressOverlay>(view ? view->bounds() : gui::Rect());
    created->setAutoresizingMask(gui::FlexibleWidth | gui::FlexibleHeight);
    created->setBackgroundColor(gui::Color::white(0, 0.2));
    if (view) view->addSubview(created);
    created->label()->setAdjustsFontSizeToFitWidth(true);
    created->detailsLabel()->setAdjustsFontSizeToFitWidth(true);
    created->setDelegate(ProgressOverlayCleaner::shared());
    overlay.current = created;
    overlay.cancel = cancel;
}

std::shared_ptr<ProgressOverlay> ProgressOverlay::currentHUD() {
    return state().current;
}

bool ProgressOverlay::isActive() {
    return state().active;
}

bool ProgressOverlay::hasCancelOption() {
    return state().cancel;
}

void ProgressOverlay::cleanup() {
    OverlayState& overlay = state();
    if (overlay.current) overlay.current->removeFromSuperview();
    overlay.current.reset();
    // dismiss has already enabled the bars, so they are touched here only when the overlay is
    // dropped while still active.
    if (overlay.active) {
        overlay.active = false;
        setBarsEnabled(true);
    }
}

void ProgressOverlay::overlayWasHidden(gui::ProgressOverlayView& overlay) {
    OverlayState& current = state();
    if (current.current.get() != &overlay || current.active) return;
    cleanup();
}

void ProgressOverlay::setBarsEnabled(bool enabled) {
    // The navigation controller that the application delegate makes the window's root.
    auto window = gui::Application::shared().keyWindow();
    // Any other kind of root controller makes the cast null, and the bars are left as they are.
    auto navigation = window ? std::dynamic_pointer_cast<gui::NavigationController>(window->rootViewController()) : nullptr;
    if (!navigation) return;
    if (auto bar = navigation->navigationBar()) bar->setUserInteractionEnabled(enabled);
    if (auto toolbar = navigation->toolbar()) toolbar->setUserInteractionEnabled(enabled);
}

void ProgressOverlay::display() {
    show(true);
    state().active = true;
    setBarsEnabled(false);
}

void ProgressOverlay::dismiss() {
    hide(true);
    state().active = false;
    setBarsEnabled(true);
}

void ProgressOverlay::touchesEnded(const gui::Touch& touch) {
    (void)touch;
    // The pending flag keeps further taps from stacking up questions until this one is answered.
    if (!state().cancel || confirmationPending_) return;
    confirmationPending_ = true;
    // The queued block holds no ownership, so an overlay dropped before it runs is not kept alive
    // and asks nothing.
    std::weak_ptr<ProgressOverlay> weak = std::static_pointer_cast<ProgressOverlay>(shared_from_this());
    fnd::MainQueue::async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto alert = gui::AlertView::create(fnd::localizedString("PROGRESS_CANCEL_TITLE"),
                                            fnd::localizedString("PROGRESS_CANCEL_MESSAGE"), self,
                                            fnd::localizedString("NO_BUTTON"), {fnd::localizedString("YES_BUTTON")});
        alert->show();
    });
}

void ProgressOverlay::clickedButtonAtIndex(gui::AlertView& alert, int index) {
    confirmationPending_ = false;
    // Index 1 stands for YES. Either answer has cleared the pending flag by now, so after a NO a
    // later tap can ask again.
    if (index != 1 || alert.title() != fnd::localizedString("PROGRESS_CANCEL_TITLE")) return;
    // The work this overlay stood for may have ended while the question was open.
    if (state().current.get() != this || !state().active) return;
    // Dismissed before the post, so an observer already finds isActive false.
    dismiss();
    fnd::NotificationCenter::shared().post(kProgressCanceledNotification);
}

} // namespace tessaly
