/*
 * Keeps one count for the whole process, raised and lowered by the lifetime of NetworkActivity
 * objects. Going from 0 to 1 or back notifies the observer; going from 1 to 2 is silent.
 */
#include "net/NetworkActivity.h"

#include <mutex>

namespace net {

namespace {

struct State {
    std::mutex lock;
    int inFlight = 0;
    std::function<void(bool)> observer;
};

State& state() {
    // Never destroyed: a worker still at work when the process ends may reach it then.
    static State* const shared = new State;
    return *shared;
}

void change(int delta) {
    State& shared = state();
    std::function<void(bool)> observer;
    bool active = false;
    {
        std::lock_guard guard(shared.lock);
        const bool before = shared.inFlight > 0;
        shared.inFlight += delta;
        active = shared.inFlight > 0;
        if (active == before) return;
        // Copied under the lock but called after it is released, so an observer may call
        // isActive() or setObserver() without a deadlock.
        observer = shared.observer;
    }
    if (observer) observer(active);
}

} // namespace

void NetworkActivity::setObserver(std::function<void(bool active)> observer) {
    std::lock_guard guard(state().lock);
    state().observer = std::move(observer);
}

bool NetworkActivity::isActive() {
    std::lock_guard guard(state().lock);
    return state().inFlight > 0;
}

NetworkActivity::NetworkActivity() { change(1); }

NetworkActivity::~NetworkActivity() { change(-1); }

} // namespace net
