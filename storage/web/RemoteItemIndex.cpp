/*
 * Maps paths to service items under one mutex, with each path passed through key() before it is
 * stored, looked up or removed, so that spellings differing only in case meet where case is
 * ignored.
 */
#include "storage/web/RemoteItemIndex.h"

#include "fnd/text/TextCompare.h"

namespace tessaly {

std::string RemoteItemIndex::key(const std::string& path) const {
    return caseIgnored_ ? fnd::foldedText(path, fnd::CaseInsensitive) : path;
}

void RemoteItemIndex::put(const std::string& path, RemoteItem item) {
    std::lock_guard guard(lock_);
    items_[key(path)] = std::move(item);
}

std::optional<RemoteItem> RemoteItemIndex::find(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto found = items_.find(key(path));
    if (found == items_.end()) return std::nullopt;
    // A copy, which stays valid after the lock is released and the entry removed.
    return found->second;
}

void RemoteItemIndex::remove(const std::string& path) {
    const std::string folded = key(path);
    std::lock_guard guard(lock_);
    std::erase_if(items_, [&](const auto& entry) {
        // The added slash keeps neighbours: removing "a" takes "a/b" but leaves "ab".
        return entry.first == folded || entry.first.rfind(folded + "/", 0) == 0;
    });
}

// Takes no lock here, since remove() locks the non-recursive mutex itself.
void RemoteItemIndex::forgetMoved(const std::string& from, const std::string& to) {
    remove(from);
    remove(to);
}

void RemoteItemIndex::clear() {
    std::lock_guard guard(lock_);
    items_.clear();
}

std::string joinedRemotePath(const std::optional<std::string>& folder, const std::string& name) {
    return folder ? *folder + "/" + name : name;
}

} // namespace tessaly
