/*
 * Reads recurrence rules with libical, writes them back in its own form, and walks them into the
 * start times that fall within a range. Both public functions parse through parsedRule, so saving
 * and expanding put a rule to the same test. The walk runs in the event's zone, and results come
 * out as moments in ascending order.
 */
#include "cal/Recurrence.h"

#include <libical/ical.h>

#include <memory>

namespace cal {

namespace {

constexpr size_t kMaximumSteps = 100000;

// libical reports a bad rule through its global error state; a rule without a frequency is the sign.
fnd::Result<icalrecurrencetype> parsedRule(const std::string& rule) {
    if (rule.empty() || rule.find_first_of("\r\n") != std::string::npos) return fnd::failure("empty recurrence rule");
    // An error left by an earlier libical call would otherwise make a good rule look bad.
    icalerror_clear_errno();
    icalrecurrencetype parsed = icalrecurrencetype_from_string(rule.c_str());
    if (parsed.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR) {
        icalerror_clear_errno();
        return fnd::failure("not a recurrence rule: " + rule);
    }
    return parsed;
}

// libical's zones come from the system's zone files; an unknown name walks the rule in UTC.
icaltimezone* zoneNamed(const std::string& name) {
    if (name.empty() || name == "UTC") return icaltimezone_get_utc_timezone();
    icaltimezone* zone = icaltimezone_get_builtin_timezone(name.c_str());
    return zone ? zone : icaltimezone_get_utc_timezone();
}

icaltimetype icalTime(fnd::Date date, icaltimezone* zone) {
    // The cast drops fractions of a second, so occurrences fall on whole seconds.
    return icaltime_from_timet_with_zone(static_cast<time_t>(date.timeIntervalSince1970()), 0, zone);
}

} // namespace

fnd::Result<std::string> normalizedRecurrenceRule(const std::string& rule) {
    auto parsed = parsedRule(rule);
    if (!parsed) return fnd::failure(parsed.error());
    // The _r form hands over the buffer, so it is freed here once the text is copied.
    std::unique_ptr<char, decltype(&icalmemory_free_buffer)> text(icalrecurrencetype_as_string_r(&parsed.value()),
                                                                   &icalmemory_free_buffer);
    if (!text) return fnd::failure("recurrence rule cannot be written: " + rule);
    return std::string(text.get());
}

fnd::Result<std::vector<fnd::Date>> occurrenceStarts(const std::string& rule, fnd::Date start, fnd::Date from,
                                                     fnd::Date to, size_t limit, const std::string& timeZone) {
    auto parsed = parsedRule(rule);
    if (!parsed) return fnd::failure(parsed.error());
    icaltimezone* zone = zoneNamed(timeZone);
    std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)> iterator(
        icalrecur_iterator_new(parsed.value(), icalTime(start, zone)), &icalrecur_iterator_free);
    if (!iterator) return fnd::failure("recurrence rule cannot be expanded: " + rule);
    std::vector<fnd::Date> starts;
    // A rule of seconds walked over years would not end: the walk itself is bounded too.
    size_t steps = 0;
    for (icaltimetype next = icalrecur_iterator_next(iterator.get());
         !icaltime_is_null_time(next) && ++steps <= kMaximumSteps; next = icalrecur_iterator_next(iterator.get())) {
        const fnd::Date occurrence =
            fnd::Date::fromUnixTime(static_cast<double>(icaltime_as_timet_with_zone(next, zone)));
        // Starts ascend, so the first at or after the end of the range ends the walk. With limit 2
        // and ten occurrences before the range, those ten use up steps but not the limit.
        if (occurrence >= to || starts.size() >= limit) break;
        if (occurrence >= from) starts.push_back(occurrence);
    }
    return starts;
}

} // namespace cal
