// The system provider on real networks: network namespaces with and without a default route, made for
// each case and removed afterwards. Needs root and permission to make namespaces; skips otherwise. No
// packet is sent: only the namespaces' own route tables and links are read.
#include "dev/Reachability.h"

#include "platform/dev/CommandOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace dev::ReachabilityFlag;

int quiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

class ReachabilityNamespace : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        name_ = "tessaly-reach-" + std::to_string(getpid());
        quiet("ip netns del " + name_);
        if (quiet("ip netns add " + name_) != 0) GTEST_SKIP() << "ip netns is not permitted here";
        made_ = true;
        ASSERT_EQ(inside("ip link set lo up"), 0);
    }
    void TearDown() override {
        if (made_) quiet("ip netns del " + name_);
    }

    int inside(const std::string& command) { return quiet("ip netns exec " + name_ + " " + command); }

    // A veth pair inside the namespace: `link` with 198.51.100.1/24 and its peer, both up.
    void addLink(const std::string& link) {
        ASSERT_EQ(inside("ip link add " + link + " type veth peer name " + link + "-peer"), 0);
        ASSERT_EQ(inside("ip addr add 198.51.100.1/24 dev " + link), 0);
        ASSERT_EQ(inside("ip link set " + link + "-peer up"), 0);
        ASSERT_EQ(inside("ip link set " + link + " up"), 0);
        waitForState(link, true);
    }

    // The kernel turns a link's carrier on or off a little after "ip link set" returns (its link watch
    // runs later under load); the probe reads that state, so each case waits for it first.
    void waitForState(const std::string& link, bool up) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::string out = devtest::commandOutput("ip netns exec " + name_ + " ip -o link show dev " + link);
            if ((out.find("state UP") != std::string::npos) == up) return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << link << " never changed state: " << out;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // internet, link-local and address flags as the probe prints them.
    std::string probe(const std::string& address) {
        // The build may lie under a path with blanks: the probe's path goes to the shell as one quoted word.
        const std::string probePath = std::string("'") + TESSALY_REACHABILITY_PROBE + "'";
        std::string out = devtest::commandOutput("ip netns exec " + name_ + " " + probePath + " " + address);
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    static std::string flags(dev::ReachabilityFlags internet, dev::ReachabilityFlags local, dev::ReachabilityFlags address) {
        return std::to_string(internet) + " " + std::to_string(local) + " " + std::to_string(address);
    }

    std::string name_;
    bool made_ = false;
};

TEST_F(ReachabilityNamespace, WithoutAnyLinkOnlyLoopbackAnswers) {
    EXPECT_EQ(probe("127.0.0.1"), flags(0, 0, Reachable | IsLocalAddress | IsDirect));
    EXPECT_EQ(probe("203.0.113.5"), flags(0, 0, 0));
}

TEST_F(ReachabilityNamespace, ALocalNetworkWithoutDefaultRouteIsNoInternet) {
    addLink("eth7");
    EXPECT_EQ(probe("198.51.100.9"), flags(0, Reachable | IsDirect, Reachable | IsDirect));
    EXPECT_EQ(probe("203.0.113.5"), flags(0, Reachable | IsDirect, 0));
}

TEST_F(ReachabilityNamespace, AWiredDefaultRouteCountsAsWiFi) {
    addLink("eth7");
    ASSERT_EQ(inside("ip route add default via 198.51.100.2"), 0);
    EXPECT_EQ(probe("203.0.113.5"), flags(Reachable, Reachable | IsDirect, Reachable));
}

TEST_F(ReachabilityNamespace, ADefaultRouteWithoutCarrierIsNoInternet) {
    addLink("eth7");
    ASSERT_EQ(inside("ip route add default via 198.51.100.2"), 0);
    ASSERT_EQ(inside("ip link set eth7-peer down"), 0);
    waitForState("eth7", false);
    EXPECT_EQ(probe("203.0.113.5"), flags(0, 0, 0));
}

TEST_F(ReachabilityNamespace, TheCellularLinkIsWWAN) {
    addLink("pdp_ip0");
    ASSERT_EQ(inside("ip route add default via 198.51.100.2"), 0);
    const dev::ReachabilityFlags cellular = Reachable | IsWWAN | TransientConnection;
    EXPECT_EQ(probe("203.0.113.5"), flags(cellular, 0, cellular));
}

TEST_F(ReachabilityNamespace, AnIPv6DefaultRouteAlone) {
    ASSERT_EQ(inside("ip link add eth7 type veth peer name eth7-peer"), 0);
    ASSERT_EQ(inside("ip link set eth7-peer up"), 0);
    ASSERT_EQ(inside("ip link set eth7 up"), 0);
    waitForState("eth7", true);
    ASSERT_EQ(inside("ip -6 addr add 2001:db8::1/64 dev eth7 nodad"), 0);
    ASSERT_EQ(inside("ip -6 route add default via 2001:db8::2 dev eth7"), 0);
    EXPECT_EQ(probe("203.0.113.5"), flags(Reachable, 0, 0));
}

} // namespace
