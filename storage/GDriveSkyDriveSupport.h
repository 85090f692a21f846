#pragma once
// What the Google Drive and OneDrive clients share: waits on the shared clock that end on a cancellation, the
// configuration values of the build kept as registered settings, the history file written for an upload, and the index of a service's items by their path below this device's folder ("<date>.tessarc",
// "<date>/DEBS/x.deb"), so that an entry of one session is never taken for another session's entry of that name.
#include "fnd/Result.h"
#include "fnd/text/Date.h"
#include "fnd/values/Value.h"

#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

inline constexpr char kOperationCanceledText[] = "Operation canceled!";

// Waits `seconds` on the shared clock; false when the cancellation flag ended the wait early.
bool waitUnlessCanceled(double seconds);

// Registers each setting with the build's value as its default, so that the settings override what the build
// carries and nothing secret is written into code paths that log.
void registerConfigurationDefaults(std::initializer_list<std::pair<const char*, const char*>> defaults);
// The setting's text; empty when it has none.
std::string configurationValue(const char* key);

// Writes a session-history text to the temporary folder under the session's history file name (mode 0600, in one
// step) for an upload; the path, or the error text.
fnd::Result<std::string> writeHistoryFileForUpload(const std::string& historyText, fnd::Date sessionDate);

// One file or folder of a service.
struct RemoteItem {
    std::string id;
    std::string name;
    bool isFolder = false;
};

// Items by their path below this device's folder; paths compare with case ignored on services that do so.
class RemoteItemIndex {
public:
    explicit RemoteItemIndex(bool caseIgnored) : caseIgnored_(caseIgnored) {}

    void put(const std::string& path, RemoteItem item);
    std::optional<RemoteItem> find(const std::string& path) const;
    // Removes the path and everything below it.
    void remove(const std::string& path);
    void clear();

private:
    std::string key(const std::string& path) const;

    const bool caseIgnored_;
    mutable std::mutex lock_;
    std::map<std::string, RemoteItem> items_;
};

// "a/b" from a folder path and a name; the name alone without a folder.
std::string joinedRemotePath(const std::optional<std::string>& folder, const std::string& name);

} // namespace tessaly
