// The service fake on ports a person chose (tessaly-service-fake --port): its servers take the port and the ones
// after it in turn, and a port that another server listens on is refused, never shared with it.
#include "fakes/FakeHttpsServer.h"
#include "fakes/TrustedTestAuthority.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace tessaly::testing {
namespace {

// Whether nothing holds the loopback port (a server still winding down on it does not count).
bool portIsFree(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return free;
}

struct FirstPortReset {
    ~FirstPortReset() { FakeHttpsServer::setFirstPort(0); }
};

TEST(FakeServerPort, ServersTakeTheChosenPortsInTurnAndNeverShareOne) {
    const FirstPortReset reset;
    // Two free ports side by side, found by a server on a port of the system's choosing.
    int first = 0;
    for (int attempt = 0; attempt < 20 && first == 0; ++attempt) {
        FakeHttpsServer probe(trustedTestAuthority());
        probe.start();
        const int port = probe.port();
        probe.stop();
        if (port < 65535 && portIsFree(port) && portIsFree(port + 1)) first = port;
    }
    ASSERT_NE(first, 0) << "no two free ports side by side";

    FakeHttpsServer::setFirstPort(first);
    FakeHttpsServer api(trustedTestAuthority());
    FakeHttpsServer content(trustedTestAuthority());
    api.start();
    content.start();
    EXPECT_EQ(api.port(), first);
    EXPECT_EQ(content.port(), first + 1);
    EXPECT_EQ(api.origin(), "https://127.0.0.1:" + std::to_string(first));

    // A second fake told the same port finds it taken.
    FakeHttpsServer::setFirstPort(first);
    FakeHttpsServer other(trustedTestAuthority());
    EXPECT_THROW(other.start(), std::runtime_error);

    // Without a chosen port the system's free ports serve, as before.
    FakeHttpsServer::setFirstPort(0);
    FakeHttpsServer chosenBySystem(trustedTestAuthority());
    chosenBySystem.start();
    EXPECT_GT(chosenBySystem.port(), 0);
    EXPECT_NE(chosenBySystem.port(), first);
}

} // namespace
} // namespace tessaly::testing
