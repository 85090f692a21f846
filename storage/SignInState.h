#pragma once
// The random "state" a web sign-in carries out and must bring back, so that a return nobody asked for is refused.
#include <string>

namespace tessaly {

// 32 hexadecimal digits from the system's random source.
std::string newSignInState();

} // namespace tessaly
