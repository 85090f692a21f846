#include "storage/TransferBar.h"

#include "fnd/threads/MainQueue.h"
#include "gui/NoticeBar.h"

namespace tessaly {

TransferBar::TransferBar() : state_(std::make_shared<State>()) {}

void TransferBar::showOnView(const std::shared_ptr<gui::View>& view) {
    fnd::MainQueue::async([state = state_, view] {
        if (!view) return;
        if (state->bar) state->bar->hide(false);
        state->bar = gui::NoticeBar::create(view, kIdleText, false, gui::NoticeBarPosition::Bottom);
        state->bar->show(false);
    });
}

void TransferBar::hide() {
    fnd::MainQueue::async([state = state_] {
        if (!state->bar) return;
        state->bar->hide(false);
        state->bar.reset();
    });
}

void TransferBar::whenShown(std::function<void(gui::NoticeBar& bar)> work) {
    fnd::MainQueue::async([state = state_, work = std::move(work)] {
        if (state->bar) work(*state->bar);
    });
}

bool TransferBar::isNewStep(double fraction) {
    const int percent = fraction < 0 ? -1 : static_cast<int>(fraction * 100);
    return lastPercent_.exchange(percent) != percent;
}

} // namespace tessaly
