#pragma once
// Calendar arithmetic in a named time zone (Gregorian): the components of a moment, the moment of a set of
// components, and the number of calendar days between two moments. What a month grid needs to lay out its days.
#include "fnd/text/Date.h"

#include <string>

namespace cal {

struct DateComponents {
    int year = 2001;
    int month = 1; // 1 to 12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // 1 for Sunday to 7 for Saturday; filled by componentsOf, ignored by dateFromComponents.
    int weekday = 0;
};

// An unknown zone counts as UTC.
DateComponents componentsOf(fnd::Date date, const std::string& timeZone);
// Components out of range carry over, as a calendar does: day 32 of January is the 1st of February.
fnd::Date dateFromComponents(const DateComponents& components, const std::string& timeZone);
// The start of the day holding `date` (00:00:00 there).
fnd::Date startOfDay(fnd::Date date, const std::string& timeZone);
// Whole calendar days from the day of `from` to the day of `to` (negative when `to` lies before).
int daysBetween(fnd::Date from, fnd::Date to, const std::string& timeZone);

} // namespace cal
