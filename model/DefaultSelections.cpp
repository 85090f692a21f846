/*
 * Answers whether an item starts out chosen, from the two saved lists of a stem or from choices
 * kept while lists are rebuilt. reload() fills both lists through the caller's reader, and list()
 * and selects() read them under the same mutex. The kept choices take no lock.
 */
#include "model/DefaultSelections.h"

#include <algorithm>

namespace tessaly {

std::string defaultSelectionKey(std::string_view stem, bool forBackup) {
    return std::string(stem) + (forBackup ? kBackupDefaultSuffix : kRestoreDefaultSuffix);
}

void DefaultSelectionLists::reload(const DefaultListReader& read) {
    // Both reads run before the lock is taken, so a slow reader holds up no other thread, and both
    // lists then change together.
    auto backup = read(defaultSelectionKey(stem_, true));
    auto restore = read(defaultSelectionKey(stem_, false));
    std::lock_guard lock(mutex_);
    backup_ = std::move(backup);
    restore_ = std::move(restore);
}

std::optional<std::vector<std::string>> DefaultSelectionLists::list(bool forBackup) {
    std::lock_guard lock(mutex_);
    return forBackup ? backup_ : restore_;
}

bool DefaultSelectionLists::selects(bool forBackup, std::initializer_list<std::string_view> names) {
    std::lock_guard lock(mutex_);
    const auto& saved = forBackup ? backup_ : restore_;
    if (!saved) return forBackup;
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
        return std::find(saved->begin(), saved->end(), name) != saved->end();
    });
}

std::optional<bool> KeptSelection::chosen(std::string_view list, std::string_view identity) const {
    const auto kept = lists.find(list);
    if (kept == lists.end()) return std::nullopt;
    const auto item = kept->second.find(std::string(identity));
    if (item == kept->second.end()) return std::nullopt;
    return item->second;
}

std::optional<std::vector<std::string>> KeptSelection::chosenOf(std::string_view list) const {
    const auto kept = lists.find(list);
    if (kept == lists.end()) return std::nullopt;
    std::vector<std::string> chosenItems;
    for (const auto& [identity, isChosen] : kept->second) {
        // A kept list with nothing chosen gives an empty vector, which differs from none for a
        // list never kept.
        if (isChosen) chosenItems.push_back(identity);
    }
    return chosenItems;
}

} // namespace tessaly
