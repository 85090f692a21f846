/*
 * Turns the saved FTP servers into one array of dictionaries and back, and keeps that array as a
 * single keychain item. Loading and storing both pass through the same sort, so a caller holds the
 * list in host order either way. There is no call for a single server: a change means loading the
 * list, editing it and storing it whole. The root typed for a server is brought into shape
 * separately, before it is put into an entry.
 */
#include "storage/ftp/FtpSavedHosts.h"

#include "fnd/files/Path.h"
#include "storage/StorageLayout.h"
#include "storage/KeychainItem.h"
#include "storage/ftp/FtpKeys.h"

#include <algorithm>
#include <cctype>

namespace tessaly {

namespace {

// A missing key and a value of another type both count as no text.
std::optional<std::string> textOf(const fnd::Value& entry, const char* key) {
    const fnd::Value& value = entry[key];
    if (!value.isString()) return std::nullopt;
    return value.asString();
}

// Missing text is written as "", so it comes back from load() as an empty string, not as nullopt.
// Readers of these fields have to treat the two alike.
fnd::Value textValue(const std::optional<std::string>& text) { return fnd::Value(text.value_or("")); }

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of UTF-8 text can be. A missing host compares as "" and sorts first.
std::string lowered(const std::optional<std::string>& text) {
    std::string result = text.value_or("");
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

} // namespace

FtpServerSettings FtpSavedHosts::fromEntry(const fnd::Value& entry) {
    FtpServerSettings server;
    server.host = textOf(entry, kSavedHostHost);
    server.port = textOf(entry, kSavedHostPort);
    server.login = textOf(entry, kSavedHostLogin);
    server.password = textOf(entry, kSavedHostPassword);
    server.rootDirectory = textOf(entry, kSavedHostRootDir);
    server.passive = entry[kSavedHostPassive].asBool();
    server.useTLS = entry[kSavedHostUseTLS].asBool();
    return server;
}

fnd::Value FtpSavedHosts::toEntry(const FtpServerSettings& server) {
    return fnd::Value::dictionary({{kSavedHostHost, textValue(server.host)},
                                   {kSavedHostPort, textValue(server.port)},
                                   {kSavedHostLogin, textValue(server.login)},
                                   {kSavedHostPassword, textValue(server.password)},
                                   {kSavedHostRootDir, textValue(server.rootDirectory)},
                                   {kSavedHostPassive, fnd::Value(server.passive)},
                                   {kSavedHostUseTLS, fnd::Value(server.useTLS)}});
}

std::vector<FtpServerSettings> FtpSavedHosts::load() {
    std::vector<FtpServerSettings> hosts;
    const fnd::Value stored = KeychainItem(kFTPHosts).read();
    if (stored.isArray()) {
        for (const fnd::Value& entry : stored.asArray()) {
            // An entry that is no dictionary is left out, and the rest of the list still loads.
            if (entry.isDictionary()) hosts.push_back(fromEntry(entry));
        }
    }
    sortByHost(hosts);
    return hosts;
}

// Sorts the caller's own vector, so indexes into it may point to other servers afterwards.
void FtpSavedHosts::store(std::vector<FtpServerSettings>& hosts) {
    sortByHost(hosts);
    // Starts as an array so that an empty list is stored as an empty array, not as a null value.
    fnd::Value list = fnd::Value::array();
    for (const FtpServerSettings& server : hosts) list.append(toEntry(server));
    KeychainItem(kFTPHosts).write(list);
}

void FtpSavedHosts::sortByHost(std::vector<FtpServerSettings>& hosts) {
    // Stable, so several logins on one host, or "Example" and "example", keep their order.
    std::stable_sort(hosts.begin(), hosts.end(), [](const FtpServerSettings& a, const FtpServerSettings& b) {
        return lowered(a.host) < lowered(b.host);
    });
}

std::string FtpSavedHosts::adjustedRootDirectory(const std::string& typed) {
    const size_t first = typed.find_first_not_of(" \t");
    // For two spaces, "/data" and a tab, first is 2 and the last kept index is 6, so 5 characters
    // remain. Blank text has no first index and gives "".
    std::string root = first == std::string::npos ? std::string() : typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
    // Compares the whole last component: "/MyTessaly" becomes "/MyTessaly/Tessaly", while
    // normalizedRoot() leaves it as it is.
    if (fnd::lastPathComponent(root) != kStorageRootFolderName) root = fnd::joinPath(root, kStorageRootFolderName);
    if (root.empty() || root.front() != '/') root.insert(root.begin(), '/');
    return root;
}

} // namespace tessaly
