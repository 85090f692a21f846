/*
 * Removes nulls from a JSON tree by mutual recursion: the dictionary and array functions clean
 * their own level and send each remaining value through removeNullsWithin(), which picks the
 * function for its type. Containers emptied this way stay, so [1, null, {"a": null}] becomes [1,
 * {}].
 */
#include "core/JSONNullRemoval.h"

#include <algorithm>

namespace tessaly {

namespace {

void removeNullsWithin(fnd::Value& value) {
    if (value.isDictionary()) {
        JSONNullRemoval::removeNullKeysFromMutableDictionary(value);
    } else if (value.isArray()) {
        JSONNullRemoval::removeNullKeysFromMutableArray(value);
    }
}

} // namespace

void JSONNullRemoval::removeNullKeysFromMutableDictionary(fnd::Value& dictionary) {
    if (!dictionary.isDictionary()) return;
    fnd::Dictionary& entries = dictionary.mutableDictionary();
    std::vector<std::string> nullKeys;
    for (const std::string& key : entries.keys()) {
        fnd::Value* value = entries.find(key);
        if (value->isNull()) {
            nullKeys.push_back(key);
        } else {
            removeNullsWithin(*value);
        }
    }
    // Removed only after the walk, so that the dictionary does not change while its entries are
    // being visited.
    for (const std::string& key : nullKeys) entries.remove(key);
}

void JSONNullRemoval::removeNullKeysFromMutableArray(fnd::Value& array) {
    if (!array.isArray()) return;
    fnd::Array& items = array.mutableArray();
    std::erase_if(items, [](const fnd::Value& item) { return item.isNull(); });
    for (fnd::Value& item : items) removeNullsWithin(item);
}

} // namespace tessaly
