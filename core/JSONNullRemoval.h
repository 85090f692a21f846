#pragma once
// Strips null values from parsed JSON, in place, through every nested array and dictionary.
#include "fnd/values/Value.h"

namespace tessaly {

class JSONNullRemoval {
public:
    // A value that is not a dictionary (or array) is left as it is.
    static void removeNullKeysFromMutableDictionary(fnd::Value& dictionary);
    static void removeNullKeysFromMutableArray(fnd::Value& array);
};

} // namespace tessaly
