/*
 * Answers which reachability flags hold for a target, either from a setting forced by the
 * simulated device's network file or from a snapshot of routes and interfaces. A query goes to the
 * current provider; the system one reads the file anew on each call, takes a snapshot only when
 * nothing is forced, and picks a route rule by the target's kind. The rules depend on their
 * arguments alone, so they can be tried on a hand-built snapshot. State shared between threads is
 * the provider slot, an atomic shared pointer, and the fixed provider's flags, kept under a mutex.
 */
#include "dev/Reachability.h"

#include "dev/SimulationFile.h"
#include "fnd/Log.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <strings.h>

namespace dev {

namespace {

constexpr const char* kReachabilityKey = "Reachability";
constexpr const char* kForcedNone = "none";
constexpr const char* kForcedWiFi = "wifi";
constexpr const char* kForcedCellular = "cellular";
constexpr const char* kLocalHostName = "localhost";

constexpr std::array<std::uint8_t, 4> kLinkLocalNetwork{169, 254, 0, 0};
constexpr std::array<std::uint8_t, 4> kLoopbackAddress{127, 0, 0, 1};
constexpr std::uint8_t kLoopbackFirstByte = 127;

using namespace ReachabilityFlag;

constexpr ReachabilityFlags kCellularFlags = Reachable | IsWWAN | TransientConnection;

bool isLocalLink(InterfaceKind kind) {
    return kind == InterfaceKind::WiFi || kind == InterfaceKind::Wired;
}

bool prefixMatches(const Route& route, const std::array<std::uint8_t, 4>& address) {
    int bits = route.prefixLength;
    for (int i = 0; i < 4 && bits > 0; ++i, bits -= 8) {
        std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((route.destination[i] & mask) != (address[i] & mask)) return false;
    }
    return true;
}

// Null both for a name the snapshot does not know and for an interface that is down, so callers
// skip such a route either way.
const NetworkInterface* runningInterface(const NetworkSnapshot& network, const Route& route) {
    const NetworkInterface* interface = network.interfaceNamed(route.interfaceName);
    return interface && interface->running ? interface : nullptr;
}

bool loopbackRunning(const NetworkSnapshot& network) {
    for (const NetworkInterface& interface : network.interfaces) {
        if (interface.kind == InterfaceKind::Loopback && interface.running) return true;
    }
    return false;
}

// `direct` has no say for cellular, whose flags never include IsDirect.
ReachabilityFlags flagsForLink(InterfaceKind kind, bool direct) {
    if (kind == InterfaceKind::Cellular) return kCellularFlags;
    return direct ? (Reachable | IsDirect) : Reachable;
}

// Any default route of a running interface; a local link wins over cellular, as on the phone.
ReachabilityFlags internetFlags(const NetworkSnapshot& network) {
    // Unlike the other route rules, this one does not look at the family: a default route of any
    // family counts.
    ReachabilityFlags flags = 0;
    for (const Route& route : network.routes) {
        if (route.prefixLength != 0) continue;
        const NetworkInterface* interface = runningInterface(network, route);
        if (!interface || interface->kind == InterfaceKind::Loopback) continue;
        if (isLocalLink(interface->kind)) return Reachable;
        // Remembered, not returned, because a later route may still lead over a local link.
        flags = kCellularFlags;
    }
    return flags;
}

// The link-local network is there when a running local link has a network of its own.
ReachabilityFlags localWiFiFlags(const NetworkSnapshot& network) {
    for (const Route& route : network.routes) {
        // A route through a gateway leads to somebody else's network, so it does not prove that
        // the link has one of its own.
        if (route.family != 4 || route.viaGateway) continue;
        const NetworkInterface* interface = runningInterface(network, route);
        if (interface && isLocalLink(interface->kind)) return Reachable | IsDirect;
    }
    return 0;
}

// The longest matching IPv4 route of a running interface decides.
ReachabilityFlags addressFlags(const NetworkSnapshot& network, const std::array<std::uint8_t, 4>& address) {
    // The whole 127.x.x.x range is settled here, since the loop below passes over loopback
    // interfaces.
    if (address[0] == kLoopbackFirstByte) {
        return loopbackRunning(network) ? (Reachable | IsLocalAddress | IsDirect) : 0;
    }
    const Route* best = nullptr;
    const NetworkInterface* bestInterface = nullptr;
    for (const Route& route : network.routes) {
        if (route.family != 4 || !prefixMatches(route, address)) continue;
        // On equal prefix lengths the route listed first stays.
        if (best && best->prefixLength >= route.prefixLength) continue;
        const NetworkInterface* interface = runningInterface(network, route);
        if (!interface || interface->kind == InterfaceKind::Loopback) continue;
        best = &route;
        bestInterface = interface;
    }
    return best ? flagsForLink(bestInterface->kind, !best->viaGateway) : 0;
}

// The first call creates the slot with a system provider in it. Initialising a local static is
// thread-safe, so no set-up call has to come first.
std::atomic<std::shared_ptr<ReachabilityProvider>>& currentSlot() {
    // Never destroyed: a worker still at work when the process ends may ask for the provider.
    static auto* const slot =
        new std::atomic<std::shared_ptr<ReachabilityProvider>>(std::make_shared<SystemReachabilityProvider>());
    return *slot;
}

} // namespace

ReachabilityTarget ReachabilityTarget::internet() {
    return {};
}

ReachabilityTarget ReachabilityTarget::localWiFi() {
    ReachabilityTarget target;
    target.kind = Kind::LocalWiFi;
    target.address = kLinkLocalNetwork;
    return target;
}

ReachabilityTarget ReachabilityTarget::ipv4Address(std::array<std::uint8_t, 4> address) {
    ReachabilityTarget target;
    target.kind = Kind::Address;
    target.address = address;
    return target;
}

ReachabilityTarget ReachabilityTarget::host(std::string name) {
    if (strcasecmp(name.c_str(), kLocalHostName) == 0) return ipv4Address(kLoopbackAddress);
    struct in_addr parsed {};
    // Only a full dotted quad parses; a short form such as "10.1" stays a host name.
    if (inet_pton(AF_INET, name.c_str(), &parsed) == 1) {
        std::array<std::uint8_t, 4> address{};
        std::memcpy(address.data(), &parsed.s_addr, 4);
        return ipv4Address(address);
    }
    ReachabilityTarget target;
    target.kind = Kind::HostName;
    target.hostName = std::move(name);
    return target;
}

ForcedNetwork readForcedNetwork() {
    std::optional<fnd::Value> file = readSimulationFile(kNetworkFilePath);
    if (!file) return ForcedNetwork::None;
    const fnd::Value& value = (*file)[kReachabilityKey];
    if (value.isNull()) return ForcedNetwork::None;
    const std::string& text = value.asString();
    // The text "none" means a forced loss of network and maps to Unreachable; ForcedNetwork::None
    // means that nothing is forced.
    if (strcasecmp(text.c_str(), kForcedNone) == 0) return ForcedNetwork::Unreachable;
    if (strcasecmp(text.c_str(), kForcedWiFi) == 0) return ForcedNetwork::WiFi;
    if (strcasecmp(text.c_str(), kForcedCellular) == 0) return ForcedNetwork::Cellular;
    FND_LOG(std::string("Ignoring an unknown ") + kReachabilityKey + " in " + kNetworkFilePath + ": " +
            value.debugDescription());
    return ForcedNetwork::None;
}

ReachabilityFlags reachabilityFlags(const NetworkSnapshot& network, const ReachabilityTarget& target) {
    switch (target.kind) {
    case ReachabilityTarget::Kind::Internet:
    case ReachabilityTarget::Kind::HostName:
        return internetFlags(network);
    case ReachabilityTarget::Kind::LocalWiFi:
        return localWiFiFlags(network);
    case ReachabilityTarget::Kind::Address:
        return addressFlags(network, target.address);
    }
    // Reached only by a value outside the enumeration.
    return 0;
}

ReachabilityFlags forcedReachabilityFlags(ForcedNetwork network, const ReachabilityTarget& target) {
    // The device's own loopback does not depend on its network.
    if (target.kind == ReachabilityTarget::Kind::Address && target.address[0] == kLoopbackFirstByte) {
        return Reachable | IsLocalAddress | IsDirect;
    }
    switch (network) {
    case ForcedNetwork::None:
    case ForcedNetwork::Unreachable:
        return 0;
    case ForcedNetwork::WiFi:
        // No routes are consulted when Wi-Fi is forced, so an address on the local network also
        // gets plain Reachable; IsDirect is kept for the link-local target.
        return target.kind == ReachabilityTarget::Kind::LocalWiFi ? (Reachable | IsDirect) : Reachable;
    case ForcedNetwork::Cellular:
        // A phone on cellular alone has no link-local network.
        return target.kind == ReachabilityTarget::Kind::LocalWiFi ? 0 : kCellularFlags;
    }
    return 0;
}

std::optional<ReachabilityFlags> SystemReachabilityProvider::flags(const ReachabilityTarget& target) {
    ForcedNetwork forced = readForcedNetwork();
    if (forced != ForcedNetwork::None) return forcedReachabilityFlags(forced, target);
    std::optional<NetworkSnapshot> network = readNetworkSnapshot();
    // No snapshot means that the state is unknown, which callers can tell from 0, a known lack of
    // reachability.
    if (!network) return std::nullopt;
    return reachabilityFlags(*network, target);
}

std::optional<ReachabilityFlags> FixedReachabilityProvider::flags(const ReachabilityTarget&) {
    std::lock_guard lock(mutex_);
    return flags_;
}

void FixedReachabilityProvider::setFlags(std::optional<ReachabilityFlags> flags) {
    std::lock_guard lock(mutex_);
    flags_ = flags;
}

std::shared_ptr<ReachabilityProvider> currentReachabilityProvider() {
    // The caller's own reference keeps the provider alive even if another thread replaces it
    // during the call.
    return currentSlot().load();
}

std::shared_ptr<ReachabilityProvider> setCurrentReachabilityProvider(std::shared_ptr<ReachabilityProvider> provider) {
    // Keeps the slot from ever holding null, which reachabilityFlags() relies on when it
    // dereferences the provider unchecked.
    if (!provider) provider = std::make_shared<SystemReachabilityProvider>();
    return currentSlot().exchange(std::move(provider));
}

std::optional<ReachabilityFlags> reachabilityFlags(const ReachabilityTarget& target) {
    return currentReachabilityProvider()->flags(target);
}

} // namespace dev
