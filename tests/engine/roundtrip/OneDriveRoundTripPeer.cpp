/*
 * Lets the round trips run against a OneDrive fake the peer owns: connect starts it, selects the
 * storage, then makes the backend and returns its login state.
 */
#include "engine/roundtrip/RoundTripPeers.h"

#include "core/Supervisor.h"
#include "onedrive/OneDriveTestAccount.h"

namespace tessaly::testing {
namespace {

class OneDrivePeer final : public Peer {
public:
    bool connect() override {
        fake_ = startOneDriveFake();
        Supervisor::sharedSupervisor().setStorageToSkyDrive();
        return makeSkyDriveBackend()->client()->isLoggedIn();
    }

private:
    std::unique_ptr<OneDriveServiceFake> fake_;
};

} // namespace

std::unique_ptr<Peer> makeOneDrivePeer() { return std::make_unique<OneDrivePeer>(); }

} // namespace tessaly::testing
