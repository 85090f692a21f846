#pragma once
// The one way a size is written for a person: "300 bytes", "512 KB", "2.4 MB", "1.2 GB" (units of 1024), in the
// device's decimal style. Sizes are kept in MiB or bytes; only what is shown goes through here.
#include <cstdint>
#include <string>

namespace tessaly {

std::string sizeTextFromBytes(uint64_t bytes);
std::string sizeTextFromMiB(double mebibytes);

} // namespace tessaly
