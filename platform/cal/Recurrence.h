#pragma once
// Recurrence rules of events, read and expanded by libical.
#include "fnd/Result.h"
#include "fnd/text/Date.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cal {

// The rule in its normal form, or why it is no rule (unknown parts, no frequency).
fnd::Result<std::string> normalizedRecurrenceRule(const std::string& rule);

// The starts of the occurrences of an event starting at `start` under `rule` that fall in [from, to), at most
// `limit` of them; the first occurrence is the event's own start. The rule is walked in `timeZone` (an IANA name;
// UTC when unknown), so its days and times are that zone's wall clock.
fnd::Result<std::vector<fnd::Date>> occurrenceStarts(const std::string& rule, fnd::Date start, fnd::Date from,
                                                     fnd::Date to, size_t limit = 1000,
                                                     const std::string& timeZone = "UTC");

} // namespace cal
