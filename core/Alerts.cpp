#include "core/Alerts.h"

#include "fnd/Localization.h"
#include "fnd/threads/MainQueue.h"
#include "gui/AlertView.h"

namespace tessaly {

void showAlert(const std::string& title, const std::string& message, std::function<void()> onDismiss) {
    auto present = [title, message, onDismiss = std::move(onDismiss)] {
        auto alert = gui::AlertView::create(title, message, {}, fnd::localizedString("OK_BUTTON"));
        if (onDismiss) alert->setDismissedHandler([onDismiss](gui::AlertView&, int) { onDismiss(); });
        alert->show();
    };
    if (fnd::MainQueue::isMainThread()) {
        present();
    } else {
        fnd::MainQueue::async(std::move(present));
    }
}

} // namespace tessaly
