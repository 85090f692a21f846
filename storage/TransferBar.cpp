/*
 * Shows a transfer's progress as text on a notice bar and, for some transfers, as the overall
 * progress. The queued closures hold the shared State and not the TransferBar, so they may run
 * after it is gone. The bar pointer is reached through State::bar(), which aborts off the main
 * thread. Steps have an effect only after showOnView has made a bar.
 */
#include "storage/TransferBar.h"

#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "gui/NoticeBar.h"

#include <cstdio>
#include <cstdlib>

namespace tessaly {

namespace {

constexpr char kOffMainThread[] = "The transfer bar was reached off the main thread";
constexpr char kRateFormat[] = "%@: %.0f%% @ %.0f%@";
constexpr char kFastRateFormat[] = "%@: %.0f%% @ %.2f%@";
constexpr char kWholeRateFormat[] = "%s: %.0f%% @ %.0ld%s";
constexpr char kFastWholeRateFormat[] = "%s: %.0f%% @ %.2ld%s";
constexpr char kNoRateFormat[] = "%@: %.0f%%";
constexpr char kKilobyteUnit[] = "Kb/s";
constexpr char kMegabyteUnit[] = "Mb/s";
constexpr double kKibibyte = 1024.0;

} // namespace

std::string TransferBar::progressText(bool downloading, double fraction, double bytesPerSecond, RateDigits digits) {
    if (fraction <= -1) return {};
    const char* direction = downloading ? "DL" : "UP";
    const double percent = fraction * 100;
    if (bytesPerSecond < 0) return fnd::format(kNoRateFormat, direction, percent);
    const double kibPerSecond = bytesPerSecond / kKibibyte;
    // 2097152 bytes/s is 2048 KiB/s and shows as "2.00Mb/s"; exactly 1048576 bytes/s is not above
    // the limit and shows as "1024Kb/s".
    const bool fast = kibPerSecond > kKibibyte;
    const double rate = fast ? kibPerSecond / kKibibyte : kibPerSecond;
    const char* unit = fast ? kMegabyteUnit : kKilobyteUnit;
    if (digits == RateDigits::Fraction) return fnd::format(fast ? kFastRateFormat : kRateFormat, direction, percent, rate, unit);
    char text[128];
    // The cast drops the fraction, so a rate of 2.9 Mb/s shows as "02Mb/s".
    std::snprintf(text, sizeof text, fast ? kFastWholeRateFormat : kWholeRateFormat, direction, percent,
                  static_cast<long>(rate), unit);
    return text;
}

std::shared_ptr<gui::NoticeBar>& TransferBar::State::bar() {
    // Checked in every build: a bar touched from a worker would race the main queue's drawing.
    if (!fnd::MainQueue::isMainThread()) {
        FND_ERROR(kOffMainThread);
        std::abort();
    }
    return bar_;
}

void TransferBar::showText(gui::NoticeBar& bar, const std::string& text) {
    if (text.empty()) {
        if (bar.isShowing()) bar.hide(false);
        return;
    }
    bar.setText(text, false);
    if (!bar.isShowing()) bar.show(false);
}

TransferBar::TransferBar() : state_(std::make_shared<State>()) {}

void TransferBar::showOnView(const std::shared_ptr<gui::View>& view) {
    fnd::MainQueue::async([state = state_, view] {
        if (!view) return;
        auto& bar = state->bar();
        if (bar) bar->hide(false);
        bar = gui::NoticeBar::create(view, std::string(), false, gui::NoticeBarPosition::Bottom);
    });
}

void TransferBar::hide() {
    fnd::MainQueue::async([state = state_] {
        auto& bar = state->bar();
        if (!bar) return;
        bar->hide(false);
        bar.reset();
    });
}

void TransferBar::whenShown(std::function<void(gui::NoticeBar& bar)> work) {
    fnd::MainQueue::async([state = state_, work = std::move(work)] {
        // The bar is looked up when the closure runs, so work queued behind a hide() is dropped.
        if (auto& bar = state->bar()) work(*bar);
    });
}

void TransferBar::showStep(bool downloading, double fraction, const std::string& text) {
    whenShown([downloading, fraction, text](gui::NoticeBar& bar) {
        // A fraction of 1 is left out here because the end of a transfer sets the overall progress
        // back to 0 below.
        if (movesRunBar(downloading) && fraction >= 0 && fraction < 1) {
            Supervisor::sharedSupervisor().notifyProgress(fraction, std::nullopt);
        }
        showText(bar, fraction >= 1 ? std::string() : text);
        if (fraction >= 1) Supervisor::sharedSupervisor().notifyProgress(0.0, std::nullopt);
    });
    // Queued behind the step above, so the bar goes after that step has drawn on it.
    if (Supervisor::sharedSupervisor().isCanceled()) hide();
}

bool TransferBar::movesRunBar(bool downloading) {
    return !downloading || Supervisor::sharedSupervisor().isProgressOfWholeRun();
}

bool TransferBar::isNewStep(double fraction) {
    const int percent = fraction < 0 ? -1 : static_cast<int>(fraction * 100);
    // The exchange compares and remembers in one atomic step, so of two threads bringing the same
    // new percent only one gets true. 0.501 and 0.509 both count as 50; the start value -2 matches
    // no percent, so the first call answers true.
    return lastPercent_.exchange(percent) != percent;
}

} // namespace tessaly
