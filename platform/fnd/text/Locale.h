#pragma once
// The device's locale: the identifier ("en_US", "de_DE", "ar_EG") that locale styles use when a caller names none.
#include <string>

namespace fnd {

// The identifier set by setCurrentLocaleIdentifier, else the one of the environment (LC_ALL, then LANG, without
// the code set); "C", "POSIX" or nothing give "en_US_POSIX".
std::string currentLocaleIdentifier();

// Sets the device's locale for the whole process (the program takes it from the system's settings at start);
// an empty identifier goes back to the environment's.
void setCurrentLocaleIdentifier(std::string identifier);

} // namespace fnd
