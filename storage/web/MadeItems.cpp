/*
 * Holds freshly made items by folder key until the next merge of that folder hands them out and
 * drops them. One mutex guards the list, and add(), merged() and forget() build their keys through
 * key(), so that they agree on case.
 */
#include "storage/web/MadeItems.h"

#include "fnd/text/TextCompare.h"

#include <algorithm>
#include <utility>

namespace tessaly {

// No folder gives "" and "a/b" gives "/a/b".
std::string MadeItems::key(const std::optional<std::string>& folder) const {
    // "/" before every path: the device's folder is "", and a path never ends in "/".
    const std::string path = folder ? "/" + *folder : std::string();
    return caseIgnored_ ? fnd::foldedText(path, fnd::CaseInsensitive) : path;
}

void MadeItems::add(const std::optional<std::string>& folder, RemoteItem item) {
    std::lock_guard guard(lock_);
    // One record for each id: an item added again replaces the earlier one, even under another
    // folder.
    std::erase_if(made_, [&](const Made& made) { return made.item.id == item.id; });
    made_.push_back({key(folder), std::move(item)});
}

std::vector<RemoteItem> MadeItems::merged(const std::optional<std::string>& folder, std::vector<RemoteItem> listing) {
    const std::string folderKey = key(folder);
    // Held from the merge to the erase, so that an item added meanwhile is not dropped without
    // having been handed out.
    std::lock_guard guard(lock_);
    for (const Made& made : made_) {
        if (made.folderKey != folderKey) continue;
        const bool listed = std::any_of(listing.begin(), listing.end(),
                                        [&](const RemoteItem& item) { return item.id == made.item.id; });
        if (!listed) listing.push_back(made.item);
    }
    std::erase_if(made_, [&](const Made& made) { return made.folderKey == folderKey; });
    return listing;
}

void MadeItems::forget(const std::string& path) {
    const std::string gone = key(path);
    std::lock_guard guard(lock_);
    // Forgetting "a" drops the item "a" itself and what was made in "/a" or "/a/b", but nothing in
    // "/ab", thanks to the slash in the prefix.
    std::erase_if(made_, [&](const Made& made) {
        const std::string name = caseIgnored_ ? fnd::foldedText(made.item.name, fnd::CaseInsensitive) : made.item.name;
        const std::string itemKey = made.folderKey + "/" + name;
        return itemKey == gone || made.folderKey == gone || made.folderKey.rfind(gone + "/", 0) == 0;
    });
}

void MadeItems::clear() {
    std::lock_guard guard(lock_);
    made_.clear();
}

} // namespace tessaly
