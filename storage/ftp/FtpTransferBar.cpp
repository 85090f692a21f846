/*
 * Passes the steps of a transfer, reported from whatever thread runs it, to the notice bar and the
 * progress value on the main queue. Each report replaces the pending one under the lock, and at
 * most one delivery is queued to pick up the latest. The bar itself is created, changed and hidden
 * in main queue blocks, with the lock held only to swap or copy the pointer. Those blocks hold a
 * shared pointer to the object, so it must be owned by a std::shared_ptr.
 */
#include "storage/ftp/FtpTransferBar.h"

#include "core/Supervisor.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "gui/NoticeBar.h"
#include "storage/TransferBar.h"

namespace tessaly {

namespace {

constexpr double kMinimumInterval = 1.0 / 15.0;

} // namespace

std::string FtpTransferBar::stepText(const ftp::TransferCounters& counters, int64_t totalBytes, bool downloading,
                                     bool final) {
    const double fraction = fractionOf(counters, totalBytes);
    // Before the first byte (the client waits on the server), after the last and between transfers (most of a run,
    // and its repeats, which the status box counts) nothing moves: no bar.
    if (final || fraction <= 0 || fraction >= 1) return {};
    return TransferBar::progressText(downloading, fraction, counters.bytesPerSecond);
}

// An unknown or zero total gives 0, which avoids the division and makes stepText() return no text.
double FtpTransferBar::fractionOf(const ftp::TransferCounters& counters, int64_t totalBytes) {
    return totalBytes > 0 ? static_cast<double>(counters.bytes) / static_cast<double>(totalBytes) : 0;
}

void FtpTransferBar::showOnView(const std::shared_ptr<gui::View>& view) {
    auto self = shared_from_this();
    fnd::MainQueue::async([self, view] {
        std::shared_ptr<gui::NoticeBar> old;
        {
            std::lock_guard guard(self->lock_);
            // Taken out under the lock but hidden after it is released, so a transfer reporting
            // meanwhile does not wait for the view work.
            old = std::exchange(self->bar_, nullptr);
        }
        if (old) {
            old->hide(false);
            old->detach();
        }
        // A null view therefore only removes the old bar.
        if (!view) return;
        auto bar = gui::NoticeBar::create(view, std::string(), false, gui::NoticeBarPosition::Bottom);
        std::lock_guard guard(self->lock_);
        self->bar_ = bar;
    });
}

void FtpTransferBar::hide() {
    auto self = shared_from_this();
    fnd::MainQueue::async([self] {
        std::shared_ptr<gui::NoticeBar> bar;
        {
            std::lock_guard guard(self->lock_);
            bar = std::exchange(self->bar_, nullptr);
        }
        if (!bar) return;
        bar->hide(false);
        bar->detach();
    });
}

// Empty text is a value and is delivered, which empties the bar; nullopt would leave it alone.
void FtpTransferBar::clear() { publish(Pending{std::string(), 0.0}, true); }

// Without a progress value the one shown before stays, unlike in clear().
void FtpTransferBar::showWaiting() { publish(Pending{std::string(), std::nullopt}, true); }

void FtpTransferBar::update(const ftp::TransferCounters& counters, int64_t totalBytes, bool downloading, bool final) {
    const double fraction = fractionOf(counters, totalBytes);
    // An empty file, or one of unknown size, has nothing to measure: it counts as done.
    publish(Pending{stepText(counters, totalBytes, downloading, final),
                    totalBytes > 0 && fraction < 1 ? fraction : kAlmostDone},
            final);
}

void FtpTransferBar::publish(Pending pending, bool force) {
    const double now = fnd::Clock::shared().now();
    std::lock_guard guard(lock_);
    pending_ = std::move(pending);
    // The queued delivery will take the value just set, so even a forced one needs no second
    // block.
    if (deliveryQueued_) return;
    // A step held back here stays in pending_ until a later publish() queues a delivery. With a
    // step each 5 ms, about 13 pass between two deliveries; forced values skip the wait.
    if (!force && now - lastDelivery_ < kMinimumInterval) return;
    deliveryQueued_ = true;
    lastDelivery_ = now;
    auto self = shared_from_this();
    fnd::MainQueue::async([self] { self->deliver(); });
}

void FtpTransferBar::deliver() {
    std::optional<Pending> pending;
    std::shared_ptr<gui::NoticeBar> bar;
    {
        std::lock_guard guard(lock_);
        pending = std::exchange(pending_, std::nullopt);
        // Reset under the same lock that takes the value: a publish() after this queues a new
        // delivery, so its value is not stranded.
        deliveryQueued_ = false;
        bar = bar_;
    }
    if (!pending) return;
    if (bar && pending->text) TransferBar::showText(*bar, *pending->text);
    // Runs without a bar too, since the progress value does not depend on one.
    if (pending->progress) Supervisor::sharedSupervisor().incrementBar(pending->progress, std::nullopt);
}

std::optional<std::string> FtpTransferBar::shownTextForTesting() const {
    std::lock_guard guard(lock_);
    if (!bar_ || !bar_->isShowing()) return std::nullopt;
    return bar_->text();
}

} // namespace tessaly
