#pragma once
// Authorization: whether the program may use the contacts, and the question put to the user while nobody has
// decided, as the device's privacy setting (kAccessFile) says.
#include "ab/AddressBookTypes.h"

#include <functional>
#include <string>

namespace ab {

// Read afresh on every call, only as a plain file in its folder with no link on the way (fnd/files/SettingFile.h).
// An unreadable or unknown setting counts as denied, and so does one that a link stands in for.
AuthorizationStatus authorizationStatus(const std::string& accessFile = kAccessFile);

// Asks for access. While undetermined the user's answer is recorded in the setting, in the folder it was read from
// (a new file there is the folder owner's); otherwise the answer is the setting's. `completion` is called later on
// a global queue, never on the calling thread.
void requestAccess(std::function<void(bool granted)> completion, const std::string& accessFile = kAccessFile);

} // namespace ab
