#pragma once
// MyReachability: whether the network is there and over what. Every answer reads the system's flags at the moment
// of the call, from any thread; there are no change notifications to wait for.
#include "dev/Reachability.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaly {

enum NetworkStatus : int { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

class MyReachability {
public:
    // The shared instance (the zero address: any route to the Internet), created on first use.
    static std::shared_ptr<MyReachability> sharedMyReachability();
    // The shared instance when it has been created, else empty.
    static std::shared_ptr<MyReachability> existingSharedReachability();

    static std::shared_ptr<MyReachability> reachabilityWithHostName(const std::string& hostName);
    static std::shared_ptr<MyReachability> reachabilityWithAddress(std::array<uint8_t, 4> address);
    static std::shared_ptr<MyReachability> reachabilityForInternetConnection();
    static std::shared_ptr<MyReachability> reachabilityForLocalWiFi();

    // Always the shared instance's answer: connected when no connection is required and the status is not 0.
    static bool isConnectedToNetwork();

    bool usingWiFi() const { return currentReachabilityStatus() == ReachableViaWiFi; }
    bool usingWWAN() const { return currentReachabilityStatus() == ReachableViaWWAN; }
    NetworkStatus currentReachabilityStatus() const;
    bool connectionRequired() const;

    static NetworkStatus networkStatusForFlags(dev::ReachabilityFlags flags);
    static NetworkStatus localWiFiStatusForFlags(dev::ReachabilityFlags flags);

    // Kept for the callers that start and stop watching; answers are always read when asked, so nothing is delivered.
    bool startNotifier();
    void stopNotifier();
    bool isNotifierStarted() const { return notifierStarted_; }

    MyReachability(dev::ReachabilityTarget target, bool localWiFiRef);

private:
    dev::ReachabilityTarget target_;
    bool localWiFiRef_;
    std::atomic<bool> notifierStarted_{false};
};

} // namespace tessaly
