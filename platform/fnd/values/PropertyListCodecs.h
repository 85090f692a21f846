#pragma once
// The two property-list encodings behind PropertyList.h (internal to fnd_values).
#include "fnd/values/CodecSupport.h"
#include "fnd/values/PropertyList.h"

namespace fnd::plist_detail {

Value readBinary(std::string_view bytes, const PlistLimits& limits);
std::string writeBinary(const Value& value);

Value readXml(std::string_view bytes, const PlistLimits& limits);
std::string writeXml(const Value& value);

// Tracks depth and the number of values made while reading, against the limits.
class ReadBudget {
public:
    explicit ReadBudget(const PlistLimits& limits) : limits_(limits) {}
    void enter(size_t depth) const;
    void countValue(size_t payloadBytes = 0);

private:
    const PlistLimits& limits_;
    size_t values_ = 0;
    size_t payloadBytes_ = 0;
};

} // namespace fnd::plist_detail
