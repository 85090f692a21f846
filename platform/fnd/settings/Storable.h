#pragma once
// Whether a value can be stored in a property list: no null anywhere in it.
#include "fnd/values/Value.h"

namespace fnd::settings_detail {

inline bool storable(const Value& value) {
    if (value.isNull()) return false;
    if (value.isArray())
        for (const Value& item : value.asArray())
            if (!storable(item)) return false;
    if (value.isDictionary())
        for (const auto& entry : value.asDictionary())
            if (!storable(entry.second)) return false;
    return true;
}

} // namespace fnd::settings_detail
