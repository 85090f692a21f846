// The device's calendar: events saved into its own database and read back, by this layer and by plain SQL (what the
// Calendar data kind carries), their recurrence, and the privacy setting.
#include "cal/EventStore.h"
#include "cal/Recurrence.h"

#include "ab/AddressBookTypes.h"
#include "fnd/values/PropertyList.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

namespace cal {
namespace {

namespace fs = std::filesystem;

// 2026-12-14 09:00:00 UTC, a Monday.
const fnd::Date kMonday = fnd::Date::fromUnixTime(1797238800);
constexpr double kDay = 86400;

// Each test works on the device's default database unless it names another folder. Events saved
// there outlast TearDown, so the tests compare with a count taken at their start, or look events
// up by id, rather than expect fixed totals.
class EventStoreTest : public ::testing::Test {
protected:
    // Either path may be absent, which both calls accept. The access file has to go, or a setting
    // written by one test would decide whether the next one may save.
    void TearDown() override {
        fs::remove(kAccessFile);
        fs::remove_all("/var/root/calendar");
    }
    // Opens a new store on each call, so a second call reads what the first store really wrote and
    // not what it may hold in memory.
    static std::shared_ptr<EventStore> store(const std::string& folder = kCalendarFolder) {
        auto opened = EventStore::open(folder);
        EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
        return opened.value();
    }
    // Replaces the whole file with a dictionary of this one key. The parent folder may not exist
    // yet, so it is made first.
    static void setAccess(const char* access) {
        fs::create_directories(fs::path(kAccessFile).parent_path());
        fnd::writePropertyListFile(kAccessFile, fnd::Value::dictionary({{ab::kAccessKey, access}}),
                                   fnd::PlistFormat::Xml);
    }
    // What a plain reader of the database finds for an event (the way the phone's calendar sees it).
    static std::vector<std::string> rowOf(RowID id) {
        // SQLite is used directly and read-only, so the answer doesn't lean on the code under
        // test. If the open or the query fails, the step yields no row, and the empty result fails
        // the caller's comparison.
        sqlite3* db = nullptr;
        sqlite3_open_v2((std::string(kCalendarFolder) + "/" + kCalendarFile).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr);
        sqlite3_stmt* query = nullptr;
        // The inner join gives no row when the event's calendar does not exist, so a result also
        // proves that link. Subtracting the dates leaves the length in seconds, whatever moment
        // the stored dates count from.
        sqlite3_prepare_v2(db,
                           "SELECT i.summary, i.description, c.title, i.end_date - i.start_date FROM CalendarItem i "
                           "JOIN Calendar c ON c.ROWID = i.calendar_id WHERE i.ROWID = ?",
                           -1, &query, nullptr);
        sqlite3_bind_int64(query, 1, id);
        std::vector<std::string> row;
        if (sqlite3_step(query) == SQLITE_ROW) {
            // The text belongs to the statement and is gone once it is finalized, so each column
            // is copied into a string here.
            for (int column = 0; column < 4; ++column)
                row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, column)));
        }
        sqlite3_finalize(query);
        sqlite3_close(db);
        return row;
    }
};

TEST_F(EventStoreTest, AnEventGoesIntoTheDefaultCalendarOfTheDevicesDatabase) {
    auto calendar = store();
    auto before = calendar->events();
    ASSERT_TRUE(before.ok());
    // The database comes with events of its own. Their number is the baseline for the counts after
    // saving and after removing.
    const size_t templateEvents = before.value().size();
    EXPECT_GT(templateEvents, 0u);

    auto chosen = calendar->defaultCalendarForNewEvents();
    ASSERT_TRUE(chosen.ok() && chosen.value());
    // The template's first calendar of events; its reminders list is no place for an event.
    EXPECT_EQ(chosen.value()->title, "Home");

    Event event;
    event.title = "Tessaly\u2122: Backup [Weekly]";
    event.startDate = kMonday;
    event.endDate = kMonday.addingTimeInterval(1800);
    event.notes = "Description: before the update\n#Tessaly\u2122(1.0)'s just backuped 3 packages";
    event.url = "tessaly://autobackup";
    auto saved = calendar->saveEvent(event);
    ASSERT_TRUE(saved.ok()) << saved.error();
    // Saving also writes the new id into the event passed in. The lookup and the removal below
    // rely on that.
    EXPECT_EQ(event.id, saved.value());
    // The half hour reads "1800.0" because the dates are stored as real numbers, and SQLite writes
    // a whole real with a decimal part.
    EXPECT_EQ(rowOf(saved.value()),
              (std::vector<std::string>{event.title, *event.notes, "Home", "1800.0"}));

    // Read back by a store opened afresh.
    auto events = store()->events();
    ASSERT_TRUE(events.ok());
    ASSERT_EQ(events.value().size(), templateEvents + 1);
    const auto found = std::find_if(events.value().begin(), events.value().end(),
                                    [&](const Event& e) { return e.id == event.id; });
    ASSERT_NE(found, events.value().end());
    EXPECT_EQ(found->title, event.title);
    EXPECT_EQ(found->notes, event.notes);
    EXPECT_EQ(found->url, event.url);
    EXPECT_EQ(found->startDate, event.startDate);
    EXPECT_EQ(found->endDate, event.endDate);

    // Takes out this test's own event. The count returning to the baseline shows that just one
    // event went.
    ASSERT_TRUE(calendar->removeEvent(*event.id).ok());
    EXPECT_EQ(calendar->events().value().size(), templateEvents);
}

TEST_F(EventStoreTest, RecurringEventsExpandByTheirRule) {
    auto calendar = store();
    Event weekly;
    weekly.title = "Scheduled backup";
    weekly.startDate = kMonday;
    weekly.endDate = kMonday.addingTimeInterval(600);
    weekly.recurrenceRule = "FREQ=WEEKLY;BYDAY=MO,TH";
    ASSERT_TRUE(calendar->saveEvent(weekly).ok());

    auto inTwoWeeks = calendar->eventsBetween(kMonday, kMonday.addingTimeInterval(14 * kDay));
    ASSERT_TRUE(inTwoWeeks.ok());
    std::vector<double> days;
    // Other events may fall in the same two weeks, so only occurrences carrying this event's id
    // are counted, as days from the first Monday.
    for (const Event& e : inTwoWeeks.value())
        if (e.id == weekly.id) days.push_back(e.startDate.timeIntervalSince(kMonday) / kDay);
    // Mondays fall on days 0 and 7, Thursdays on 3 and 10. Day 14 is a Monday too, but it starts
    // exactly at the end of the range, which is exclusive.
    EXPECT_EQ(days, (std::vector<double>{0, 3, 7, 10}));

    // An occurrence alone cannot change: the store keeps none apart.
    weekly.title = "Moved";
    // The same changed event is refused for one span and accepted for the other, so it is the span
    // that decides and not the new title.
    EXPECT_FALSE(calendar->saveEvent(weekly, Span::ThisEvent).ok());
    EXPECT_TRUE(calendar->saveEvent(weekly, Span::FutureEvents).ok());
}

TEST_F(EventStoreTest, BadEventsAndARefusedSettingWriteNothing) {
    auto calendar = store();
    const size_t count = calendar->events().value().size();
    Event event;
    event.title = "x";
    event.startDate = kMonday;
    // One second before the start is refused. An end equal to the start is valid, as the last save
    // of this test shows with the same event.
    event.endDate = kMonday.addingTimeInterval(-1);
    EXPECT_FALSE(calendar->saveEvent(event).ok());
    event.endDate = kMonday;
    // Among these are an unknown frequency, a rule without FREQ, and a line break that would carry
    // a second property into the stored text.
    for (const char* rule : {"FREQ=SOMETIMES", "BYDAY=MO", "FREQ=DAILY\r\nSUMMARY:x", ""}) {
        event.recurrenceRule = rule;
        EXPECT_FALSE(calendar->saveEvent(event).ok()) << rule;
    }
    event.recurrenceRule.reset();
    // An id that no calendar has is refused instead of being replaced by the default. Leaving the
    // id unset is what selects the default calendar.
    event.calendarId = 999;
    EXPECT_FALSE(calendar->saveEvent(event).ok());
    event.calendarId.reset();

    // The store was opened before this file was written, so the setting has to be looked up at
    // each save. By now the event itself is valid, which leaves the setting as the only reason to
    // refuse.
    for (const char* refused : {ab::kAccessDenied, ab::kAccessRestricted, ab::kAccessUndetermined}) {
        setAccess(refused);
        EXPECT_FALSE(calendar->saveEvent(event).ok()) << refused;
    }
    // The last refused setting is still in force here, so this also shows that it holds back
    // saving but not reading.
    EXPECT_EQ(calendar->events().value().size(), count);
    setAccess(ab::kAccessAllowed);
    EXPECT_TRUE(calendar->saveEvent(event).ok());
}

TEST_F(EventStoreTest, AMissingDatabaseIsMadeWithOneCalendar) {
    auto calendar = store("/var/root/calendar");
    auto calendars = calendar->calendars();
    ASSERT_TRUE(calendars.ok());
    ASSERT_EQ(calendars.value().size(), 1u);
    Event event;
    event.title = "first";
    // One moment serves as both start and end, giving an event of no length.
    event.startDate = event.endDate = kMonday;
    ASSERT_TRUE(calendar->saveEvent(event).ok());
    // The event named no calendar, so saving filled in the one it chose.
    EXPECT_EQ(event.calendarId, calendars.value().front().id);
}

TEST(RecurrenceTest, RulesAreNormalisedAndBounded) {
    // Names and values are put in upper case and the parts keep their order. A failed result would
    // show up as "?" in the comparison.
    EXPECT_EQ(normalizedRecurrenceRule("freq=daily;count=3").valueOr("?"), "FREQ=DAILY;COUNT=3");
    // The count ends the series on days 0, 1 and 2, long before the 30-day window closes.
    auto starts = occurrenceStarts("FREQ=DAILY;COUNT=3", kMonday, kMonday, kMonday.addingTimeInterval(30 * kDay));
    ASSERT_TRUE(starts.ok());
    EXPECT_EQ(starts.value().size(), 3u);
    // A rule of seconds over a year stops at the limit instead of running on.
    auto many = occurrenceStarts("FREQ=SECONDLY", kMonday, kMonday, kMonday.addingTimeInterval(365 * kDay), 50);
    // Unlimited, the year would give 31,536,000 starts. Reaching the limit is a success with a
    // shortened list, not an error.
    ASSERT_TRUE(many.ok());
    EXPECT_EQ(many.value().size(), 50u);
}

} // namespace
} // namespace cal
