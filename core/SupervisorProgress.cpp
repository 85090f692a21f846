// Supervisor: progress reports, status lines and the cancellation handshake.
#include "core/Supervisor.h"

#include "core/Alerts.h"
#include "core/NotificationNames.h"
#include "core/ProgressOverlay.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"

#include <algorithm>

namespace tessaly {

namespace {

// Turns progress reports into notifications, drives the activity overlay and carries out a
// cancellation. Reports and share changes pass through the main queue, so a share applies to
// exactly the reports queued after it. That queue also serializes progressShare_ and runFraction_,
// which are used without a lock, while progressMessage_ has lock_ because progressMessage() may be
// called from other threads.
constexpr char kPleaseWaitSuffix[] = "\n%@...";

} // namespace

void Supervisor::notifyProgress(std::optional<double> progress, std::optional<std::string> message) {
    // The main queue runs reports one by one in the order they were made; nothing holds it between them, so a run
    // of many small steps never freezes the screen.
    fnd::MainQueue::async([this, progress, message = std::move(message)] { incrementBar(progress, message); });
}

void Supervisor::incrementBar(std::optional<double> progress, std::optional<std::string> displayText) {
    auto& center = fnd::NotificationCenter::shared();
    if (displayText) {
        {
            // The lock covers only the assignment. Posting after its release lets an observer call
            // progressMessage().
            std::lock_guard guard(lock_);
            progressMessage_ = *displayText;
        }
        center.post(kUpdateProgressTextNotification, *displayText);
    }
    if (!progress) return;
    if (progressShare_) {
        const double fraction = std::clamp(*progress, 0.0, 1.0);
        // Maps a step's own 0 to 1 onto its share of the run: in a share of 0.25 to 0.75, progress
        // 0.5 gives 0.25 + 0.5 * 0.5 = 0.5. The maximum keeps the bar from moving back, so a later
        // 0.2, which maps to 0.35, still posts 0.5.
        runFraction_ = std::max(runFraction_, progressShare_->start + fraction * (progressShare_->end - progressShare_->start));
        progress = runFraction_;
    }
    center.post(kUpdateProgressNotification, *progress);
}

void Supervisor::notifyProgressShare(double start, double end) {
    start = std::clamp(start, 0.0, 1.0);
    // start must be clamped first, because it is the lower bound here and may not exceed 1. A
    // reversed pair such as 0.8 and 0.5 becomes the empty share 0.8 to 0.8.
    end = std::clamp(end, start, 1.0);
    fnd::MainQueue::async([this, start, end] { progressShare_ = ProgressShare{start, end}; });
}

void Supervisor::endProgressShares() {
    fnd::MainQueue::async([this] {
        progressShare_.reset();
        // Without this reset the maximum in incrementBar would hold the next run's bar at the
        // level this one reached.
        runFraction_ = 0;
    });
}

void Supervisor::showProgressViewWithMessage(const std::string& message, bool, const std::shared_ptr<gui::View>&) {
    const std::string pleaseWait = fnd::localizedString("PLEASE_WAIT");
    std::string text = message;
    // The suffix is added only if the message does not already contain the localized text, so it
    // is not shown twice.
    if (text.find(pleaseWait) == std::string::npos) text += fnd::format(kPleaseWaitSuffix, pleaseWait);
    fnd::NotificationCenter::shared().post(kUpdateProgressTextNotification, text);
}

std::string Supervisor::progressMessage() const {
    std::lock_guard guard(lock_);
    return progressMessage_;
}

void Supervisor::showActivityIndicatorViewWithMessage(const std::string& message, bool cancel,
                                                     const std::shared_ptr<gui::View>& view) {
    fnd::MainQueue::async([message, cancel, view] {
        // An overlay already on screen is reused: the new message replaces its label, but the new
        // view and cancel option are ignored.
        if (!ProgressOverlay::isActive()) {
            ProgressOverlay::prepareHUDForView(view, cancel);
            if (auto overlay = ProgressOverlay::currentHUD()) overlay->setMode(gui::ProgressOverlayMode::Indeterminate);
        }
        auto overlay = ProgressOverlay::currentHUD();
        if (!overlay) return;
        overlay->setLabelText(message);
        // The detail follows the cancel option the overlay was prepared with, which a later request cannot change.
        overlay->setDetailsLabelText(
            fnd::localizedString(ProgressOverlay::hasCancelOption() ? "PLEASE_WAIT_OR_CANCEL" : "PLEASE_WAIT"));
        overlay->display();
        fnd::MainQueue::runOnce(0);
    });
}

void Supervisor::dismissActivityIndicatorView() {
    // Queued like the request to show, so a dismissal asked for after it also acts after it.
    fnd::MainQueue::async([] {
        if (auto overlay = ProgressOverlay::currentHUD()) overlay->dismiss();
        ProgressOverlay::cleanup();
    });
}

void Supervisor::displayNoInternetConnectionMessage() {
    showAlert(fnd::localizedString("WARNING"), fnd::localizedString("NO_INTENET_CONNECTION"));
}

// The flag is set before the files go, so code that loses a temporary file can already see the
// cancellation. The notification comes last, after both removals have been tried; a failed removal
// does not hold it back.
void Supervisor::handleProgressCanceled() {
    fCanceled_ = true;
    removeTemporaryFiles();
    removeTemporaryFolders();
    fnd::NotificationCenter::shared().post(kOperationCanceledNotification);
}

} // namespace tessaly
