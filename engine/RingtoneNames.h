#pragma once
// The iTunes ringtone folder shows its files under the names its list (Ringtones.plist: "Ringtones" → file name →
// "Name") gives them, and the folder's items, in the inventory and in stored sessions alike, carry those shown
// names. The backup and restore steps work with files, so they turn an item's name back into the file it shows.
#include "fnd/values/Value.h"

#include <functional>
#include <string>

namespace tessaly {

// The file shown as `itemName`: the name itself when `isFile` says a file of that name is there (a file the list
// does not name keeps its own name), else the first plain file name (no path, not "." or "..") whose "Name" in
// `list` is `itemName`, else the name itself.
std::string ringtoneFileName(const fnd::Value& list, const std::string& itemName,
                             const std::function<bool(const std::string&)>& isFile);

// The ringtone list at `path`; a null value when it is missing or is no property list.
fnd::Value readRingtoneList(const std::string& path);

} // namespace tessaly
