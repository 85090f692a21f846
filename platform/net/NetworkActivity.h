#pragma once
// The network-activity indicator: counts the exchanges in flight and tells an observer when the indicator should
// appear (the first one starts) or go (the last one ends). The composition root connects the observer to the
// interface's indicator; without one the count is kept all the same.
#include <functional>

namespace net {

class NetworkActivity {
public:
    // Called with true when activity starts and false when it ends, on the thread of the exchange.
    static void setObserver(std::function<void(bool active)> observer);
    static bool isActive();

    // One exchange in flight for the life of the object.
    NetworkActivity();
    ~NetworkActivity();
    NetworkActivity(const NetworkActivity&) = delete;
    NetworkActivity& operator=(const NetworkActivity&) = delete;
};

} // namespace net
