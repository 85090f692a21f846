#pragma once
// EventStore: the device's calendar database (the phone's own tables in Calendar.sqlitedb), its calendars and
// events. A missing database is made anew with one local calendar. The folder is the mobile user's: every read and
// write of the database runs with the rights of the owner of its place (ab/PlaceOwner.h), so what is made there is
// that owner's. Every value is bound, never written into a statement's text. Safe from any thread (one connection,
// one lock).
#include "cal/CalendarTypes.h"

#include "ab/AddressBookTypes.h"
#include "ab/PlaceOwner.h"
#include "fnd/Result.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace cal {

class EventStore {
    struct Private {};

public:
    // Opens (or makes) the database in `folder`; an error text when it cannot be opened or is not a calendar.
    static fnd::Result<std::shared_ptr<EventStore>> open(const std::string& folder = kCalendarFolder);
    EventStore(Private, const ab::PlaceOwner& owner, sqlite3* db);
    ~EventStore();
    EventStore(const EventStore&) = delete;
    EventStore& operator=(const EventStore&) = delete;

    // Whether the program may use the calendars, read afresh from the privacy setting; asking records the answer.
    static ab::AuthorizationStatus authorizationStatus(const std::string& accessFile = kAccessFile);
    static void requestAccess(std::function<void(bool granted)> completion, const std::string& accessFile = kAccessFile);

    // The calendars that hold events, in their display order.
    fnd::Result<std::vector<Calendar>> calendars();
    // Where new events go: the first calendar of events in display order; none when there is none.
    fnd::Result<std::optional<Calendar>> defaultCalendarForNewEvents();
    // The calendar of events with that identifier (its UUID); none when there is none.
    fnd::Result<std::optional<Calendar>> calendarWithIdentifier(const std::string& identifier);

    // Writes a new event (setting its id and calendar) or changes a saved one. Refused without access, for an end
    // before the start, an unknown calendar or a malformed recurrence rule. Occurrences are never kept apart, so
    // changing only this occurrence of a saved recurring event is refused too.
    fnd::Result<RowID> saveEvent(Event& event, Span span = Span::ThisEvent);
    fnd::Result<bool> removeEvent(RowID id);
    // Every event, oldest start first.
    fnd::Result<std::vector<Event>> events();
    // The events with an occurrence in [from, to), each occurrence as its own copy (recurring ones expanded).
    fnd::Result<std::vector<Event>> eventsBetween(fnd::Date from, fnd::Date to);

    // The privacy setting this store asks (the device's by default).
    void setAccessFileForTesting(std::string path) { accessFile_ = std::move(path); }

private:
    fnd::Result<RowID> saveLocked(Event& event, Span span);
    fnd::Result<std::vector<Event>> eventsLocked();

    // Taken when the store was opened; the connection is used with these rights only.
    const ab::PlaceOwner owner_;
    std::mutex lock_;
    sqlite3* db_;
    std::string accessFile_ = kAccessFile;
};

} // namespace cal
