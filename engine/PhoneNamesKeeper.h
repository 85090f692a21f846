#pragma once
// PhoneNamesKeeper: the preference files' restore writes the system's configuration file whole, and with it the
// names of the phone the backup was made on (its name and its network host names). A phone restoring another
// phone's backup keeps its own names: made before that unpack, this reads them, and puts them back into the restored
// file once it came back (and takes out the names the other phone had where this one has none). A phone restoring
// its own backup gets the file as it was backed up.
#include "fnd/values/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class BackupSession;

class PhoneNamesKeeper {
public:
    // The system's configuration file that holds the phone's names.
    static constexpr char kSystemConfigurationPath[] = "/var/preferences/SystemConfiguration/preferences.plist";

    // `members` are the archive members the unpack writes; nothing is kept when the file is not one of them or the
    // session was made on this phone (its recorded name is this phone's).
    PhoneNamesKeeper(const std::vector<std::string>& members, const BackupSession& session);
    // `unpacked` are the members the unpack wrote.
    void restorePhoneNames(const std::vector<std::string>& unpacked) const;

    // The restored settings with the phone's own names from `own` in place of the other phone's.
    static fnd::Value withOwnNames(const fnd::Value& restored, const fnd::Value& own);

private:
    std::optional<fnd::Value> before_;
    std::string sessionPhone_;
};

} // namespace tessaly
