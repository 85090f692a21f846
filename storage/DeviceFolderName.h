#pragma once
// The folder of a device on a storage, made of the phone's own name ("Work/Home iPad", "../Escape"): one plain path
// component on every storage, the same way everywhere, and read back to the phone's name when another phone lists
// the device folders. An ordinary name is its own folder name, so the stored layout of such names stays; only what
// cannot stand in one component is written as "%XX" ("/" "%2F", "\" "%5C", NUL, CR, LF, a name that is "." or "..",
// a leading "." that would hide the folder from a server's listings),
// and so is a "%" that would read as such an escape ("Lab%20Phone" → "Lab%2520Phone").
#include <string>
#include <string_view>

namespace tessaly {

// The one plain path component standing for the device named `deviceName`; empty for an empty name.
std::string deviceFolderName(std::string_view deviceName);
// The device's name as the person gave it, from its folder's name (what deviceFolderName() made, or a folder an
// earlier version stored under the plain name).
std::string deviceNameOfFolder(std::string_view folderName);

} // namespace tessaly
