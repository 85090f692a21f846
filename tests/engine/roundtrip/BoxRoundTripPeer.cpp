/*
 * Lets the round trips run against a Box fake, which connect starts and the peer then owns for its
 * whole life.
 */
#include "engine/roundtrip/RoundTripPeers.h"

#include "box/BoxTestAccount.h"

namespace tessaly::testing {
namespace {

class BoxPeer final : public Peer {
public:
    bool connect() override {
        fake_ = startBoxFake();
        return makeBoxBackend(*fake_) != nullptr;
    }

private:
    std::unique_ptr<BoxServiceFake> fake_;
};

} // namespace

std::unique_ptr<Peer> makeBoxPeer() { return std::make_unique<BoxPeer>(); }

} // namespace tessaly::testing
