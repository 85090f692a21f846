#pragma once
// PackageVersion: dpkg's rules for a package version ("[epoch:]upstream[-revision]"), so that a version read from a
// session may stand in an apt-get operand ("<id>=<version>") and be compared with the one dpkg holds.
#include <string_view>

namespace tessaly {

// Whether dpkg accepts `version`: an optional epoch of digits before the first ":", an upstream part that starts with
// a digit and holds letters, digits and ".+~-:" only, and after the last "-" a revision of letters, digits and ".+~".
bool isValidPackageVersion(std::string_view version);

// dpkg's order of two valid versions: negative when `a` is older than `b`, 0 when they are the same, positive when
// `a` is newer.
int comparePackageVersions(std::string_view a, std::string_view b);

} // namespace tessaly
