#pragma once
// What a backend made on a service (a folder it created, a file once its upload succeeded), known from the service's
// answers. A service may list an item a while after it was made: a made item bridges that delay for the next listing
// of its folder alone, which holds it whether or not the service shows it yet; from then on the service's own
// listing is what the folder holds, so that an item deleted elsewhere (by another phone) is never listed again from
// memory. What is made is forgotten when the program changes the storage (forget() on a delete, clear() on a rename
// of this device's folder or its deletion) and on a flush (clear()). Only a request that succeeded adds an item,
// and only a listing that succeeded is merged.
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
    // The listing of `folder` with what was made there that it does not show yet (matched by id). What was made
    // there is forgotten: the next listing is the service's alone.
    std::vector<RemoteItem> merged(const std::optional<std::string>& folder, std::vector<RemoteItem> listing);
    // Forgets the item at `path` and everything made below it (deleted).
    void forget(const std::string& path);
    // Forgets everything (a flush; this device's folder renamed or deleted).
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
