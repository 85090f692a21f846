#pragma once
// The FTP login screen's list of saved servers ("FTPHosts", kept whole in the keychain because it holds passwords):
// each entry is one dictionary of "host", "port", "login", "password", "rootDir", "passive" and "useTLS" (off for
// entries saved before it existed). The list is kept sorted by host, case ignored.
#include "fnd/values/Value.h"
#include "storage/ftp/FtpServerSettings.h"

#include <string>
#include <vector>

namespace tessaly {

class FtpSavedHosts {
public:
    static FtpServerSettings fromEntry(const fnd::Value& entry);
    static fnd::Value toEntry(const FtpServerSettings& server);

    static std::vector<FtpServerSettings> load();
    // Sorts the list, then stores it.
    static void store(std::vector<FtpServerSettings>& hosts);
    static void sortByHost(std::vector<FtpServerSettings>& hosts);

    // The root field as the screen saves it: spaces and tabs trimmed, "Tessaly" appended as a component unless it
    // is the last one already, "/" in front. An empty field gives "/Tessaly".
    static std::string adjustedRootDirectory(const std::string& typed);
};

} // namespace tessaly
