#pragma once
// The storages the round trips run through, each with the server behind it, made and signed in as the user does
// from the settings. The Box and OneDrive peers live in files of their own.
#include <memory>

namespace tessaly::testing {

class Peer {
public:
    virtual ~Peer() = default;
    // Makes the backend, makes its storage current; false when it could not connect.
    virtual bool connect() = 0;
};

std::unique_ptr<Peer> makeBoxPeer();
std::unique_ptr<Peer> makeOneDrivePeer();

} // namespace tessaly::testing
