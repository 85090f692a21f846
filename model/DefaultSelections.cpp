#include "model/DefaultSelections.h"

#include "core/Supervisor.h"

#include <algorithm>

namespace tessaly {

std::string defaultSelectionKey(std::string_view stem, bool forBackup) {
    return std::string(stem) + (forBackup ? kBackupDefaultSuffix : kRestoreDefaultSuffix);
}

std::optional<std::vector<std::string>> savedDefaultList(const std::string& key) {
    auto stored = Supervisor::sharedSupervisor().lowLevelGetArrayPreferencesDataForKey(key);
    if (!stored) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(stored->size());
    for (const fnd::Value& entry : *stored) {
        if (entry.isString()) texts.push_back(entry.asString());
    }
    return texts;
}

void DefaultSelectionLists::reload() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

void DefaultSelectionLists::loadLocked() {
    backup_ = savedDefaultList(defaultSelectionKey(stem_, true));
    restore_ = savedDefaultList(defaultSelectionKey(stem_, false));
    loaded_ = true;
}

std::optional<std::vector<std::string>> DefaultSelectionLists::list(bool forBackup) {
    std::lock_guard lock(mutex_);
    if (!loaded_) loadLocked();
    return forBackup ? backup_ : restore_;
}

bool DefaultSelectionLists::selects(bool forBackup, std::initializer_list<std::string_view> names) {
    std::lock_guard lock(mutex_);
    if (!loaded_) loadLocked();
    const auto& saved = forBackup ? backup_ : restore_;
    if (!saved) return forBackup;
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
        return std::find(saved->begin(), saved->end(), name) != saved->end();
    });
}

} // namespace tessaly
