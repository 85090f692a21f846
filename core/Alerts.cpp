/*
 * Shows an alert on the main thread, unless the calling thread has a hold in force. The hold is
 * one thread-local pointer that showAlert consults first: HoldAlerts swaps its collector in and
 * puts the former one back when it dies. runHoldingAlerts wraps a call in such a hold and then
 * looks into the collector. Work that the call passes to other threads raises its alerts there as
 * usual.
 */
#include "core/Alerts.h"

#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "gui/AlertView.h"

#include <utility>

namespace tessaly {

namespace {

constexpr char kHeldFormat[] = "Alert not shown: %@: %@";

std::shared_ptr<HeldAlerts>& heldHere() {
    thread_local std::shared_ptr<HeldAlerts> held;
    return held;
}

} // namespace

void showAlert(const std::string& title, const std::string& message, std::function<void()> onDismiss) {
    if (const auto& held = heldHere()) {
        FND_LOG(fnd::format(kHeldFormat, title, message));
        held->add(message);
        // Queued rather than called here: the caller may be on a worker thread, and the handler
        // belongs on the main one.
        if (onDismiss) fnd::MainQueue::async(std::move(onDismiss));
        return;
    }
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

void HeldAlerts::add(const std::string& message) {
    std::lock_guard guard(lock_);
    messages_.push_back(message);
}

bool HeldAlerts::empty() const {
    std::lock_guard guard(lock_);
    return messages_.empty();
}

// Holds must end on the thread that made them, in reverse order of creation, or the wrong
// collector is put back.
HoldAlerts::HoldAlerts(std::shared_ptr<HeldAlerts> into) : outer_(std::exchange(heldHere(), std::move(into))) {}

HoldAlerts::~HoldAlerts() { heldHere() = std::move(outer_); }

bool runHoldingAlerts(const std::function<void()>& body) {
    const auto held = std::make_shared<HeldAlerts>();
    {
        HoldAlerts hold(held);
        body();
    }
    return !held->empty();
}

} // namespace tessaly
