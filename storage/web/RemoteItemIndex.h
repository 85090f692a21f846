#pragma once
// The index of a service's items by their path below this device's folder ("<date>.tessarc", "<date>/DEBS/x.deb"),
// so that an entry of one session is never taken for another session's entry of that name: the one folder-reference
// cache of the web backends. It is filled from answers that succeeded only, and what the program changes on the
// storage is forgotten: remove() on a delete, forgetMoved() on a rename, clear() on a flush or when this device's
// folder is renamed or deleted.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tessaly {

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
    // A rename: both names and everything below them, so that neither answers from before.
    void forgetMoved(const std::string& from, const std::string& to);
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
