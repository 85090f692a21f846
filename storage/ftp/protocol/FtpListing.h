#pragma once
// Reading a server's folder listing: machine-readable MLSD lines, or the Unix-style lines of LIST. Only entries
// whose names are one plain component come out; "." and ".." and anything that could reach another folder (a "/",
// a "\", a control character) are dropped, so that a hostile listing never turns into a path or a command.
#include "FtpTypes.h"

#include <string_view>
#include <vector>

namespace ftp {

std::vector<ListEntry> parseMlsdListing(std::string_view text);
std::vector<ListEntry> parseUnixListing(std::string_view text);

// Whether a listed name may be used as one component of a path: not empty, not "." or "..", no "/", "\", NUL, CR
// or LF.
bool isPlainListedName(std::string_view name);

} // namespace ftp
