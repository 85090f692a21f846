// Prints the system provider's flags for the Internet, the link-local network and an address (the
// first argument), one decimal number each, "none" when unreadable. The namespace tests run it inside
// network namespaces.
#include "dev/Reachability.h"

#include <cstdio>
#include <string>

namespace {

std::string text(std::optional<dev::ReachabilityFlags> flags) {
    return flags ? std::to_string(*flags) : "none";
}

} // namespace

int main(int argc, char** argv) {
    dev::SystemReachabilityProvider provider;
    std::string address = argc > 1 ? argv[1] : "127.0.0.1";
    std::printf("%s %s %s\n", text(provider.flags(dev::ReachabilityTarget::internet())).c_str(),
                text(provider.flags(dev::ReachabilityTarget::localWiFi())).c_str(),
                text(provider.flags(dev::ReachabilityTarget::host(address))).c_str());
    return 0;
}
