#pragma once
// What a backend made on a service (a folder it created, a file once its upload succeeded), known from the service's
// answers. A service may list an item a while after it was made: what the program stored it knows, and need not find
// again by listing. An item stays known until a listing of its folder shows it or the backend deletes it, and is kept
// across a flush of the backend's cache.
#include "storage/web/RemoteItemIndex.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class MadeItems {
public:
    // Folders are paths below this device's folder (none for the device's folder itself), compared as the
    // RemoteItemIndex of the backend compares them.
    explicit MadeItems(bool caseIgnored) : caseIgnored_(caseIgnored) {}

    void add(const std::optional<std::string>& folder, RemoteItem item);
    // The listing of `folder` with what was made there that it does not show yet (matched by id); what the listing
    // shows is known from it alone from now on.
    std::vector<RemoteItem> merged(const std::optional<std::string>& folder, std::vector<RemoteItem> listing);
    // Forgets the item at `path` and everything made below it (deleted).
    void forget(const std::string& path);
    // Forgets everything (this device's folder deleted).
    void clear();

private:
    struct Made {
        std::string folderKey;
        RemoteItem item;
    };
    std::string key(const std::optional<std::string>& folder) const;

    const bool caseIgnored_;
    std::mutex lock_;
    std::vector<Made> made_;
};

} // namespace tessaly
