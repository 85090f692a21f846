// The backup schedule on the device's calendar, as a user sees and changes it: which days of the grid are marked
// (across month boundaries, for repeating events, in the device's time zone), what the form stores, and what the
// screen does when calendar access is refused. The device's time zone is New York, whose clocks change in November.
#include "ui/main/ScheduleCalendarMonthView.h"
#include "ui/main/ScheduleCalendarViewController.h"
#include "ui/main/ScheduleEventEditViewController.h"

#include "cal/CalendarDates.h"
#include "cal/EventStore.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/threads/Clock.h"
#include "fnd/values/PropertyList.h"
#include "gui/AlertView.h"
#include "gui/BarButtonItem.h"
#include "gui/Driver.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/SegmentedControl.h"
#include "gui/TextField.h"
#include "gui/TextView.h"
#include "gui/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

namespace tessaly {
namespace {

// Runs the month screen against an event store that outlives each test. Events enter through
// addEvent or the form, the driver taps, and results are read from the grid's tiles, the table's
// rows and a freshly opened store. Set-up fixes the time zone and the clock, since the expected
// days depend on both, and notes the events already stored so that tear-down removes only the
// others. Settings and the access file are shared state, cleared before and after each test.
// Events prepared with addEvent go in before show() builds the screen.
constexpr char kZone[] = "America/New_York";
// These identifiers appear only where the default calendar is kept as a preference: the first is
// what a first visit must store, the second is stored by a test to make Work the default. Events
// refer to their calendar by row id instead.
constexpr char kHomeUUID[] = "B7C1D6A0-2F3E-4C58-9D14-6A0E1F2B3C4D";
constexpr char kWorkUUID[] = "C8D2E7B1-3A4F-4D69-8E25-7B1F2A3C4D5E";

// A failed read is recorded as a test failure and yields an empty list, so callers can loop over
// the result without checking it.
std::vector<cal::Event> eventsOf(cal::EventStore& store) {
    auto events = store.events();
    EXPECT_TRUE(events.ok());
    return events.ok() ? events.value() : std::vector<cal::Event>();
}

// A wall-clock time in the device's zone, "yyyy-MM-dd HH:mm".
fnd::Date local(const char* text) {
    // The zone is passed explicitly, so the result does not hang on the TZ variable. Text that
    // does not parse fails the test and gives a default date instead of throwing.
    auto date = fnd::DateFormatter::withFormat("yyyy-MM-dd HH:mm", kZone).dateFromString(text);
    EXPECT_TRUE(date) << text;
    return date.value_or(fnd::Date());
}

// Tests write through store_, which stays open for the whole test, while addedEvents() reads
// through a second store, so what it returns has really been saved.
class ScheduleCalendarTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", kZone, 1);
        gui::resetForTesting();
        fnd::Settings::shared().removePersistentDomain();
        std::filesystem::remove(cal::kAccessFile);
        // Makes noon on 15 January 2027 the present, which is why the screen opens on January
        // 2027. The fixed dates in the tests are chosen around that month.
        fnd::Clock::shared().setWallTime(local("2027-01-15 12:00").timeIntervalSinceReferenceDate());
        store_ = cal::EventStore::open().value();
        // Remembered so that addedEvents() can leave these events out and TearDown() can spare
        // them.
        for (const cal::Event& event : eventsOf(*store_)) templateEvents_.insert(*event.id);
        const auto calendars = store_->calendars();
        ASSERT_TRUE(calendars.ok());
        for (const cal::Calendar& calendar : calendars.value()) calendars_[calendar.title] = calendar.id;
        window_ = gui::Window::create();
    }
    void TearDown() override {
        gui::resetForTesting();
        // Removed before the events are read and deleted, so that a refusal set up by a test is no
        // longer in force during the clean-up.
        std::filesystem::remove(cal::kAccessFile);
        for (const cal::Event& event : eventsOf(*store_))
            if (!templateEvents_.count(*event.id)) {
                EXPECT_TRUE(store_->removeEvent(*event.id).ok());
            }
        fnd::Settings::shared().removePersistentDomain();
    }

    // The defaults make a single half-hour event in Home that carries the scheduled backup URL;
    // passing false for scheduled leaves the URL unset. An unknown calendar title throws from
    // at(). A failed save is recorded as a failure and returns 0.
    cal::RowID addEvent(const char* title, const char* start, bool scheduled = true, const char* calendar = "Home",
                        std::optional<std::string> rule = std::nullopt, double minutes = 30) {
        cal::Event event;
        event.title = title;
        event.startDate = local(start);
        // The interval is in seconds: the default 30 minutes become 1800, and the overnight test's
        // 14 * 60 minutes become 50400.
        event.endDate = event.startDate.addingTimeInterval(minutes * 60);
        event.calendarId = calendars_.at(calendar);
        if (scheduled) event.url = kScheduledBackupURL;
        event.recurrenceRule = std::move(rule);
        event.timeZone = kZone;
        auto saved = store_->saveEvent(event, cal::Span::FutureEvents);
        EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error());
        return saved.valueOr(0);
    }
    // The events the test added, read back from a store opened afresh.
    std::vector<cal::Event> addedEvents() {
        std::vector<cal::Event> added;
        // The vector is returned by value, so it outlives the temporary store it was read from,
        // and its events can be moved out because nothing else uses them.
        for (cal::Event& event : eventsOf(*cal::EventStore::open().value()))
            if (!templateEvents_.count(*event.id)) added.push_back(std::move(event));
        return added;
    }

    // Each call builds a new screen and makes it the window's root in place of the former one,
    // which the refused access test relies on when it shows the screen twice. A failed assertion
    // here leaves only this helper, not the test that called it.
    void show() {
        screen_ = std::dynamic_pointer_cast<CalendarMonthViewController>(makeScheduleCalendarController());
        ASSERT_TRUE(screen_);
        window_->setRootViewController(gui::NavigationController::create(screen_));
        window_->makeKeyAndVisible();
        driver_.runUntilIdle();
        driver_.settle();
    }
    ScheduleCalendarMonthView& grid() { return *screen_->monthView(); }
    // The days marked on screen, as the tiles name them.
    std::vector<std::string> markedDays() {
        std::vector<std::string> days;
        // The result follows the order of the tiles, from the grid's first day to its last, and
        // includes marked days of the neighbouring months.
        for (const auto& tile : grid().tiles())
            if (tile->isMarked()) days.push_back(tile->accessibilityLabel().value_or("?"));
        return days;
    }
    void tapDay(const char* day) {
        // Tiles are labelled like 2027-01-31, so the day has to be on the grid now shown. The
        // result of the search is dereferenced unchecked.
        driver_.tap(driver_.findByAccessibilityLabel(day)->viewId());
        driver_.settle();
    }
    // Each row of the table as `read` reads its cell, scrolled into view.
    std::vector<std::string> readRows(const std::function<std::string(gui::TableViewCell&)>& read) {
        std::vector<std::string> shown;
        auto& table = *screen_->tableView();
        for (int row = 0; row < table.numberOfRowsInSection(0); ++row) {
            // A table holds cells only for rows on show and the cell is dereferenced at once, so
            // each row has to be scrolled to and laid out before it is read.
            table.scrollToRowAtIndexPath(gui::IndexPath::forRow(row, 0), gui::ScrollPosition::Middle, false);
            table.layoutIfNeeded();
            shown.push_back(read(*table.cellForRowAtIndexPath(gui::IndexPath::forRow(row, 0))));
        }
        return shown;
    }
    std::vector<std::string> rows() {
        return readRows([](gui::TableViewCell& cell) { return cell.textLabel()->text(); });
    }
    // The rows as they read: each title with the time its backup starts.
    std::vector<std::string> rowsWithTimes() {
        return readRows([](gui::TableViewCell& cell) {
            const auto detail = cell.detailTextLabel();
            // A missing or hidden time label gets a text of its own, so that a row without its
            // time fails the comparison visibly.
            return cell.textLabel()->text() + " | " +
                   (detail && !detail->isHidden() ? detail->text() : std::string("(no time)"));
        });
    }
    // The form is presented inside a navigation controller of its own. Null means that no form is
    // on top, which tests also use to check that it has closed.
    std::shared_ptr<EventEditViewController> editor() {
        auto navigation = std::dynamic_pointer_cast<gui::NavigationController>(screen_->presentedViewController());
        if (!navigation) return nullptr;
        return std::dynamic_pointer_cast<EventEditViewController>(navigation->topViewController());
    }
    void tapAdd() {
        driver_.tap(driver_.find<gui::BarButtonItem>("add")->viewId());
        driver_.settle();
        ASSERT_TRUE(editor());
    }
    // Needs an open form. It does not expect the form to close, because a start that cannot be
    // read leaves it open behind an alert.
    void tapDone() {
        driver_.tap(editor()->navigationItem()->rightBarButtonItem()->viewId());
        driver_.settle();
    }
    // The access dialog comes from the answer of a question on another thread.
    std::shared_ptr<gui::AlertView> waitForAlert() {
        // Pending work is run on each round so that the answer can turn into an alert. After 500
        // rounds of 10 ms, about five seconds, it gives up and returns null.
        for (int attempt = 0; attempt < 500; ++attempt) {
            driver_.runUntilIdle();
            if (auto alert = driver_.frontAlert()) return alert;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }
    static void setAccess(const char* access, const char* answer = nullptr) {
        std::filesystem::create_directories(std::filesystem::path(cal::kAccessFile).parent_path());
        // The answer is written only when given. It goes with undetermined access, where it stands
        // for the user's reply to the question; access already denied needs none.
        fnd::Dictionary setting{{ab::kAccessKey, access}};
        if (answer) setting.emplace(ab::kAnswerKey, answer);
        fnd::writePropertyListFile(cal::kAccessFile, fnd::Value(setting), fnd::PlistFormat::Xml);
    }

    std::shared_ptr<cal::EventStore> store_;
    std::set<cal::RowID> templateEvents_;
    std::map<std::string, cal::RowID> calendars_;
    std::shared_ptr<gui::Window> window_;
    gui::Driver driver_;
    // Null until show() has run; grid(), editor() and the row readers dereference it unchecked.
    std::shared_ptr<CalendarMonthViewController> screen_;
};

TEST_F(ScheduleCalendarTest, OnlyTheProgramsScheduledBackupsAreMarkedOnTheirLocalDayAcrossTheMonthBoundary) {
    // 22:00 in New York on the 31st is already the 1st in UTC.
    addEvent("Evening backup", "2027-01-31 22:00");
    addEvent("Morning backup", "2027-01-31 08:00");
    // 00:15 in New York is 05:15 UTC on the same day, so this event tests the February days at the
    // end of January's grid rather than the time zone.
    addEvent("Night backup", "2027-02-01 00:15");
    // This event and the next each lack one of the two things a mark needs: this one has the URL
    // but sits in Work, the dentist is in Home but has no URL.
    addEvent("Backup at work", "2027-01-20 10:00", true, "Work");
    addEvent("Dentist", "2027-01-21 09:00", false);
    show();

    // The first visit keeps the system's calendar for new events as the program's.
    EXPECT_EQ(Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kDefaultEventCalendar),
              std::optional<std::string>(kHomeUUID));
    EXPECT_EQ(grid().titleLabel()->text(), "January 2027");
    // January's grid runs from Sunday 27 December to Saturday 6 February.
    EXPECT_EQ(grid().tiles().size(), 42u);
    EXPECT_EQ(grid().tiles().front()->accessibilityLabel(), "2026-12-27");
    EXPECT_EQ(markedDays(), (std::vector<std::string>{"2027-01-31", "2027-02-01"}));

    tapDay("2027-01-31");
    // Rows are ordered by start time: the evening backup was added first but comes second.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Morning backup", "Evening backup"}));
    // Each row tells when its backup starts, in the calendar's own time.
    EXPECT_EQ(rowsWithTimes(), (std::vector<std::string>{"Morning backup | 08:00", "Evening backup | 22:00"}));

    // February starts on a Monday: the 31st leads its grid, still marked; the table lists the new month's 1st.
    driver_.tap(grid().nextButton()->viewId());
    driver_.settle();
    EXPECT_EQ(grid().titleLabel()->text(), "February 2027");
    // One day of January, 28 of February and six of March make 35 tiles, or five weeks.
    EXPECT_EQ(grid().tiles().size(), 35u);
    EXPECT_EQ(markedDays(), (std::vector<std::string>{"2027-01-31", "2027-02-01"}));
    EXPECT_EQ(rowsWithTimes(), (std::vector<std::string>{"Night backup | 00:15"}));

    // A day of the neighbouring month takes the grid there.
    tapDay("2027-01-31");
    EXPECT_EQ(grid().titleLabel()->text(), "January 2027");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Morning backup", "Evening backup"}));
}

TEST_F(ScheduleCalendarTest, GridsStartingOnMondayShowOnlyTheWeeksTheMonthNeeds) {
    struct Case {
        const char* day;
        const char* first;
        const char* last;
    };
    // February 2027 begins on a Monday and fills four weeks exactly; May 2027 begins on a Saturday.
    const Case cases[] = {{"2027-02-10 12:00", "2027-02-01", "2027-02-28"},
                          {"2027-05-10 12:00", "2027-04-26", "2027-06-06"}};
    // The view stands alone here, without screen or store. Passing false makes its weeks start on
    // Monday, as the expected first days show.
    ScheduleCalendarMonthView grid(false, kZone);
    std::vector<std::pair<std::string, std::string>> asked;
    // Notes each range the grid asks for and returns no marks. The comparison in the loop
    // therefore also fails if one selection asks twice, or asks for days beyond the first and last
    // tile.
    grid.setMarksSource([&](fnd::Date first, fnd::Date last) {
        auto text = [](fnd::Date d) { return fnd::DateFormatter::withFormat("yyyy-MM-dd", kZone).stringFromDate(d); };
        asked.emplace_back(text(first), text(last));
        return std::vector<bool>();
    });
    for (const Case& c : cases) {
        asked.clear();
        grid.selectDate(local(c.day));
        EXPECT_EQ(grid.tiles().front()->accessibilityLabel(), c.first);
        EXPECT_EQ(grid.tiles().back()->accessibilityLabel(), c.last);
        EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{c.first, c.last}}));
    }
}

TEST_F(ScheduleCalendarTest, RepeatingBackupsAreMarkedOnEachOccurrenceInTheShownGrid) {
    struct Case {
        const char* rule;
        const char* start;
        const char* shown;
        std::vector<std::string> marked;
    };
    // In the first case, 00:30 on 1 November is still summer time, 04:30 UTC. A fixed step of 168
    // hours would reach 23:30 on Saturday the 7th, because New York is an hour further behind UTC
    // by then; the repeat has to follow the wall clock. In the second, January's grid runs on to 6
    // February, so the Monday and Thursday of that week are marked too.
    const Case cases[] = {
        // Half past midnight every Sunday: after the clocks go back it must stay on Sunday.
        {"FREQ=WEEKLY", "2026-10-04 00:30", "2026-11-10 12:00",
         {"2026-11-01", "2026-11-08", "2026-11-15", "2026-11-22", "2026-11-29"}},
        {"FREQ=WEEKLY;BYDAY=MO,TH", "2027-01-04 09:00", "2027-01-10 12:00",
         {"2027-01-04", "2027-01-07", "2027-01-11", "2027-01-14", "2027-01-18", "2027-01-21", "2027-01-25",
          "2027-01-28", "2027-02-01", "2027-02-04"}},
        // The 30th of each month: February has none, so March's grid (from 28 February) marks the 30th alone.
        {"FREQ=MONTHLY", "2026-11-30 10:00", "2027-03-10 12:00", {"2027-03-30"}},
    };
    std::vector<cal::RowID> ids;
    for (const Case& c : cases) ids.push_back(addEvent(c.rule, c.start, true, "Home", c.rule));
    show();
    for (size_t index = 0; index < std::size(cases); ++index) {
        // One repeating event at a time.
        for (size_t other = 0; other < ids.size(); ++other) {
            // The event is read back whole and only its URL changes, so that saving it keeps its
            // dates and rule. All the series are in Home, so taking the URL away is what removes
            // the others from the marks.
            cal::Event event;
            for (const cal::Event& e : eventsOf(*store_))
                if (e.id == ids[other]) event = e;
            event.url = other == index ? std::optional<std::string>(kScheduledBackupURL) : std::nullopt;
            ASSERT_TRUE(store_->saveEvent(event, cal::Span::FutureEvents).ok());
        }
        grid().selectDate(local(cases[index].shown));
        // The URLs were changed directly in the store and not through the screen, so the marks are
        // asked for again before they are read.
        grid().reloadMarks();
        EXPECT_EQ(markedDays(), cases[index].marked) << cases[index].rule;
    }
}

TEST_F(ScheduleCalendarTest, AnEventFromADayBeforeTheGridIsSkippedNotMarkedOnTheFirstDay) {
    // Runs overnight into Sunday 27 December, the first day of January's grid.
    addEvent("Overnight backup", "2026-12-26 20:00", true, "Home", std::nullopt, 14 * 60);
    show();
    EXPECT_EQ(grid().tiles().front()->accessibilityLabel(), "2026-12-27");
    EXPECT_TRUE(markedDays().empty());
    EXPECT_TRUE(screen_->dataDictionary().empty());
    tapDay("2026-12-27");
    EXPECT_TRUE(rows().empty());
}

TEST_F(ScheduleCalendarTest, TheFormAddsAScheduledBackupToTheProgramsCalendarOnly) {
    show();
    tapAdd();
    auto form = editor();
    driver_.replaceText(form->titleField()->viewId(), "Weekly backup");
    // A start the form cannot read stores nothing.
    driver_.replaceText(form->startField()->viewId(), "18/01/2027 21:30");
    tapDone();
    ASSERT_TRUE(driver_.frontAlert());
    driver_.pressAlertButton(0);
    EXPECT_TRUE(addedEvents().empty());

    // Only the start is corrected. The form is still open with its title, which the stored event
    // must show further down.
    driver_.replaceText(form->startField()->viewId(), "2027-01-18 21:30");
    // Segment 2 is the weekly repeat, stored as FREQ=WEEKLY; the test that edits a series uses
    // segment 0 for no repeat.
    driver_.selectSegment(form->repeatControl()->viewId(), 2);
    driver_.type(form->notesView()->viewId(), "Before the update");
    EXPECT_EQ(form->calendarControl()->titleForSegment(form->calendarControl()->selectedSegmentIndex()), "Home");
    tapDone();
    EXPECT_FALSE(editor());

    auto added = addedEvents();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].title, "Weekly backup");
    EXPECT_EQ(added[0].startDate, local("2027-01-18 21:30"));
    EXPECT_EQ(added[0].recurrenceRule, "FREQ=WEEKLY");
    EXPECT_EQ(added[0].notes, "Before the update");
    EXPECT_EQ(added[0].url, kScheduledBackupURL);
    EXPECT_EQ(added[0].calendarId, calendars_.at("Home"));
    EXPECT_EQ(added[0].timeZone, kZone);
    // The next repeat, 8 February, falls after the grid's last day, 6 February.
    EXPECT_EQ(markedDays(), (std::vector<std::string>{"2027-01-18", "2027-01-25", "2027-02-01"}));

    // Put in another calendar, an event is no scheduled backup: no link, no mark. Cancel stores nothing.
    tapAdd();
    driver_.replaceText(editor()->titleField()->viewId(), "Cancelled");
    driver_.tap(editor()->navigationItem()->leftBarButtonItem()->viewId());
    driver_.settle();
    tapAdd();
    form = editor();
    driver_.replaceText(form->titleField()->viewId(), "Team meeting");
    driver_.replaceText(form->startField()->viewId(), "2027-01-20 10:00");
    driver_.selectSegment(form->calendarControl()->viewId(), 1);
    tapDone();
    added = addedEvents();
    // Two and not three, as the cancelled form must leave nothing behind. The checks on added[1]
    // count on the store listing the meeting after the weekly series.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1].title, "Team meeting");
    EXPECT_EQ(added[1].calendarId, calendars_.at("Work"));
    EXPECT_FALSE(added[1].url);
    EXPECT_EQ(markedDays(), (std::vector<std::string>{"2027-01-18", "2027-01-25", "2027-02-01"}));
}

TEST_F(ScheduleCalendarTest, ARowOpensItsEventToChangeTheSeriesOrDeleteIt) {
    addEvent("Monday backup", "2027-01-04 09:00", true, "Home", "FREQ=WEEKLY");
    show();
    // The 11th is the second occurrence of the series, so the form's start shows whether it loaded
    // the stored event or the day tapped.
    tapDay("2027-01-11");
    ASSERT_EQ(rows(), (std::vector<std::string>{"Monday backup"}));
    driver_.tapRow(screen_->tableView()->viewId(), gui::IndexPath::forRow(0, 0));
    driver_.settle();
    auto form = editor();
    ASSERT_TRUE(form);
    // The form holds the series, not the occurrence tapped.
    EXPECT_EQ(form->titleField()->text(), "Monday backup");
    EXPECT_EQ(form->startField()->text(), "2027-01-04 09:00");
    EXPECT_EQ(form->repeatControl()->selectedSegmentIndex(), 2);

    // A series that stops repeating becomes one event.
    driver_.replaceText(form->titleField()->viewId(), "Tuesday backup");
    driver_.replaceText(form->startField()->viewId(), "2027-01-05 09:00");
    driver_.selectSegment(form->repeatControl()->viewId(), 0);
    tapDone();
    // One event is expected and not two: the change rewrites the stored series instead of
    // splitting it at the occurrence that was opened.
    auto added = addedEvents();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].title, "Tuesday backup");
    EXPECT_EQ(added[0].startDate, local("2027-01-05 09:00"));
    EXPECT_FALSE(added[0].recurrenceRule);
    EXPECT_EQ(added[0].url, kScheduledBackupURL);
    EXPECT_EQ(markedDays(), (std::vector<std::string>{"2027-01-05"}));

    tapDay("2027-01-05");
    driver_.tapRow(screen_->tableView()->viewId(), gui::IndexPath::forRow(0, 0));
    driver_.settle();
    ASSERT_TRUE(editor() && editor()->deleteButton());
    driver_.tap(editor()->deleteButton()->viewId());
    ASSERT_TRUE(driver_.frontAlert());
    // The delete button only asks. Button 1 of the alert carries the deletion out, after which the
    // form has to close by itself.
    driver_.pressAlertButton(1);
    driver_.settle();
    EXPECT_FALSE(editor());
    EXPECT_TRUE(addedEvents().empty());
    EXPECT_TRUE(markedDays().empty());
    EXPECT_TRUE(rows().empty());
}

TEST_F(ScheduleCalendarTest, AStoredCalendarIdentifierNamesTheProgramsCalendar) {
    // Stored before show(), because a first visit without this preference takes Home as the
    // default. Both events below carry the URL, so the calendar alone decides which one is marked.
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(kWorkUUID), kDefaultEventCalendar);
    addEvent("Home backup", "2027-01-12 10:00");
    addEvent("Work backup", "2027-01-13 10:00", true, "Work");
    show();
    ASSERT_TRUE(screen_->defaultCalendar());
    EXPECT_EQ(screen_->defaultCalendar()->title, "Work");
    EXPECT_EQ(markedDays(), (std::vector<std::string>{"2027-01-13"}));
    tapAdd();
    EXPECT_EQ(editor()->calendarControl()->titleForSegment(editor()->calendarControl()->selectedSegmentIndex()),
              "Work");
}

TEST_F(ScheduleCalendarTest, RefusedAccessShowsTheDialogAndNoMarks) {
    struct Case {
        const char* access;
        const char* answer;
    };
    // The two ways to a refusal: access denied from the start, and access not yet decided with a
    // question that is then answered with denied. Both must end in the same dialog.
    for (const Case& c : {Case{ab::kAccessDenied, nullptr}, Case{ab::kAccessUndetermined, ab::kAccessDenied}}) {
        // With access granted this event would be marked in January, so the empty list of marks
        // below comes from the refusal and not from an empty calendar.
        addEvent("Backup", "2027-01-12 10:00");
        setAccess(c.access, c.answer);
        show();
        auto alert = waitForAlert();
        ASSERT_TRUE(alert) << c.access;
        EXPECT_EQ(alert->title(), CalendarMonthViewController::kAccessErrorTitle);
        EXPECT_EQ(alert->message(), CalendarMonthViewController::kAccessDeclinedMessage);
        EXPECT_TRUE(markedDays().empty()) << c.access;
        driver_.pressAlertButton(0);
        // The refusal is lifted before addedEvents() opens the store, and the event is then
        // removed so that the second round again starts with none of its own.
        std::filesystem::remove(cal::kAccessFile);
        for (const cal::Event& event : addedEvents()) EXPECT_TRUE(store_->removeEvent(*event.id).ok());
    }
}

} // namespace
} // namespace tessaly
