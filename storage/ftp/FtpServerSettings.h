#pragma once
// FtpServerSettings: one FTP server as the client uses it (host, port text, login, password, storage root, passive
// and TLS choices), and how it is kept: in the settings, the password in the keychain as "FTPPassword".
#include <optional>
#include <string>

namespace tessaly {

struct FtpServerSettings {
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::optional<std::string> login;
    std::optional<std::string> password;
    std::optional<std::string> rootDirectory;
    bool passive = false;
    bool useTLS = false;

    // The stored server.
    static FtpServerSettings loadStored();
    // Stores every value (a missing one removes its key or keychain item).
    void store() const;

    // The root as the client uses it: "/" in front when missing, "Tessaly" appended as a component unless the path
    // already ends in that text, "/Tessaly" for none.
    static std::string normalizedRoot(const std::optional<std::string>& root);
    // This device's folder: the root joined with the one plain component deviceFolderName() makes of its name.
    std::string homeDirectory(const std::string& deviceName) const;
    // The port's integer value; 21 when it has none.
    int portNumber() const;
    // Whether a port as typed names one: digits only, 1 to 65535. Empty text stands for 21 and passes.
    static bool isValidPort(const std::string& text);
};

} // namespace tessaly
