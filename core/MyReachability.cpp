/*
 * Answers whether a target can be reached, and over what, by fetching the system's flags for it
 * and reducing them to a NetworkStatus. The factories differ in the target they pass and in
 * localWiFiRef_, which picks one of two reductions. One instance is shared through a slot that
 * sharedLock guards, and isConnectedToNetwork asks that one.
 */
#include "core/MyReachability.h"

#include <mutex>

namespace tessaly {

namespace {

// Never destroyed, as the slot below: a worker still at work when the process ends may ask for the network then.
std::mutex& sharedLock() {
    static auto* const lock = new std::mutex;
    return *lock;
}

std::shared_ptr<MyReachability>& sharedSlot() {
    static auto* const shared = new std::shared_ptr<MyReachability>;
    return *shared;
}

} // namespace

MyReachability::MyReachability(dev::ReachabilityTarget target, bool localWiFiRef)
    : target_(std::move(target)), localWiFiRef_(localWiFiRef) {}

std::shared_ptr<MyReachability> MyReachability::sharedMyReachability() {
    std::shared_ptr<MyReachability> created;
    {
        // Check and store happen under one lock, so two threads that both come first still get the
        // same instance. startNotifier waits until the lock is released and runs only in the call
        // that created the instance.
        std::lock_guard guard(sharedLock());
        if (sharedSlot()) return sharedSlot();
        created = sharedSlot() = reachabilityForInternetConnection();
    }
    created->startNotifier();
    return created;
}

std::shared_ptr<MyReachability> MyReachability::existingSharedReachability() {
    std::lock_guard guard(sharedLock());
    return sharedSlot();
}

std::shared_ptr<MyReachability> MyReachability::reachabilityWithHostName(const std::string& hostName) {
    return std::make_shared<MyReachability>(dev::ReachabilityTarget::host(hostName), false);
}

std::shared_ptr<MyReachability> MyReachability::reachabilityWithAddress(std::array<uint8_t, 4> address) {
    return std::make_shared<MyReachability>(dev::ReachabilityTarget::ipv4Address(address), false);
}

std::shared_ptr<MyReachability> MyReachability::reachabilityForInternetConnection() {
    return std::make_shared<MyReachability>(dev::ReachabilityTarget::internet(), false);
}

std::shared_ptr<MyReachability> MyReachability::reachabilityForLocalWiFi() {
    return std::make_shared<MyReachability>(dev::ReachabilityTarget::localWiFi(), true);
}

bool MyReachability::isConnectedToNetwork() {
    auto shared = sharedMyReachability();
    // Each half fetches the flags anew. When none can be read, connectionRequired says false, and
    // it is the status that makes the answer no.
    return !shared->connectionRequired() && shared->currentReachabilityStatus() != NotReachable;
}

NetworkStatus MyReachability::currentReachabilityStatus() const {
    const auto flags = dev::reachabilityFlags(target_);
    if (!flags) return NotReachable;
    return localWiFiRef_ ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

bool MyReachability::connectionRequired() const {
    const auto flags = dev::reachabilityFlags(target_);
    return flags && (*flags & dev::ReachabilityFlag::ConnectionRequired);
}

NetworkStatus MyReachability::networkStatusForFlags(dev::ReachabilityFlags flags) {
    namespace flag = dev::ReachabilityFlag;
    if (!(flags & flag::Reachable)) return NotReachable;
    // Reachable with ConnectionRequired alone stays NotReachable; adding ConnectionOnDemand makes
    // it ReachableViaWiFi, unless InterventionRequired is set too.
    NetworkStatus status = NotReachable;
    if (!(flags & flag::ConnectionRequired)) status = ReachableViaWiFi;
    if ((flags & (flag::ConnectionOnDemand | flag::ConnectionOnTraffic)) && !(flags & flag::InterventionRequired)) {
        status = ReachableViaWiFi;
    }
    // Comes last so that it overrides: Reachable, ConnectionRequired and IsWWAN together give
    // ReachableViaWWAN, though connectionRequired is still true for them.
    if (flags & flag::IsWWAN) status = ReachableViaWWAN;
    return status;
}

NetworkStatus MyReachability::localWiFiStatusForFlags(dev::ReachabilityFlags flags) {
    namespace flag = dev::ReachabilityFlag;
    // Reachable without IsDirect counts as NotReachable here; ConnectionRequired plays no part.
    return (flags & flag::Reachable) && (flags & flag::IsDirect) ? ReachableViaWiFi : NotReachable;
}

bool MyReachability::startNotifier() {
    notifierStarted_ = true;
    return true;
}

void MyReachability::stopNotifier() {
    notifierStarted_ = false;
}

} // namespace tessaly
