#pragma once
// Saved default lists for tests: store or remove one in the program's settings.
#include "core/Supervisor.h"
#include "fnd/values/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing_support {

inline void storeDefaultList(const std::string& key, const std::optional<std::vector<std::string>>& list) {
    fnd::Value value;
    if (list) {
        value = fnd::Value::array();
        for (const std::string& entry : *list) value.append(entry);
    }
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(value, key);
}

} // namespace tessaly::testing_support
