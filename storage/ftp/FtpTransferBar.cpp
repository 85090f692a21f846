#include "storage/ftp/FtpTransferBar.h"

#include "core/Supervisor.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "gui/NoticeBar.h"

namespace tessaly {

namespace {

constexpr char kKilobyteFormat[] = "%@: %.0f%% @ %.0f%@";
constexpr char kMegabyteFormat[] = "%@: %.0f%% @ %.2f%@";
constexpr char kDownloadWord[] = "DL";
constexpr char kUploadWord[] = "UP";
constexpr char kKilobyteUnit[] = "Kb/s";
constexpr char kMegabyteUnit[] = "Mb/s";
constexpr char kNewBarText[] = "...";
// Before the first byte moves the client waits on the server (its reply, or its connection in active mode).
constexpr char kWaitingFormat[] = "%@: waiting for the FTP server...";
// 1025 KiB a second: below it the rate shows in Kb/s.
constexpr int64_t kMegabyteRateThreshold = 1025 * 1024;
constexpr double kMinimumInterval = 1.0 / 15.0;

} // namespace

std::string FtpTransferBar::text(bool downloading, double fraction, double bytesPerSecond) {
    const char* word = downloading ? kDownloadWord : kUploadWord;
    const auto rate = static_cast<int64_t>(bytesPerSecond);
    const int64_t kilobytes = rate / 1024;
    if (rate >= kMegabyteRateThreshold) {
        return fnd::format(kMegabyteFormat, word, fraction * 100.0, static_cast<double>(kilobytes / 1024),
                           kMegabyteUnit);
    }
    return fnd::format(kKilobyteFormat, word, fraction * 100.0, static_cast<double>(kilobytes), kKilobyteUnit);
}

void FtpTransferBar::showOnView(const std::shared_ptr<gui::View>& view) {
    auto self = shared_from_this();
    fnd::MainQueue::async([self, view] {
        std::shared_ptr<gui::NoticeBar> old;
        {
            std::lock_guard guard(self->lock_);
            old = std::exchange(self->bar_, nullptr);
        }
        if (old) {
            old->hide(false);
            old->detach();
        }
        if (!view) return;
        auto bar = gui::NoticeBar::create(view, kNewBarText, false, gui::NoticeBarPosition::Bottom);
        bar->show(false);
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

void FtpTransferBar::clear() { publish(Pending{kClearedText, 0.0}, true); }

void FtpTransferBar::showWaiting(const std::string& waiting) { publish(Pending{waiting, std::nullopt}, true); }

void FtpTransferBar::update(const ftp::TransferCounters& counters, int64_t totalBytes, bool downloading, bool final) {
    Pending pending;
    const double fraction = totalBytes > 0 ? static_cast<double>(counters.bytes) / static_cast<double>(totalBytes) : 0;
    if (fraction > 0) {
        pending.text = text(downloading, fraction, counters.bytesPerSecond);
    } else if (!final && totalBytes > 0) {
        pending.text = fnd::format(kWaitingFormat, downloading ? kDownloadWord : kUploadWord);
    } else {
        pending.text = kClearedText;
    }
    // An empty file, or one of unknown size, has nothing to measure: it counts as done.
    pending.progress = totalBytes > 0 && fraction < 1 ? fraction : kAlmostDone;
    publish(std::move(pending), final);
}

void FtpTransferBar::publish(Pending pending, bool force) {
    const double now = fnd::Clock::shared().now();
    std::lock_guard guard(lock_);
    pending_ = std::move(pending);
    if (deliveryQueued_) return;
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
        deliveryQueued_ = false;
        bar = bar_;
    }
    if (!pending) return;
    if (bar && pending->text) bar->setText(*pending->text, false);
    if (pending->progress) Supervisor::sharedSupervisor().incrementBar(pending->progress, std::nullopt);
}

std::optional<std::string> FtpTransferBar::shownTextForTesting() const {
    std::lock_guard guard(lock_);
    if (!bar_) return std::nullopt;
    return bar_->text();
}

} // namespace tessaly
