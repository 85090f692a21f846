/*
 * Loads and stores the one FTP server in use, and derives from its raw texts the values a
 * connection needs. The fields keep what was stored, even when it is missing or malformed.
 * Defaults are applied only when the root, the home directory or the port number is asked for, so
 * storing a loaded server does not write them back. Checking a typed port is stricter than reading
 * a stored one: the first refuses bad text, the second falls back to the default.
 */
#include "storage/ftp/FtpServerSettings.h"

#include <algorithm>

#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "fnd/files/Path.h"
#include "storage/DeviceFolderName.h"
#include "storage/StorageLayout.h"
#include "storage/KeychainItem.h"
#include "storage/ftp/FtpKeys.h"

#include <charconv>

namespace tessaly {

namespace {

constexpr int kDefaultPortNumber = 21;
constexpr int kHighestPort = 65535;

// A missing value is handed on as a null Value, which keeps it distinct from stored empty text.
void storeText(const std::optional<std::string>& value, const char* key) {
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(value ? fnd::Value(*value) : fnd::Value(), key);
}

} // namespace

FtpServerSettings FtpServerSettings::loadStored() {
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    FtpServerSettings settings;
    settings.host = supervisor.lowLevelGetStringPreferencesDataForKey(kFTPHost);
    settings.port = supervisor.lowLevelGetStringPreferencesDataForKey(kFTPPort);
    settings.login = supervisor.lowLevelGetStringPreferencesDataForKey(kFTPLogin);
    settings.rootDirectory = supervisor.lowLevelGetStringPreferencesDataForKey(kFTPRootDirectory);
    settings.passive = supervisor.lowLevelGetBooleanPreferencesDataForKey(kFTPPassive);
    settings.useTLS = supervisor.lowLevelGetBooleanPreferencesDataForKey(kFTPUseTLS);
    const fnd::Value password = KeychainItem(kFTPPassword).read();
    // Anything but a string leaves the password unset, so a missing item does not turn into an
    // empty password.
    if (password.isString()) settings.password = password.asString();
    return settings;
}

void FtpServerSettings::store() const {
    storeText(host, kFTPHost);
    storeText(port, kFTPPort);
    storeText(login, kFTPLogin);
    storeText(rootDirectory, kFTPRootDirectory);
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(passive), kFTPPassive);
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(useTLS), kFTPUseTLS);
    // Does not go through storeText(), which would put the password into the plain settings.
    KeychainItem(kFTPPassword).write(password ? fnd::Value(*password) : fnd::Value());
}

std::string FtpServerSettings::normalizedRoot(const std::optional<std::string>& root) {
    // The empty case has to leave here, because front() below is undefined on an empty string.
    if (!root || root->empty()) return std::string("/") + kStorageRootFolderName;
    std::string path = *root;
    if (path.front() != '/') path.insert(path.begin(), '/');
    // A test of the ending text, not of a component: "backup" becomes "/backup/Tessaly", but
    // "/MyTessaly" stays unchanged.
    if (!path.ends_with(kStorageRootFolderName)) path = fnd::joinPath(path, kStorageRootFolderName);
    return path;
}

std::string FtpServerSettings::homeDirectory(const std::string& deviceName) const {
    // The phone's name is the person's own ("Work/Home iPad"): it becomes one plain component.
    return fnd::joinPath(normalizedRoot(rootDirectory), deviceFolderName(deviceName));
}

bool FtpServerSettings::isValidPort(const std::string& text) {
    if (text.empty()) return true;
    // "+80", " 80" and "0x50" are no ports a person means.
    if (text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // Cannot throw: the text is one to five digits by now, at most 99999. "70000" gets this far
    // and fails the range, as does "0"; "00080" passes as 80.
    const int number = std::stoi(text);
    return number > 0 && number <= kHighestPort;
}

int FtpServerSettings::portNumber() const {
    if (!port) return kDefaultPortNumber;
    int number = 0;
    // Reads the leading number and ignores what follows, so "2121/x" gives 2121. Empty text, " 80"
    // and a number too large for int report an error.
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    (void)end;
    // "-5" and "70000" parse without an error, so the range is checked too.
    if (error != std::errc() || number <= 0 || number > kHighestPort) return kDefaultPortNumber;
    return number;
}

} // namespace tessaly
