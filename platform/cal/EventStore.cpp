/*
 * Keeps calendars and events in SQLite and expands recurring events when a time range is asked
 * for. Calls that touch the database take on the owner's rights first, then the lock, and work
 * through short-lived Statement objects whose failures come back as fnd::Result. saveEvent checks
 * and completes the event, then lets saveLocked write it within one transaction. An event is
 * spread over CalendarItem, ItemURL and Recurrence, joined by its row id; eventsLocked puts it
 * together again. The lock is not recursive, so calendars() must be called before it is taken.
 */
#include "cal/EventStore.h"

#include "cal/Recurrence.h"

#include "ab/Authorization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"

#include <sqlite3.h>

#include <algorithm>
#include <type_traits>

namespace cal {

namespace {

// The phone's tables as far as events need them; the two last are ours (links and rules of events).
constexpr char kSchema[] = R"SQL(
CREATE TABLE IF NOT EXISTS Store (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, default_alarm_offset INTEGER,
    type INTEGER, constraint_path TEXT, disabled INTEGER, external_id TEXT);
CREATE TABLE IF NOT EXISTS Calendar (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER, title TEXT,
    flags INTEGER, color TEXT, symbolic_color_name TEXT, color_is_display INTEGER, type TEXT,
    supported_entity_types INTEGER, UUID TEXT, display_order INTEGER);
CREATE TABLE IF NOT EXISTS Location (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, address TEXT,
    item_owner_id INTEGER);
CREATE TABLE IF NOT EXISTS CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT, location_id INTEGER,
    description TEXT, start_date REAL, start_tz TEXT, end_date REAL, all_day INTEGER, calendar_id INTEGER,
    orig_item_id INTEGER, status INTEGER, availability INTEGER, UUID TEXT, entity_type INTEGER,
    has_recurrences INTEGER, creation_date REAL, last_modified REAL);
CREATE TABLE IF NOT EXISTS ItemURL (item_id INTEGER PRIMARY KEY, url TEXT);
CREATE TABLE IF NOT EXISTS Recurrence (item_id INTEGER PRIMARY KEY, rule TEXT);
)SQL";

// A calendar's supported_entity_types bit for events (2 is reminders).
constexpr int64_t kEventEntities = 4;
// CalendarItem.entity_type of an event.
constexpr int64_t kEventEntityType = 2;
// Written as start_tz for an event without a zone, so such an event reads back with "UTC" instead
// of none.
constexpr char kUTC[] = "UTC";
// Occurrences of one event in one query: more than a year of daily ones.
constexpr size_t kMaximumOccurrences = 1000;

// What SQLite says went wrong, as the calendar's.
std::string failureOf(sqlite3* db) { return std::string("The calendar's database failed: ") + sqlite3_errmsg(db); }

// Holds a prepared statement and its first failure. After a failure, binds do nothing and step()
// returns false, so callers can chain binds and ask ok() once at the end. The failure text is
// copied from the connection at once, because later calls on the connection can replace it.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) failed_ = failureOf(db);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, int64_t value) {
        if (ok()) check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    Statement& bind(int index, double value) {
        if (ok()) check(sqlite3_bind_double(statement_, index, value));
        return *this;
    }
    // None binds NULL. SQLITE_TRANSIENT makes SQLite copy the bytes during the call, which is
    // needed because callers pass temporaries, such as a new UUID, that are gone before step()
    // runs.
    Statement& bind(int index, const std::optional<std::string>& text) {
        if (!ok()) return *this;
        check(text ? sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()),
                                       SQLITE_TRANSIENT)
                   : sqlite3_bind_null(statement_, index));
        return *this;
    }
    // True while a row is there; a failure ends the rows and is kept.
    bool step() {
        if (!ok()) return false;
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) failed_ = failureOf(db_);
        return false;
    }
    // The column readers need a row, so they may be called only after step() returned true. A NULL
    // reads as 0 here and in real().
    int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    double real(int column) const { return sqlite3_column_double(statement_, column); }
    // NULL gives none, while an empty text gives an empty string. The text is asked for before its
    // byte count, so the count is that of the UTF-8 form SQLite converted it to.
    std::optional<std::string> text(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
    }
    bool ok() const { return failed_.empty(); }
    const std::string& error() const { return failed_; }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) failed_ = failureOf(db_);
    }
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    std::string failed_;
};

// Runs one statement to its end; the error text when it failed.
fnd::Result<bool> run(Statement& statement) {
    while (statement.step()) {
    }
    if (!statement.ok()) return fnd::failure(statement.error());
    return true;
}

fnd::Result<bool> runScript(sqlite3* db, const char* script) {
    char* message = nullptr;
    if (sqlite3_exec(db, script, nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::string error = std::string("The calendar's database failed: ") + (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return fnd::failure(error);
}

// A new database gets the phone's first store and one calendar of events.
fnd::Result<bool> addFirstCalendar(sqlite3* db) {
    Statement count(db, "SELECT COUNT(*) FROM Calendar");
    if (!count.step()) return fnd::failure(count.ok() ? "no calendar count" : count.error());
    if (count.integer(0) > 0) return true;
    Statement store(db, "INSERT INTO Store (name, type, disabled) VALUES ('Default', 0, 0)");
    if (auto done = run(store); !done) return done;
    Statement calendar(db,
                       "INSERT INTO Calendar (store_id, title, flags, color, type, supported_entity_types, UUID, "
                       "display_order) VALUES (?, 'Calendar', 0, '#1BADF8', 'local', ?, ?, 0)");
    calendar.bind(1, static_cast<int64_t>(sqlite3_last_insert_rowid(db))).bind(2, kEventEntities);
    calendar.bind(3, std::optional<std::string>("6F1C2B3A-0D4E-4F5A-8B6C-7D8E9F0A1B2C"));
    return run(calendar);
}

// Makes a random (version 4) UUID from 16 bytes. The masks fix the version and variant bits: 0xAB
// in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. Dashes before bytes 4, 6, 8 and 10 give
// groups of 8, 4, 4, 4 and 12 digits.
std::string newUUID() {
    unsigned char bytes[16];
    sqlite3_randomness(sizeof bytes, bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

// Runs `work` with the rights of the owner of the database's place; a failure to take them on is its failure.
template <class Work> std::invoke_result_t<Work&> withOwnerRights(const ab::PlaceOwner& owner, Work&& work) {
    try {
        return ab::asOwner(owner, work);
    } catch (const std::exception& error) {
        return fnd::failure(std::string(error.what()));
    }
}

} // namespace

fnd::Result<std::shared_ptr<EventStore>> EventStore::open(const std::string& folder) {
    const ab::PlaceOwner owner = ab::ownerOfPlace(folder);
    ab::giveStoreToOwner(folder, {kCalendarFile}, owner);
    return withOwnerRights(owner, [&]() -> fnd::Result<std::shared_ptr<EventStore>> {
        const std::string path = fnd::joinPath(folder, kCalendarFile);
        if (!fnd::fileExists(path) && !fnd::isDirectory(folder)) {
            if (auto made = fnd::createFolders(folder); !made) return fnd::failure(made.error().text);
        }
        // Something else in the database's place (a FIFO would hold the reader for ever) is no calendar.
        if (auto info = fnd::fileInfo(path); info && !info.value().isRegularFile())
            return fnd::failure(fnd::format("The calendar's database <%@> is not a plain file", path));
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                            nullptr) != SQLITE_OK) {
            std::string error = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close(db);
            return fnd::failure(fnd::format("The calendar's database <%@> cannot be opened: %@", path, error));
        }
        // Closed again, with these rights, when a step below fails.
        auto store = std::make_shared<EventStore>(Private{}, owner, db);
        // Set before the first script, so that too waits up to 5000 ms (5 seconds) for another
        // connection's lock instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        // Runs at each opening and leaves existing tables alone. SQLite reads the file lazily, so
        // a plain file that is not a database is usually noticed here, not at the open above.
        if (auto made = runScript(db, kSchema); !made) return fnd::failure(fnd::format("<%@>: %@", path, made.error()));
        if (auto first = addFirstCalendar(db); !first)
            return fnd::failure(fnd::format("<%@>: %@", path, first.error()));
        return store;
    });
}

EventStore::EventStore(Private, const ab::PlaceOwner& owner, sqlite3* db) : owner_(owner), db_(db) {}

EventStore::~EventStore() {
    // Closing may still remove a journal by its path: with the rights the connection was used with.
    try {
        // Statements are local to the methods and finalized by now, so none keeps the connection
        // from closing. A failure to take on the rights is only logged, as a destructor must not
        // throw.
        ab::runAsOwner(owner_, [&] { sqlite3_close(db_); });
    } catch (const std::exception& error) {
        FND_LOG(fnd::format("The calendar's database was left open: %s", error.what()));
    }
}

ab::AuthorizationStatus EventStore::authorizationStatus(const std::string& accessFile) {
    return ab::authorizationStatus(accessFile);
}

void EventStore::requestAccess(std::function<void(bool granted)> completion, const std::string& accessFile) {
    ab::requestAccess(std::move(completion), accessFile);
}

fnd::Result<std::vector<Calendar>> EventStore::calendars() {
    return withOwnerRights(owner_, [&]() -> fnd::Result<std::vector<Calendar>> {
        std::lock_guard guard(lock_);
        // The type column is a set of bits: 6 (events and reminders) & 4 is 4 and stays, 2 & 4 is
        // 0 and drops out. The row id settles equal display orders, so the first calendar, the
        // default for new events, is well defined.
        Statement query(db_,
                        "SELECT ROWID, title, UUID FROM Calendar WHERE (supported_entity_types & ?) != 0 "
                        "ORDER BY display_order, ROWID");
        query.bind(1, kEventEntities);
        std::vector<Calendar> found;
        while (query.step())
            found.push_back({query.integer(0), query.text(1).value_or(""), query.text(2).value_or("")});
        // A failure ends the loop just as the last row does; without this test, a partial list
        // would pass for the full one.
        if (!query.ok()) return fnd::failure(query.error());
        return found;
    });
}

fnd::Result<std::optional<Calendar>> EventStore::defaultCalendarForNewEvents() {
    auto all = calendars();
    if (!all) return fnd::failure(all.error());
    if (all.value().empty()) return std::optional<Calendar>();
    return std::optional<Calendar>(all.value().front());
}

fnd::Result<std::optional<Calendar>> EventStore::calendarWithIdentifier(const std::string& identifier) {
    auto all = calendars();
    if (!all) return fnd::failure(all.error());
    for (const Calendar& calendar : all.value())
        if (calendar.uuid == identifier) return std::optional<Calendar>(calendar);
    return std::optional<Calendar>();
}

// Checks and completes the event before the transaction starts. The calendar and the normalized
// rule are put into the caller's event on the way and stay there even if the write then fails; the
// id of a new event is set only after the commit.
fnd::Result<RowID> EventStore::saveEvent(Event& event, Span span) {
    if (authorizationStatus(accessFile_) != ab::AuthorizationStatus::Authorized)
        return fnd::failure("access to the calendars is not granted");
    if (event.endDate < event.startDate) return fnd::failure("the event ends before it starts");
    if (!event.calendarId) {
        auto calendar = defaultCalendarForNewEvents();
        if (!calendar) return fnd::failure(calendar.error());
        if (!calendar.value()) return fnd::failure("no calendar for new events");
        event.calendarId = calendar.value()->id;
    } else {
        auto all = calendars();
        if (!all) return fnd::failure(all.error());
        if (std::none_of(all.value().begin(), all.value().end(),
                         [&](const Calendar& calendar) { return calendar.id == *event.calendarId; }))
            return fnd::failure("no such calendar");
    }
    if (event.recurrenceRule) {
        // Stores the rule as libical writes it, so a rule it cannot read is refused here, before
        // it can reach the database.
        auto rule = normalizedRecurrenceRule(*event.recurrenceRule);
        if (!rule) return fnd::failure(rule.error());
        event.recurrenceRule = rule.value();
    }
    return withOwnerRights(owner_, [&]() -> fnd::Result<RowID> {
        std::lock_guard guard(lock_);
        // IMMEDIATE takes SQLite's write lock at the start, so the row saveLocked reads cannot be
        // changed by another connection before it is updated.
        if (auto begun = runScript(db_, "BEGIN IMMEDIATE"); !begun) return fnd::failure(begun.error());
        auto saved = saveLocked(event, span);
        // A failed COMMIT can leave the transaction open. The ROLLBACK after it clears the shared
        // connection, since the next BEGIN would otherwise fail.
        if (auto ended = runScript(db_, saved ? "COMMIT" : "ROLLBACK"); !ended) {
            (void)runScript(db_, "ROLLBACK");
            return fnd::failure(ended.error());
        }
        if (saved && !event.id) event.id = saved.value();
        return saved;
    });
}

// Writes the event's rows and returns the row id. The caller must hold the lock, have a
// transaction open and have set calendarId, which is read here without a test. On a failure it
// returns midway and leaves undoing the earlier writes to the caller's ROLLBACK.
fnd::Result<RowID> EventStore::saveLocked(Event& event, Span span) {
    const double now = fnd::Clock::shared().wallTime();
    RowID id = 0;
    if (event.id) {
        Statement old(db_, "SELECT has_recurrences FROM CalendarItem WHERE ROWID = ? AND entity_type = ?");
        old.bind(1, *event.id).bind(2, kEventEntityType);
        if (!old.step()) return fnd::failure(old.ok() ? "no such event" : old.error());
        // The stored flag decides, not the event passed in: a single event can gain a rule with
        // ThisEvent, but a recurring one needs FutureEvents even to lose its rule. FutureEvents
        // changes the one stored row, and with it the whole series.
        if (old.integer(0) != 0 && span == Span::ThisEvent)
            return fnd::failure("one occurrence of a recurring event cannot be changed alone");
        Statement update(db_,
                         "UPDATE CalendarItem SET summary = ?, description = ?, start_date = ?, end_date = ?, "
                         "calendar_id = ?, has_recurrences = ?, last_modified = ?, start_tz = ? WHERE ROWID = ?");
        update.bind(1, std::optional(event.title)).bind(2, event.notes);
        update.bind(3, event.startDate.timeIntervalSinceReferenceDate()).bind(4, event.endDate.timeIntervalSinceReferenceDate());
        // The braces make the flag an int64_t; a plain int would fit the int64_t and the double
        // overload of bind equally well and not compile.
        update.bind(5, *event.calendarId).bind(6, int64_t{event.recurrenceRule ? 1 : 0}).bind(7, now);
        update.bind(8, std::optional(event.timeZone.value_or(kUTC))).bind(9, *event.id);
        if (auto done = run(update); !done) return fnd::failure(done.error());
        id = *event.id;
    } else {
        Statement insert(db_,
                         "INSERT INTO CalendarItem (summary, description, start_date, start_tz, end_date, all_day, "
                         "calendar_id, status, availability, UUID, entity_type, has_recurrences, creation_date, "
                         "last_modified) VALUES (?, ?, ?, ?, ?, 0, ?, 0, 0, ?, ?, ?, ?, ?)");
        insert.bind(1, std::optional(event.title)).bind(2, event.notes);
        insert.bind(3, event.startDate.timeIntervalSinceReferenceDate());
        insert.bind(4, std::optional(event.timeZone.value_or(kUTC)));
        insert.bind(5, event.endDate.timeIntervalSinceReferenceDate()).bind(6, *event.calendarId);
        insert.bind(7, std::optional(newUUID())).bind(8, kEventEntityType);
        insert.bind(9, int64_t{event.recurrenceRule ? 1 : 0}).bind(10, now).bind(11, now);
        if (auto done = run(insert); !done) return fnd::failure(done.error());
        id = static_cast<RowID>(sqlite3_last_insert_rowid(db_));
    }
    // Clearing both side tables first lets one path serve new and changed events: a link or rule
    // taken away disappears, and a kept one can be inserted again without breaking the item_id
    // primary key.
    for (const char* sql : {"DELETE FROM ItemURL WHERE item_id = ?", "DELETE FROM Recurrence WHERE item_id = ?"}) {
        Statement remove(db_, sql);
        remove.bind(1, id);
        if (auto done = run(remove); !done) return fnd::failure(done.error());
    }
    if (event.url) {
        Statement link(db_, "INSERT INTO ItemURL (item_id, url) VALUES (?, ?)");
        link.bind(1, id).bind(2, event.url);
        if (auto done = run(link); !done) return fnd::failure(done.error());
    }
    if (event.recurrenceRule) {
        Statement rule(db_, "INSERT INTO Recurrence (item_id, rule) VALUES (?, ?)");
        rule.bind(1, id).bind(2, event.recurrenceRule);
        if (auto done = run(rule); !done) return fnd::failure(done.error());
    }
    return id;
}

// Removes an event with its link and rule in one transaction. The answer is true when a row went
// and false, not a failure, when there was none with that id.
fnd::Result<bool> EventStore::removeEvent(RowID id) {
    if (authorizationStatus(accessFile_) != ab::AuthorizationStatus::Authorized)
        return fnd::failure("access to the calendars is not granted");
    return withOwnerRights(owner_, [&]() -> fnd::Result<bool> {
        std::lock_guard guard(lock_);
        if (auto begun = runScript(db_, "BEGIN IMMEDIATE"); !begun) return fnd::failure(begun.error());
        bool removed = false;
        std::string error;
        for (const char* sql : {"DELETE FROM CalendarItem WHERE ROWID = ? AND entity_type = 2",
                                "DELETE FROM ItemURL WHERE item_id = ?", "DELETE FROM Recurrence WHERE item_id = ?"}) {
            Statement remove(db_, sql);
            remove.bind(1, id);
            if (auto done = run(remove); !done) {
                error = done.error();
                break;
            }
            // sqlite3_changes counts the latest statement only, so it is read after each delete.
            // For an event without link or rule the counts are 1, 0, 0, and the first one keeps
            // the answer true.
            if (!removed) removed = sqlite3_changes(db_) > 0;
        }
        if (!error.empty()) {
            (void)runScript(db_, "ROLLBACK");
            return fnd::failure(error);
        }
        if (auto ended = runScript(db_, "COMMIT"); !ended) return fnd::failure(ended.error());
        return removed;
    });
}

fnd::Result<std::vector<Event>> EventStore::events() {
    return withOwnerRights(owner_, [&] {
        std::lock_guard guard(lock_);
        return eventsLocked();
    });
}

fnd::Result<std::vector<Event>> EventStore::eventsLocked() {
    // The lock must be held. The left joins keep events without a link or a rule, and as item_id
    // is a primary key in both side tables, an event comes out as one row.
    Statement query(db_,
                    "SELECT i.ROWID, i.summary, i.start_date, i.end_date, i.description, u.url, r.rule, i.calendar_id, "
                    "i.start_tz "
                    "FROM CalendarItem i LEFT JOIN ItemURL u ON u.item_id = i.ROWID "
                    "LEFT JOIN Recurrence r ON r.item_id = i.ROWID WHERE i.entity_type = ? "
                    "ORDER BY i.start_date, i.ROWID");
    query.bind(1, kEventEntityType);
    std::vector<Event> found;
    while (query.step()) {
        Event event;
        event.id = query.integer(0);
        event.title = query.text(1).value_or("");
        event.startDate = fnd::Date(query.real(2));
        event.endDate = fnd::Date(query.real(3));
        event.notes = query.text(4);
        event.url = query.text(5);
        event.recurrenceRule = query.text(6);
        event.calendarId = query.integer(7);
        event.timeZone = query.text(8);
        found.push_back(std::move(event));
    }
    if (!query.ok()) return fnd::failure(query.error());
    return found;
}

fnd::Result<std::vector<Event>> EventStore::eventsBetween(fnd::Date from, fnd::Date to) {
    auto all = events();
    if (!all) return all;
    std::vector<Event> found;
    for (const Event& event : all.value()) {
        const double length = event.endDate.timeIntervalSince(event.startDate);
        if (!event.recurrenceRule) {
            // With from 100 and to 200, an event of 50 to 100 is out, as it ends when the range
            // begins; 100 to 100 is in, through the second test; 200 to 250 is out, as the end of
            // the range is excluded.
            if (event.startDate < to && (event.endDate > from || event.startDate >= from)) found.push_back(event);
            continue;
        }
        // An occurrence that began before `from` and still runs counts as well.
        auto starts = occurrenceStarts(*event.recurrenceRule, event.startDate, from.addingTimeInterval(-length), to,
                                       kMaximumOccurrences, event.timeZone.value_or(kUTC));
        if (!starts) {
            FND_LOG(fnd::format("Event %lld: %@", static_cast<long long>(event.id.value_or(0)), starts.error()));
            continue;
        }
        for (fnd::Date start : starts.value()) {
            // The copy keeps the id and the rule, so several results can share an id, and
            // startDate is then the occurrence's and not the stored start of the series.
            Event occurrence = event;
            occurrence.startDate = start;
            occurrence.endDate = start.addingTimeInterval(length);
            // For a one-hour event and from at 10:00, the search begins at 09:00 and includes a
            // start of exactly 09:00. That occurrence ends at 10:00, so it is dropped here.
            if (occurrence.endDate > from || occurrence.startDate >= from) found.push_back(std::move(occurrence));
        }
    }
    // Occurrences were added event by event, so they can be out of order across events. The stable
    // sort keeps the order of events() for equal starts.
    std::stable_sort(found.begin(), found.end(),
                     [](const Event& a, const Event& b) { return a.startDate < b.startDate; });
    return found;
}

} // namespace cal
