#pragma once
// Whether the contacts on show come from an Exchange account that synchronises contacts (ActiveSync), as the
// people picker's and the accounts' property lists of the device say.
#include <string>

namespace ab {

inline constexpr char kPeoplePickerFile[] = "/var/mobile/Library/Preferences/com.apple.PeoplePicker.plist";
inline constexpr char kAccountSettingsFile[] = "/var/mobile/Library/Preferences/com.apple.accountsettings.plist";

struct AccountFiles {
    std::string peoplePicker = kPeoplePickerFile;
    std::string accountSettings = kAccountSettingsFile;
};

// Read afresh on every call, in binary or XML form. Missing, unreadable or malformed files answer false.
bool isActiveSyncEnabled(const AccountFiles& files = {});

} // namespace ab
