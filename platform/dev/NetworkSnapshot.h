#pragma once
// The machine's network as the reachability answers need it: the interfaces (what kind, whether they
// carry traffic) and the routes of IPv4 and IPv6, read from the kernel at one moment.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dev {

// Wired links count as Wi-Fi for every answer: the simulated phone has no other local link.
enum class InterfaceKind { Loopback, WiFi, Wired, Cellular };

struct NetworkInterface {
    std::string name;
    InterfaceKind kind = InterfaceKind::Wired;
    bool running = false; // administratively up with a carrier
};

struct Route {
    int family = 4;                    // 4 or 6
    std::array<std::uint8_t, 16> destination{}; // network byte order; IPv4 uses the first four bytes
    int prefixLength = 0;              // 0 for a default route
    bool viaGateway = false;
    std::string interfaceName;
};

struct NetworkSnapshot {
    std::vector<NetworkInterface> interfaces;
    std::vector<Route> routes;

    const NetworkInterface* interfaceNamed(std::string_view name) const;
};

// What is known of one interface, for its classification.
struct InterfaceFacts {
    std::string name;
    bool loopback = false;      // IFF_LOOPBACK
    int hardwareType = -1;      // ARPHRD_* of the link, -1 when unknown
    bool wireless = false;      // the kernel shows wireless extensions or an 802.11 phy for it
    std::string deviceType;     // DEVTYPE of the link's uevent ("wlan", "wwan", ...)
};

InterfaceKind classifyInterface(const InterfaceFacts& facts);

// The usable routes of /proc/net/route and /proc/net/ipv6_route texts: up, not rejecting, and not on
// the loopback interface. Lines that cannot be read are skipped.
std::vector<Route> parseIPv4Routes(std::string_view text);
std::vector<Route> parseIPv6Routes(std::string_view text);

// The network of the calling process now. None when neither route table can be read.
std::optional<NetworkSnapshot> readNetworkSnapshot();

} // namespace dev
