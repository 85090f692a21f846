// The reachability rules on made-up networks: route tables as the kernel prints them, the kinds of
// interfaces, and the flags each target gets.
#include "dev/Reachability.h"

#include <gtest/gtest.h>

#include <net/if_arp.h>

namespace {

using namespace dev;
using namespace dev::ReachabilityFlag;

constexpr const char* kIPv4Table =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth0\t0000FEA9\t00000000\t0000\t0\t0\t0\t0000FFFF\t0\t0\t0\n"   // not up
    "eth0\t0000000A\t00000000\t0201\t0\t0\t0\t000000FF\t0\t0\t0\n"   // reject
    "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"     // loopback
    "garbage line\n";

// Rows in the form of /proc/net/ipv6_route, which has no header line. Addresses stand in their
// written byte order, and the prefix length is hexadecimal: 40 is 64 and 80 is 128. The fifth
// column is the next hop and the ninth the flags. The last two rows must drop out: one is the
// loopback address on lo, the other a default route whose flags 00200200 have the reject bit set
// and the up bit clear.
constexpr const char* kIPv6Table =
    "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n"
    "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000000 00000002 00000000 80200001       lo\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

TEST(ReachabilityRules, RouteTablesKeepTheUsableRoutes) {
    auto v4 = parseIPv4Routes(kIPv4Table);
    // An ASSERT, because the checks below index the vector and would read past its end if a route
    // were missing.
    ASSERT_EQ(v4.size(), 2u);
    EXPECT_EQ(v4[0].prefixLength, 0);
    EXPECT_TRUE(v4[0].viaGateway);
    EXPECT_EQ(v4[0].interfaceName, "eth0");
    EXPECT_EQ(v4[1].prefixLength, 24);
    EXPECT_FALSE(v4[1].viaGateway);
    // The first four bytes hold an IPv4 destination in network order, so the table's 000200C0 must
    // come out as 192, 0, 2, 0.
    EXPECT_EQ((std::array<std::uint8_t, 4>{v4[1].destination[0], v4[1].destination[1], v4[1].destination[2],
                                          v4[1].destination[3]}),
              (std::array<std::uint8_t, 4>{192, 0, 2, 0}));

    auto v6 = parseIPv6Routes(kIPv6Table);
    ASSERT_EQ(v6.size(), 2u);
    EXPECT_EQ(v6[0].family, 6);
    EXPECT_EQ(v6[0].prefixLength, 64);
    EXPECT_FALSE(v6[0].viaGateway);
    EXPECT_EQ(v6[1].prefixLength, 0);
    EXPECT_TRUE(v6[1].viaGateway) << "a next hop makes a gateway route";

    EXPECT_TRUE(parseIPv4Routes("").empty());
    // Text that is not hexadecimal yields no route instead of an error.
    EXPECT_TRUE(parseIPv6Routes("zz 00 nonsense\n").empty());
}

TEST(ReachabilityRules, InterfaceKinds) {
    struct Case {
        InterfaceFacts facts;
        InterfaceKind kind;
    };
    // No single fact settles the kind. pdp_ip0 differs from eth0 in its name alone, so there the
    // name must decide; wlp2s0 is Wi-Fi although its fourth value is false, and usb0 is cellular
    // although its hardware type is Ethernet.
    const Case cases[] = {
        {{"lo", true, ARPHRD_LOOPBACK, false, ""}, InterfaceKind::Loopback},
        {{"eth0", false, ARPHRD_ETHER, false, ""}, InterfaceKind::Wired},
        {{"en0", false, ARPHRD_ETHER, false, ""}, InterfaceKind::Wired},
        {{"wlan0", false, ARPHRD_ETHER, true, "wlan"}, InterfaceKind::WiFi},
        {{"wlp2s0", false, ARPHRD_ETHER, false, "wlan"}, InterfaceKind::WiFi},
        {{"mon0", false, ARPHRD_IEEE80211, false, ""}, InterfaceKind::WiFi},
        {{"pdp_ip0", false, ARPHRD_ETHER, false, ""}, InterfaceKind::Cellular},
        {{"wwan0", false, 519, false, "wwan"}, InterfaceKind::Cellular},
        {{"usb0", false, ARPHRD_ETHER, false, "wwan"}, InterfaceKind::Cellular},
        {{"ppp0", false, ARPHRD_PPP, false, ""}, InterfaceKind::Cellular},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyInterface(c.facts), c.kind) << c.facts.name;
}

// Builds an IPv4 route. Only the first four destination bytes are written; the rest keep whatever
// Route starts them with.
Route route(std::string interfaceName, std::array<std::uint8_t, 4> destination, int prefix, bool gateway) {
    Route r;
    r.family = 4;
    std::copy(destination.begin(), destination.end(), r.destination.begin());
    r.prefixLength = prefix;
    r.viaGateway = gateway;
    r.interfaceName = std::move(interfaceName);
    return r;
}

// Each case hands reachabilityFlags a snapshot made by hand, interfaces first and routes second,
// so the results do not depend on the network of the machine running the test.
TEST(ReachabilityRules, FlagsOfEachTargetOnEachNetwork) {
    const NetworkInterface lo{"lo", InterfaceKind::Loopback, true};
    const NetworkInterface wired{"eth0", InterfaceKind::Wired, true};
    // The same interface with its link down: routes through it are still listed in the snapshot
    // but must count for nothing.
    const NetworkInterface wiredDown{"eth0", InterfaceKind::Wired, false};
    const NetworkInterface wifi{"wlan0", InterfaceKind::WiFi, true};
    const NetworkInterface cell{"pdp_ip0", InterfaceKind::Cellular, true};
    const Route wiredDefault = route("eth0", {0, 0, 0, 0}, 0, true);
    const Route wiredLan = route("eth0", {198, 51, 100, 0}, 24, false);
    const Route wifiDefault = route("wlan0", {0, 0, 0, 0}, 0, true);
    const Route wifiLan = route("wlan0", {203, 0, 113, 0}, 24, false);
    // This route has no gateway, yet the cases over it expect no IsDirect: on a cellular interface
    // a missing gateway does not make an address local.
    const Route cellDefault = route("pdp_ip0", {0, 0, 0, 0}, 0, false);
    // The IPv4 helper serves here too, because a default route has prefix length 0 and so no
    // destination bits to compare; only the family has to change.
    Route v6Default = route("eth0", {0, 0, 0, 0}, 0, true);
    v6Default.family = 6;

    const ReachabilityTarget internet = ReachabilityTarget::internet();
    const ReachabilityTarget localWiFi = ReachabilityTarget::localWiFi();
    const ReachabilityTarget lanHost = ReachabilityTarget::host("198.51.100.7");
    const ReachabilityTarget farHost = ReachabilityTarget::host("203.0.113.9");
    const ReachabilityTarget named = ReachabilityTarget::host("example.org");
    const ReachabilityTarget loopback = ReachabilityTarget::host("localhost");
    const ReachabilityFlags cellular = Reachable | IsWWAN | TransientConnection;

    struct Case {
        const char* what;
        NetworkSnapshot network;
        ReachabilityTarget target;
        ReachabilityFlags flags;
    };
    // For the longest prefix, farHost matches both wiredDefault with 0 bits and wifiLan with 24,
    // so wifiLan decides and adds IsDirect. In the case of Wi-Fi against cellular, the cellular
    // interface and route come first in their lists, so picking the first default route would
    // fail.
    const Case cases[] = {
        {"nothing at all", {{lo}, {}}, internet, 0},
        {"no default route", {{lo, wired}, {wiredLan}}, internet, 0},
        {"wired default route", {{lo, wired}, {wiredDefault, wiredLan}}, internet, Reachable},
        {"IPv6 default route only", {{lo, wired}, {v6Default}}, internet, Reachable},
        {"default route on a link without carrier", {{lo, wiredDown}, {wiredDefault, wiredLan}}, internet, 0},
        {"default route on an unknown interface", {{lo}, {wiredDefault}}, internet, 0},
        {"Wi-Fi default route", {{lo, wifi}, {wifiDefault}}, internet, Reachable},
        {"cellular default route", {{lo, cell}, {cellDefault}}, internet, cellular},
        {"Wi-Fi wins over cellular", {{lo, cell, wifi}, {cellDefault, wifiDefault}}, internet, Reachable},
        {"a host name follows the Internet route", {{lo, cell}, {cellDefault}}, named, cellular},
        {"link-local over a wired network", {{lo, wired}, {wiredLan}}, localWiFi, Reachable | IsDirect},
        {"link-local needs a local network", {{lo, cell}, {cellDefault}}, localWiFi, 0},
        {"link-local needs a carrier", {{lo, wiredDown}, {wiredLan}}, localWiFi, 0},
        {"address on the local network", {{lo, wired}, {wiredDefault, wiredLan}}, lanHost, Reachable | IsDirect},
        {"address through the gateway", {{lo, wired}, {wiredDefault, wiredLan}}, farHost, Reachable},
        {"longest prefix wins", {{lo, wired, wifi}, {wiredDefault, wifiLan}}, farHost, Reachable | IsDirect},
        {"address without a route", {{lo, wired}, {wiredLan}}, farHost, 0},
        {"address over cellular", {{lo, cell}, {cellDefault}}, farHost, cellular},
        {"loopback", {{lo}, {}}, loopback, Reachable | IsLocalAddress | IsDirect},
        {"loopback down", {{{"lo", InterfaceKind::Loopback, false}}, {}}, loopback, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(reachabilityFlags(c.network, c.target), c.flags) << c.what;
}

TEST(ReachabilityRules, ForcedNetworks) {
    const auto internet = ReachabilityTarget::internet();
    const auto localWiFi = ReachabilityTarget::localWiFi();
    const auto loopback = ReachabilityTarget::host("127.0.0.1");
    const ReachabilityFlags cellular = Reachable | IsWWAN | TransientConnection;
    EXPECT_EQ(forcedReachabilityFlags(ForcedNetwork::Unreachable, internet), 0u);
    EXPECT_EQ(forcedReachabilityFlags(ForcedNetwork::Unreachable, localWiFi), 0u);
    // Loopback never leaves the machine, so it stays reachable even when the network is forced
    // away.
    EXPECT_EQ(forcedReachabilityFlags(ForcedNetwork::Unreachable, loopback), Reachable | IsLocalAddress | IsDirect);
    EXPECT_EQ(forcedReachabilityFlags(ForcedNetwork::WiFi, internet), Reachable);
    EXPECT_EQ(forcedReachabilityFlags(ForcedNetwork::WiFi, localWiFi), Reachable | IsDirect);
    EXPECT_EQ(forcedReachabilityFlags(ForcedNetwork::Cellular, internet), cellular);
    EXPECT_EQ(forcedReachabilityFlags(ForcedNetwork::Cellular, ReachabilityTarget::host("example.org")), cellular);
    // Zero, as in the unforced case: a cellular link offers no local network.
    EXPECT_EQ(forcedReachabilityFlags(ForcedNetwork::Cellular, localWiFi), 0u);
}

// The provider is shared by the whole process, so the test keeps the one it replaces and puts it
// back at the end.
TEST(ReachabilityRules, TheCurrentProviderCanBeReplaced) {
    auto fixed = std::make_shared<FixedReachabilityProvider>(Reachable | IsWWAN);
    auto previous = setCurrentReachabilityProvider(fixed);
    EXPECT_EQ(reachabilityFlags(ReachabilityTarget::internet()), Reachable | IsWWAN);
    // An unreadable state must reach the caller as nullopt and not turn into 0, which means known
    // to be unreachable.
    fixed->setFlags(std::nullopt);
    EXPECT_EQ(reachabilityFlags(ReachabilityTarget::internet()), std::nullopt);
    // Passing null brings back the system provider, and the call still returns the one it
    // displaced.
    EXPECT_EQ(setCurrentReachabilityProvider(nullptr), fixed);
    EXPECT_NE(dynamic_cast<SystemReachabilityProvider*>(currentReachabilityProvider().get()), nullptr);
    setCurrentReachabilityProvider(previous);
}

} // namespace
