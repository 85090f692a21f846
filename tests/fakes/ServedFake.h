#pragma once
// A service fake run as a server program of its own (tessaly-service-fake, for the tests that drive the program in
// a device): the fake, kept alive while the program runs, and the program's address settings that point at it.
#include "fakes/FakeHttpsServer.h"

#include <memory>

namespace tessaly::testing {

struct ServedFake {
    std::shared_ptr<void> fake;
    AddressSettings settings;
};

} // namespace tessaly::testing
