/*
 * Takes a picture of the machine's network from the kernel: route tables from /proc, interfaces
 * from getifaddrs, and hints about their kind from /sys and a wireless query. The route parsers
 * and classifyInterface() work on plain text and facts alone, and readNetworkSnapshot() gathers
 * their input. Routes refer to interfaces by name, which interfaceNamed() resolves. The parts are
 * read one after another, so a route may name an interface that the list lacks.
 */
#include "dev/NetworkSnapshot.h"

#include "dev/KernelText.h"

#include "fnd/Log.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dev {

namespace {

constexpr const char* kIPv4RoutesPath = "/proc/net/route";
constexpr const char* kIPv6RoutesPath = "/proc/net/ipv6_route";
constexpr const char* kInterfacesPath = "/sys/class/net/";
constexpr const char* kLoopbackName = "lo";

constexpr unsigned kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned kRouteGateway = 0x0002; // RTF_GATEWAY
constexpr unsigned kRouteReject = 0x0200;  // RTF_REJECT

// Cellular data links by name: the phone's own, and the usual names of modems on Linux.
constexpr std::string_view kCellularPrefixes[] = {"pdp_ip", "wwan", "rmnet", "ccmni"};
constexpr int kHardwareRawIP = 519; // ARPHRD_RAWIP, the type of many modem links

// The wireless-extensions query that only a wireless interface answers (SIOCGIWNAME and its request
// layout), without the kernel header that clashes with <net/if.h>.
constexpr unsigned long kWirelessNameRequest = 0x8B01;
struct WirelessRequest {
    char name[IFNAMSIZ];
    char answer[16];
};

// Splits at runs of blanks and tabs, so column padding yields no empty fields. The results are
// views into the line and must not outlive its text.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        start = line.find_first_not_of(" \t", start);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end;
    }
    return fields;
}

// Sixteen digits fill 64 bits exactly, so the length limit rules out overflow. The whole text must
// be digits: "0x1F" is refused because parsing stops at the "x".
bool parseHex(std::string_view text, std::uint64_t& out) {
    if (text.empty() || text.size() > 16) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// A 128-bit address written as 32 hexadecimal digits, most significant first.
bool parseHexAddress(std::string_view text, std::array<std::uint8_t, 16>& out) {
    if (text.size() != 32) return false;
    for (std::size_t i = 0; i < 16; ++i) {
        std::uint64_t byte = 0;
        // On failure the bytes of earlier pairs are already written, so the caller must discard
        // the array.
        if (!parseHex(text.substr(i * 2, 2), byte)) return false;
        out[i] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

bool usable(unsigned flags, std::string_view interfaceName) {
    return (flags & kRouteUp) && !(flags & kRouteReject) && interfaceName != kLoopbackName;
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Empty when the file cannot be read or has no such line; "DEVTYPE=wlan" gives "wlan".
std::string deviceTypeOf(const std::string& name) {
    std::string found;
    forEachLine(readTextFile(kInterfacesPath + name + "/uevent"), [&](std::string_view line) {
        constexpr std::string_view key = "DEVTYPE=";
        if (line.substr(0, key.size()) == key) found = std::string(line.substr(key.size()));
    });
    return found;
}

bool hasWirelessExtensions(int socketFd, const std::string& name) {
    // A name shorter than IFNAMSIZ leaves at least one zero byte of the cleared request behind it
    // as its terminator.
    if (socketFd < 0 || name.size() >= IFNAMSIZ) return false;
    WirelessRequest request{};
    std::memcpy(request.name, name.c_str(), name.size());
    return ioctl(socketFd, kWirelessNameRequest, &request) == 0;
}

} // namespace

// The pointer leads into the snapshot's own vector, so it holds only while the snapshot lives and
// its interfaces are not changed.
const NetworkInterface* NetworkSnapshot::interfaceNamed(std::string_view name) const {
    for (const NetworkInterface& interface : interfaces) {
        if (interface.name == name) return &interface;
    }
    return nullptr;
}

// The first match wins, so the order matters. A name prefix outranks the link's type: "wwan0" is
// cellular even when its hardware type is Ethernet. Cellular hints also come before the wireless
// ones. Wired is what remains, including a link of which nothing is known.
InterfaceKind classifyInterface(const InterfaceFacts& facts) {
    if (facts.loopback || facts.hardwareType == ARPHRD_LOOPBACK) return InterfaceKind::Loopback;
    for (std::string_view prefix : kCellularPrefixes) {
        if (facts.name.rfind(prefix, 0) == 0) return InterfaceKind::Cellular;
    }
    if (facts.deviceType == "wwan" || facts.hardwareType == ARPHRD_PPP || facts.hardwareType == kHardwareRawIP) {
        return InterfaceKind::Cellular;
    }
    if (facts.wireless || facts.deviceType == "wlan" || facts.hardwareType == ARPHRD_IEEE80211) {
        return InterfaceKind::WiFi;
    }
    return InterfaceKind::Wired;
}

std::vector<Route> parseIPv4Routes(std::string_view text) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; addresses are the raw network-order
    // words printed in hexadecimal.
    std::vector<Route> routes;
    forEachLine(text, [&](std::string_view line) {
        auto fields = fieldsOf(line);
        std::uint64_t destination = 0, flags = 0, mask = 0;
        // The heading fails here because "Destination" stops being hexadecimal at its "s". The
        // size test comes first, since it makes the indexing valid.
        if (fields.size() < 8 || !parseHex(fields[1], destination) || !parseHex(fields[3], flags) ||
            !parseHex(fields[7], mask) || destination > 0xffffffffu || mask > 0xffffffffu) {
            return; // the heading, or a line that is not a route
        }
        if (!usable(static_cast<unsigned>(flags), fields[0])) return;
        Route route;
        route.family = 4;
        auto word = static_cast<std::uint32_t>(destination);
        std::memcpy(route.destination.data(), &word, 4);
        // Counting the set bits works in either byte order: 00FFFFFF gives 24, and the zero mask
        // of a default route gives 0.
        route.prefixLength = __builtin_popcount(static_cast<std::uint32_t>(mask));
        route.viaGateway = flags & kRouteGateway;
        route.interfaceName = std::string(fields[0]);
        routes.push_back(std::move(route));
    });
    return routes;
}

std::vector<Route> parseIPv6Routes(std::string_view text) {
    // destination prefix source prefix next-hop metric refcount use flags interface
    std::vector<Route> routes;
    forEachLine(text, [&](std::string_view line) {
        auto fields = fieldsOf(line);
        Route route;
        std::array<std::uint8_t, 16> nextHop{};
        std::uint64_t prefix = 0, flags = 0;
        // The prefix length is hexadecimal like the other numbers: "40" means 64, and the limit of
        // 128 is written "80".
        if (fields.size() < 10 || !parseHexAddress(fields[0], route.destination) || !parseHex(fields[1], prefix) ||
            prefix > 128 || !parseHexAddress(fields[4], nextHop) || !parseHex(fields[8], flags)) {
            return;
        }
        if (!usable(static_cast<unsigned>(flags), fields[9])) return;
        route.family = 6;
        route.prefixLength = static_cast<int>(prefix);
        // A next hop other than all zeros counts as a gateway even when the flag is not set.
        route.viaGateway = (flags & kRouteGateway) || nextHop != std::array<std::uint8_t, 16>{};
        route.interfaceName = std::string(fields[9]);
        routes.push_back(std::move(route));
    });
    return routes;
}

std::optional<NetworkSnapshot> readNetworkSnapshot() {
    // One readable table is enough. The other then reads as an empty text and adds no routes.
    if (access(kIPv4RoutesPath, R_OK) != 0 && access(kIPv6RoutesPath, R_OK) != 0) {
        FND_LOG("Can't read the route tables");
        return std::nullopt;
    }
    NetworkSnapshot snapshot;
    snapshot.routes = parseIPv4Routes(readTextFile(kIPv4RoutesPath));
    for (Route& route : parseIPv6Routes(readTextFile(kIPv6RoutesPath))) snapshot.routes.push_back(std::move(route));

    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        FND_LOG(std::string("Can't list the network interfaces: ") + std::strerror(errno));
        // The routes are still returned, with an empty interface list, so having a snapshot does
        // not mean that its interfaces are known.
        return snapshot;
    }
    std::map<std::string, InterfaceFacts> facts;
    std::map<std::string, bool> running;
    // getifaddrs lists an interface once for each of its addresses, so the entries are merged by
    // name. Only the AF_PACKET entry carries the hardware type; without one it stays at -1.
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name) continue;
        InterfaceFacts& fact = facts[entry->ifa_name];
        fact.name = entry->ifa_name;
        fact.loopback = fact.loopback || (entry->ifa_flags & IFF_LOOPBACK);
        running[fact.name] = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET) {
            fact.hardwareType = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr)->sll_hatype;
        }
    }
    freeifaddrs(list);

    // The socket carries no traffic and merely gives the wireless query something to be asked on.
    // If it cannot be opened, hasWirelessExtensions() answers false and the /sys entries decide
    // alone.
    int socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (auto& [name, fact] : facts) {
        fact.deviceType = deviceTypeOf(name);
        // The query runs only when neither /sys entry exists.
        fact.wireless = exists(kInterfacesPath + name + "/wireless") || exists(kInterfacesPath + name + "/phy80211") ||
                        hasWirelessExtensions(socketFd, name);
        // The map is sorted, so the interfaces come out in order of name and not in the kernel's
        // order.
        snapshot.interfaces.push_back({name, classifyInterface(fact), running[name]});
    }
    if (socketFd >= 0) close(socketFd);
    return snapshot;
}

} // namespace dev
