#pragma once
// Network reachability in the platform's terms: the flags the system answers for a target (the Internet,
// the link-local network, an address, a host name), judged from the machine's routes and interfaces, or
// forced by the simulated device's Network.plist ("Reachability": "none", "wifi" or "cellular").
// There are no change notifications: callers ask when they need to know.
#include "dev/NetworkSnapshot.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dev {

// The platform's flag values.
using ReachabilityFlags = std::uint32_t;
namespace ReachabilityFlag {
inline constexpr ReachabilityFlags TransientConnection = 1u << 0;
inline constexpr ReachabilityFlags Reachable = 1u << 1;
inline constexpr ReachabilityFlags ConnectionRequired = 1u << 2;
inline constexpr ReachabilityFlags ConnectionOnTraffic = 1u << 3;
inline constexpr ReachabilityFlags InterventionRequired = 1u << 4;
inline constexpr ReachabilityFlags ConnectionOnDemand = 1u << 5;
inline constexpr ReachabilityFlags IsLocalAddress = 1u << 16;
inline constexpr ReachabilityFlags IsDirect = 1u << 17;
inline constexpr ReachabilityFlags IsWWAN = 1u << 18;
} // namespace ReachabilityFlag

struct ReachabilityTarget {
    enum class Kind { Internet, LocalWiFi, Address, HostName };
    Kind kind = Kind::Internet;
    std::array<std::uint8_t, 4> address{}; // IPv4, network byte order (Address)
    std::string hostName;                  // (HostName)

    // The zero address: any route to the Internet.
    static ReachabilityTarget internet();
    // The link-local network 169.254.0.0, judged by the direct-link flag.
    static ReachabilityTarget localWiFi();
    static ReachabilityTarget ipv4Address(std::array<std::uint8_t, 4> address);
    // "localhost" and dotted IPv4 texts are taken as addresses; any other name is judged by the
    // Internet route (no name is looked up).
    static ReachabilityTarget host(std::string name);
};

// What the simulated device's network file asks for.
enum class ForcedNetwork { None, Unreachable, WiFi, Cellular };

// Network.plist now: ForcedNetwork::None when the file is absent or says something else (logged).
ForcedNetwork readForcedNetwork();

// The flags of a target on a network. Pure: the rules of the system provider.
ReachabilityFlags reachabilityFlags(const NetworkSnapshot& network, const ReachabilityTarget& target);
// The flags of a target when the network is forced (not None).
ReachabilityFlags forcedReachabilityFlags(ForcedNetwork network, const ReachabilityTarget& target);

class ReachabilityProvider {
public:
    virtual ~ReachabilityProvider() = default;
    // The flags now; none when they cannot be read.
    virtual std::optional<ReachabilityFlags> flags(const ReachabilityTarget& target) = 0;
};

// The machine's real state, unless Network.plist forces an answer.
class SystemReachabilityProvider : public ReachabilityProvider {
public:
    std::optional<ReachabilityFlags> flags(const ReachabilityTarget& target) override;
};

// Answers the same flags (or none) for every target until told otherwise; for tests of the callers.
class FixedReachabilityProvider : public ReachabilityProvider {
public:
    explicit FixedReachabilityProvider(std::optional<ReachabilityFlags> flags) : flags_(flags) {}
    std::optional<ReachabilityFlags> flags(const ReachabilityTarget& target) override;
    void setFlags(std::optional<ReachabilityFlags> flags);

private:
    std::mutex mutex_;
    std::optional<ReachabilityFlags> flags_;
};

// The process-wide provider (the system's until replaced; never empty), safe from any thread.
std::shared_ptr<ReachabilityProvider> currentReachabilityProvider();
// Makes `provider` current (the system's again when empty) and answers the one it replaces.
std::shared_ptr<ReachabilityProvider> setCurrentReachabilityProvider(std::shared_ptr<ReachabilityProvider> provider);

// The current provider's flags for a target.
std::optional<ReachabilityFlags> reachabilityFlags(const ReachabilityTarget& target);

} // namespace dev
