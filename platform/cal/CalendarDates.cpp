/*
 * Turns moments into wall-clock fields of a named zone and back, with an ICU Gregorian calendar
 * made afresh for each conversion, so no state is shared between calls. The functions build on one
 * another: a day's start is a moment split into fields, its time zeroed and put together again,
 * and the day count does the same with noon. ICU failures leave as std::runtime_error.
 */
#include "cal/CalendarDates.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace cal {

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;

// An unknown name gives ICU's unknown zone rather than null, so both are tested before UTC steps
// in. The calendar takes ownership of the released zone.
std::unique_ptr<icu::Calendar> calendarIn(const std::string& timeZone) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    if (!zone || *zone == icu::TimeZone::getUnknown()) zone.reset(icu::TimeZone::createTimeZone("UTC"));
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("no calendar: ") + u_errorName(status));
    calendar->setLenient(true);
    return calendar;
}

UDate icuDate(fnd::Date date) {
    return date.timeIntervalSince1970() * kMillisecondsPerSecond;
}

fnd::Date fromIcuDate(UDate date) {
    return fnd::Date::fromUnixTime(date / kMillisecondsPerSecond);
}

int field(const icu::Calendar& calendar, UCalendarDateFields which) {
    UErrorCode status = U_ZERO_ERROR;
    const int value = calendar.get(which, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("calendar field: ") + u_errorName(status));
    return value;
}

} // namespace

DateComponents componentsOf(fnd::Date date, const std::string& timeZone) {
    auto calendar = calendarIn(timeZone);
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(icuDate(date), status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("calendar time: ") + u_errorName(status));
    DateComponents components;
    components.year = field(*calendar, UCAL_EXTENDED_YEAR);
    // ICU counts months from 0, so January's 0 becomes 1 here, and dateFromComponents takes the 1
    // off again.
    components.month = field(*calendar, UCAL_MONTH) + 1;
    components.day = field(*calendar, UCAL_DATE);
    components.hour = field(*calendar, UCAL_HOUR_OF_DAY);
    components.minute = field(*calendar, UCAL_MINUTE);
    components.second = field(*calendar, UCAL_SECOND);
    components.weekday = field(*calendar, UCAL_DAY_OF_WEEK);
    return components;
}

fnd::Date dateFromComponents(const DateComponents& components, const std::string& timeZone) {
    auto calendar = calendarIn(timeZone);
    // A new ICU calendar holds the current time. Without the clearing, its milliseconds, which are
    // not set below, would end up in the result.
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, components.year);
    calendar->set(UCAL_MONTH, components.month - 1);
    calendar->set(UCAL_DATE, components.day);
    calendar->set(UCAL_HOUR_OF_DAY, components.hour);
    calendar->set(UCAL_MINUTE, components.minute);
    calendar->set(UCAL_SECOND, components.second);
    UErrorCode status = U_ZERO_ERROR;
    const UDate date = calendar->getTime(status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("calendar date: ") + u_errorName(status));
    return fromIcuDate(date);
}

fnd::Date startOfDay(fnd::Date date, const std::string& timeZone) {
    DateComponents day = componentsOf(date, timeZone);
    day.hour = day.minute = day.second = 0;
    return dateFromComponents(day, timeZone);
}

int daysBetween(fnd::Date from, fnd::Date to, const std::string& timeZone) {
    // Counted on the days' noons in UTC, so a daylight-saving change in between does not shift the count.
    auto noonUTC = [&](fnd::Date date) {
        DateComponents day = componentsOf(date, timeZone);
        day.hour = 12;
        day.minute = day.second = 0;
        return dateFromComponents(day, "UTC");
    };
    // From 23:00 on the 1st to 01:00 on the 2nd is two hours, but the two noons lie 86400 seconds
    // apart, which gives 1. Rounding absorbs floating-point error before the cast.
    return static_cast<int>(std::lround(noonUTC(to).timeIntervalSince(noonUTC(from)) / 86400.0));
}

} // namespace cal
