#pragma once
// ProgressOverlay: the program's progress overlay. One at most exists; it covers a view while long work runs and,
// when the work may be cancelled, turns a tap into a confirmation whose "yes" posts "PROGRESS_CANCELED". Main thread
// only; the Supervisor shows, updates and hides it.
#include "gui/AlertView.h"
#include "gui/ProgressOverlayView.h"

#include <memory>

namespace tessaly {

class ProgressOverlay : public gui::ProgressOverlayView, public gui::AlertViewDelegate {
public:
    // Creates the overlay over `view` unless one exists already.
    static void prepareHUDForView(const std::shared_ptr<gui::View>& view, bool cancel);
    static std::shared_ptr<ProgressOverlay> currentHUD();
    // Removes the current overlay from its view and forgets it; the bars take touches again.
    static void cleanup();
    // Between display and dismiss.
    static bool isActive();
    // The cancel option of the current overlay.
    static bool hasCancelOption();

    void display();
    void dismiss();

    void touchesEnded(const gui::Touch& touch) override;
    void clickedButtonAtIndex(gui::AlertView& alert, int index) override;

    explicit ProgressOverlay(const gui::Rect& frame);

private:
    static void setBarsEnabled(bool enabled);
    // The hide of `overlay` has finished: forget it, unless it is no longer current or was shown again meanwhile.
    static void overlayWasHidden(gui::ProgressOverlayView& overlay);
    friend class ProgressOverlayCleaner;

    bool confirmationPending_ = false;
};

} // namespace tessaly
