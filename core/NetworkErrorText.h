#pragma once
// What a person reads for a network library's error ("Couldn't connect to server", "Could not resolve host: …"):
// a plain sentence that says what failed and what to do. The library's own text belongs in the log.
#include <string>
#include <string_view>

namespace tessaly {

std::string plainNetworkErrorText(std::string_view libraryText);

} // namespace tessaly
