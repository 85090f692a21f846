#pragma once
// Paths on an ownCloud server: joining WebDAV path components, the one correction of a root directory (used by the
// client and by the server screen alike), and names from listings.
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

inline constexpr char kOwnCloudDefaultRootDirectory[] = "/owncloud/remote.php/webdav/Tessaly";
inline constexpr char kOwnCloudServiceFolder[] = "Tessaly";

// Joins with exactly one "/" between the parts: a doubled "/" collapses, a trailing "/" is dropped and an empty
// part adds nothing. The result keeps a leading "/" when the first part has one.
std::string ownCloudJoined(std::string_view first, std::string_view second);
// What the server screen saves: blanks trimmed; "Tessaly" appended as a component unless the last component is
// exactly that; "/" in front.
std::string ownCloudNormalizedRoot(std::string_view root);
// What the client makes of a stored root: blanks trimmed, "/" in front, and "Tessaly" joined only when the text does
// not end in it already, so that a root stored as ".../MyTessaly" names the folder that holds its backups.
std::string ownCloudCompletedRoot(std::string_view root);
// Whether an address is on this machine (127.0.0.0/8, localhost, ::1).
bool ownCloudIsLoopbackAddress(const std::string& url);
// An address typed with a user name and password in it ("https://user:secret@host/..."): the address without them,
// and what they were (percent-decoded). An address without "@" before its path comes back as it is.
struct OwnCloudAddressParts {
    std::string address;
    std::optional<std::string> login;
    std::optional<std::string> password;
};
OwnCloudAddressParts ownCloudSplitCredentials(std::string_view typed);
// A name of a listing entry: percent-decoded (UTF-8) and without "/"; none unless it is then one plain component.
std::optional<std::string> ownCloudListedName(std::string_view encodedName);

} // namespace tessaly
