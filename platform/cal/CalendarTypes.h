#pragma once
// The calendar's records and the places on the device where it keeps them.
#include "fnd/text/Date.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cal {

using RowID = int64_t;

// A calendar that holds events.
struct Calendar {
    RowID id = 0;
    std::string title;
    std::string uuid;
};

// One event. A saved event has an id; a new one has none until it is saved.
struct Event {
    std::optional<RowID> id;
    std::string title;
    fnd::Date startDate;
    fnd::Date endDate;
    std::optional<std::string> notes;
    std::optional<std::string> url;
    // An RFC 5545 recurrence rule without its "RRULE:" name ("FREQ=WEEKLY;BYDAY=MO"); none for a single event.
    std::optional<std::string> recurrenceRule;
    // The time zone the event keeps its wall-clock time in (an IANA name); its occurrences repeat at that local
    // time across daylight-saving changes. UTC when none.
    std::optional<std::string> timeZone;
    // The calendar it belongs to; the default calendar for new events when none.
    std::optional<RowID> calendarId;
};

// What a change of a recurring event applies to.
enum class Span { ThisEvent, FutureEvents };

// Places on the device.
inline constexpr char kCalendarFolder[] = "/var/mobile/Library/Calendar";
inline constexpr char kCalendarFile[] = "Calendar.sqlitedb";
// The privacy setting of the calendars, in the same form as the contacts' (see ab::authorizationStatus).
inline constexpr char kAccessFile[] = "/var/mobile/Library/TCC/CalendarAccess.plist";

} // namespace cal
