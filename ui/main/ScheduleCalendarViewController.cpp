// CalendarMonthViewController: the program's calendar, the marks of the days shown and the event form's outcome.
#include "ui/main/ScheduleCalendarViewController.h"

#include "ui/main/ScheduleCalendarMonthView.h"

#include "cal/CalendarDates.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "gui/AlertView.h"
#include "gui/BarButtonItem.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/Target.h"

#include <algorithm>

namespace tessaly {

namespace {

// Shows a month grid above a list of one day's scheduled backups and opens a form to add, change
// or delete them. When the grid asks for its marks, its callback runs fetchEventsBetween, which
// reads the store and refills the marks and three per-day maps; the table then answers its rows
// from those maps without touching the store. So the calendar has to be found before the first
// marks are requested, and marks are reloaded before rows. The form reports back through the
// delegate methods, which write to the store and refresh both views once the form is gone.
constexpr char kAccessGranted[] = "Access granted to calendar";
constexpr char kAccessAuthorized[] = "Access to calendar authorized";
constexpr char kNoDefaultCalendar[] = "Default calendar not defined => NO EVENT!";
constexpr char kCalendarFormat[] = "Default calendar: %@ (%@)";
constexpr char kStoreFailedFormat[] = "No calendar store: %@";
constexpr char kEventsFailedFormat[] = "Events of the calendar cannot be read: %@";
constexpr char kDayNotShownFormat[] = "Event <%@> starts on a day the grid does not show: skipped";
constexpr char kSaveFailedFormat[] = "Event <%@> not saved: %@";
constexpr char kRemoveFailedFormat[] = "Event <%@> not removed: %@";
constexpr char kNoSuchEventFormat[] = "Event %lld is no longer in the calendar";
constexpr double kHour = 3600;
// A row's time, in the calendar's time zone: "02:00".
constexpr char kEventTimeFormat[] = "HH:mm";

Supervisor& supervisor() {
    return Supervisor::sharedSupervisor();
}

fnd::Date now() {
    return fnd::Date(fnd::Clock::shared().wallTime());
}

} // namespace

CalendarMonthViewController::CalendarMonthViewController(bool startsOnSunday) : startsOnSunday_(startsOnSunday) {}

void CalendarMonthViewController::loadView() {
    ViewController::loadView();
    view()->setBackgroundColor(gui::Color::whiteColor());
    // The zone given here is the one that day keys, marks and row times are later worked out in,
    // read back through monthView_->timeZone().
    monthView_ = std::make_shared<ScheduleCalendarMonthView>(startsOnSunday_, fnd::deviceTimeZoneIdentifier());
    tableView_ = std::make_shared<gui::TableView>();
    view()->addSubview(monthView_);
    view()->addSubview(tableView_);
}

void CalendarMonthViewController::viewDidLoad() {
    setTitle(fnd::localizedString("BACKUP_SCHEDULE_LABEL"));
    auto add = gui::BarButtonItem::withSystemItem(gui::BarButtonSystemItem::Add);
    add->setTarget(this, &CalendarMonthViewController::addEvent);
    navigationItem()->setRightBarButtonItem(add);

    // The handlers below are kept by the month view, which this controller owns, so they hold it
    // weakly: a strong capture would form a cycle and neither would be freed.
    std::weak_ptr<CalendarMonthViewController> weak = gui::sharedFrom(this);
    tableView_->setDataSource(weak);
    tableView_->setDelegate(weak);
    // The marks are a by-product of the fetch: asking for them also refills the per-day maps that
    // the table reads. An empty vector is the answer once the controller is gone.
    monthView_->setMarksSource([weak](fnd::Date first, fnd::Date last) {
        auto self = weak.lock();
        if (!self) return std::vector<bool>();
        self->fetchEventsBetween(first, last);
        return self->dataArray_;
    });
    monthView_->setDateSelectedHandler([weak](fnd::Date) {
        if (auto self = weak.lock()) {
            self->selectedDate_ = self->monthView_->dateSelected();
            self->tableView_->reloadData();
        }
    });
    // A new month can need a grid of another height, so the layout runs again before the rows
    // reload.
    monthView_->setMonthChangedHandler([weak](fnd::Date month) {
        if (auto self = weak.lock()) {
            self->selectedDate_ = month;
            self->layoutScreen();
            self->tableView_->reloadData();
        }
    });

    // This has to come before reloadMarks, because the fetch behind the marks gives up early
    // without a default calendar or a store.
    initializeCalendar();
    monthView_->selectDate(now());
    selectedDate_ = monthView_->dateSelected();
    monthView_->reloadMarks();
    tableView_->reloadData();
}

void CalendarMonthViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    layoutScreen();
}

// Stacks the grid at its preferred height under the top guide and gives the table what is left.
// The max keeps the table's height from going negative: with a box of 480, a top of 64 and a grid
// of 430, the remainder of -14 becomes 0.
void CalendarMonthViewController::layoutScreen() {
    const gui::Rect box = view()->bounds();
    const double top = topLayoutGuideLength();
    const double gridHeight = monthView_->preferredHeight();
    monthView_->setFrame({0, top, box.width, gridHeight});
    tableView_->setFrame({0, top + gridHeight, box.width, std::max(0.0, box.height - top - gridHeight)});
}

// Works in three steps: open the store, react to the access status, then settle on the default
// calendar. A store that fails to open leaves eventStore_ null, and the code that uses it checks
// for that.
void CalendarMonthViewController::initializeCalendar() {
    auto opened = cal::EventStore::open();
    if (!opened) {
        FND_LOG(fnd::format(kStoreFailedFormat, opened.error()));
        eventStore_.reset();
    } else {
        eventStore_ = opened.value();
    }

    std::weak_ptr<CalendarMonthViewController> weak = gui::sharedFrom(this);
    switch (cal::EventStore::authorizationStatus()) {
    case ab::AuthorizationStatus::NotDetermined:
        // The request does not hold up this method, which goes on to the calendar lookup below
        // while the answer is pending.
        cal::EventStore::requestAccess([weak](bool granted) {
            if (granted) FND_LOG(kAccessGranted);
            // The answer comes on a queue of its own; the screen hears of it on the main queue.
            fnd::MainQueue::async([weak, granted] {
                auto self = weak.lock();
                if (!self) return;
                if (granted) self->reloadAll();
                else self->showAccessError(kAccessDeclinedMessage);
            });
        });
        break;
    case ab::AuthorizationStatus::Restricted:
    case ab::AuthorizationStatus::Denied:
        // Posted to the main queue rather than shown at once, so the alert comes after the loading
        // that is under way here.
        fnd::MainQueue::async([weak] {
            if (auto self = weak.lock()) self->showAccessError(kAccessDeclinedMessage);
        });
        break;
    case ab::AuthorizationStatus::Authorized: FND_LOG(kAccessAuthorized); break;
    }

    defaultCalendar_.reset();
    if (!eventStore_) return;
    // The stored identifier has priority. If it is missing, empty or no longer resolves, the
    // store's own default is taken and its uuid saved, so the next start finds the same calendar
    // directly.
    if (auto identifier = supervisor().lowLevelGetStringPreferencesDataForKey(kDefaultEventCalendar);
        identifier && !identifier->empty()) {
        if (auto calendar = eventStore_->calendarWithIdentifier(*identifier)) defaultCalendar_ = calendar.value();
        else FND_LOG(calendar.error());
    }
    if (!defaultCalendar_) {
        if (auto calendar = eventStore_->defaultCalendarForNewEvents()) defaultCalendar_ = calendar.value();
        else FND_LOG(calendar.error());
        if (defaultCalendar_)
            supervisor().lowLevelStorePreferencesData(fnd::Value(defaultCalendar_->uuid), kDefaultEventCalendar);
    }
    if (defaultCalendar_) FND_LOG(fnd::format(kCalendarFormat, defaultCalendar_->title, defaultCalendar_->uuid));
}

// The alert gets no delegate, since its single button needs no reaction.
void CalendarMonthViewController::showAccessError(const std::string& message) {
    gui::AlertView::create(kAccessErrorTitle, message, {}, fnd::localizedString("OK_BUTTON"))->show();
}

// Rebuilds the marks and the per-day maps from nothing for the days startDate to endDate, both
// included. startDate has to be the start of a day in the month view's zone, because events are
// matched to days by comparing exact day starts.
void CalendarMonthViewController::fetchEventsBetween(fnd::Date startDate, fnd::Date endDate) {
    const std::string& zone = monthView_->timeZone();
    const int days = std::max(0, cal::daysBetween(startDate, endDate, zone));
    // One mark per day, counting both ends: if the last day lies 30 days after the first, there
    // are 31 marks at positions 0 to 30.
    dataArray_.assign(static_cast<size_t>(days) + 1, false);
    dataDictionary_.clear();
    dayEvents_.clear();
    dayStarts_.clear();
    std::map<fnd::Date, size_t> index;
    cal::DateComponents day = cal::componentsOf(startDate, zone);
    // Stepping the day component instead of adding 86400 seconds keeps each key on a local day
    // start even when a day has 23 or 25 hours. The count may run past the month's end, as in day
    // 32, and relies on dateFromComponents to carry it over.
    for (size_t position = 0; position <= static_cast<size_t>(days); ++position, ++day.day)
        index[cal::dateFromComponents(day, zone)] = position;

    // The marks stay all false here, with the maps already emptied.
    if (!defaultCalendar_) {
        FND_LOG(kNoDefaultCalendar);
        return;
    }
    // Without access the store answers no events.
    if (!eventStore_ || cal::EventStore::authorizationStatus() != ab::AuthorizationStatus::Authorized) {
        dataArray_.clear();
        return;
    }
    cal::DateComponents after = cal::componentsOf(endDate, zone);
    // The query ends at the start of the day after endDate, so that events during the last day are
    // included.
    after.day += 1;
    auto events = eventStore_->eventsBetween(startDate, cal::dateFromComponents(after, zone));
    if (!events) {
        FND_LOG(fnd::format(kEventsFailedFormat, events.error()));
        // A failed read continues as an empty list, which ends in the same cleared state as a
        // range without backups.
        events = std::vector<cal::Event>();
    }
    for (const cal::Event& event : events.value()) {
        // Only events in the default calendar that carry the backup link count. One without an id
        // is left out too, since a tapped row needs the id to open it.
        if (event.calendarId != defaultCalendar_->id || event.url != kScheduledBackupURL || !event.id) continue;
        const fnd::Date eventDay = cal::startOfDay(event.startDate, zone);
        // An occurrence that began before the first day shown (and still runs into it) has no tile of its own.
        const auto position = index.find(eventDay);
        if (position == index.end()) {
            FND_LOG(fnd::format(kDayNotShownFormat, event.title));
            continue;
        }
        // The three maps grow together, so one row number finds the title, the id and the start of
        // the same event. An append to one without the others would make a tap open the wrong
        // event.
        dataDictionary_[eventDay].push_back(event.title);
        dayEvents_[eventDay].push_back(*event.id);
        dayStarts_[eventDay].push_back(event.startDate);
        dataArray_[position->second] = true;
    }
    // With nothing to show, the month view receives an empty vector instead of a run of false.
    if (dataDictionary_.empty()) {
        dataArray_.clear();
        dayEvents_.clear();
        dayStarts_.clear();
    }
}

// A rule that is present but empty counts as no repetition.
bool CalendarMonthViewController::isEventRecurrent(const cal::Event& event) {
    return event.recurrenceRule.has_value() && !event.recurrenceRule->empty();
}

// Picks a start time for the listed day, or for today if no day is listed, and opens an empty form
// with it.
void CalendarMonthViewController::addEvent() {
    supervisor().trackPageview(kPageName);
    // A new event starts at the next full hour of the chosen day (of today when that is the day).
    const std::string& zone = monthView_->timeZone();
    const fnd::Date current = now();
    const fnd::Date today = cal::startOfDay(current, zone);
    const fnd::Date day = listedDay().value_or(today);
    fnd::Date start;
    if (day == today) {
        // At 14:20 the suggestion is 15:00. At 23:40 the hour becomes 24, which dateFromComponents
        // has to carry into the next day.
        cal::DateComponents next = cal::componentsOf(current, zone);
        next.hour += 1;
        next.minute = next.second = 0;
        start = cal::dateFromComponents(next, zone);
    } else {
        // Any other day is offered nine hours after its start, which is 09:00 unless the clock
        // changes in between.
        start = day.addingTimeInterval(9 * kHour);
    }
    presentEditor(std::nullopt, start);
}

// Looks the id up among the store's saved events at the moment of the tap, because the lists on
// screen may be older than the store.
void CalendarMonthViewController::editEvent(cal::RowID id) {
    if (!eventStore_) return;
    auto events = eventStore_->events();
    if (!events) {
        FND_LOG(fnd::format(kEventsFailedFormat, events.error()));
        return;
    }
    for (const cal::Event& event : events.value()) {
        // The saved event, not the occurrence: the form changes the series.
        if (event.id == id) return presentEditor(event, event.startDate);
    }
    FND_LOG(fnd::format(kNoSuchEventFormat, static_cast<long long>(id)));
    // The row pointed at an event that has since gone, so the screen is read anew to drop it.
    reloadAll();
}

// No event means a new one. The form is wrapped in a navigation controller because its Cancel and
// Done buttons sit in a navigation bar, and it refers to this controller only weakly.
void CalendarMonthViewController::presentEditor(std::optional<cal::Event> event, fnd::Date suggestedStart) {
    auto editor = std::make_shared<EventEditViewController>(eventStore_, std::move(event), suggestedStart);
    editor->setDelegate(std::weak_ptr<CalendarMonthViewController>(gui::sharedFrom(this)));
    presentViewController(gui::NavigationController::create(editor), true);
}

// Carries out what the form decided, then closes it whatever the outcome. A store failure is
// logged and does not keep the form open.
void CalendarMonthViewController::eventEditViewControllerDidCompleteWithAction(EventEditViewController& editor,
                                                                               EventEditViewAction action) {
    // A reference into the editor, so the time zone and link set below belong to the event that is
    // saved.
    cal::Event& event = editor.event();
    event.timeZone = fnd::deviceTimeZoneIdentifier();
    auto store = editor.eventStore();
    switch (action) {
    case EventEditViewAction::Saved: {
        if (!store) break;
        // The link is what makes fetchEventsBetween list the event. One saved to another calendar
        // does not get it here and does not appear on this screen.
        if (defaultCalendar_ && event.calendarId == defaultCalendar_->id) event.url = kScheduledBackupURL;
        // A series that stops repeating is still changed as a whole: the store keeps no occurrence apart.
        const cal::Span span =
            isEventRecurrent(event) || editor.wasRecurrent() ? cal::Span::FutureEvents : cal::Span::ThisEvent;
        if (auto saved = store->saveEvent(event, span); !saved)
            FND_LOG(fnd::format(kSaveFailedFormat, event.title, saved.error()));
        break;
    }
    case EventEditViewAction::Deleted:
        if (!store || !event.id) break;
        if (auto removed = store->removeEvent(*event.id); !removed)
            FND_LOG(fnd::format(kRemoveFailedFormat, event.title, removed.error()));
        break;
    case EventEditViewAction::Canceled: break;
    }
    std::weak_ptr<CalendarMonthViewController> weak = gui::sharedFrom(this);
    // Reloading waits for the end of the dismissal and therefore sees the store after the save or
    // removal above.
    dismissViewController(true, [weak] {
        if (auto self = weak.lock()) self->reloadAll();
    });
}

std::optional<cal::Calendar> CalendarMonthViewController::eventEditViewControllerDefaultCalendarForNewEvents(
    EventEditViewController& editor) {
    (void)editor;
    return defaultCalendar_;
}

// The marks go first: requesting them refills the maps from which the table then takes its rows.
void CalendarMonthViewController::reloadAll() {
    monthView_->reloadMarks();
    tableView_->reloadData();
}

// The grid's own selection wins. Without one, selectedDate_ is cut to its day start, as the maps
// are keyed by day starts and another time of day would find nothing.
std::optional<fnd::Date> CalendarMonthViewController::listedDay() const {
    if (auto selected = monthView_->dateSelected()) return selected;
    if (selectedDate_) return cal::startOfDay(*selectedDate_, monthView_->timeZone());
    return std::nullopt;
}

int CalendarMonthViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    const auto day = listedDay();
    if (!day) return 0;
    const auto found = dataDictionary_.find(*day);
    return found == dataDictionary_.end() ? 0 : static_cast<int>(found->second.size());
}

std::shared_ptr<gui::TableViewCell> CalendarMonthViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                        gui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Subtitle, kCellIdentifier);
    const auto day = listedDay();
    // Without a listed day the lookups fall back to the end iterators, which the checks below
    // treat as no entry.
    const auto found = day ? dataDictionary_.find(*day) : dataDictionary_.end();
    const auto starts = day ? dayStarts_.find(*day) : dayStarts_.end();
    // Clamped before the cast, since a negative row would turn into a huge unsigned number.
    const auto row = static_cast<size_t>(std::max(0, path.row));
    const bool listed = found != dataDictionary_.end() && path.row >= 0 && row < found->second.size();
    // Text and time are set even when the row has no event, so a reused cell cannot keep those of
    // its former row.
    cell->textLabel()->setText(listed ? found->second[row] : std::string());
    std::string time;
    if (listed && starts != dayStarts_.end() && row < starts->second.size())
        time = fnd::DateFormatter::withFormat(kEventTimeFormat, monthView_->timeZone()).stringFromDate(starts->second[row]);
    if (auto detail = cell->detailTextLabel()) detail->setText(time);
    return cell;
}

// Translates the row into an event id through dayEvents_, which has the same order as the titles.
// A row outside the current list is ignored.
void CalendarMonthViewController::didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    const auto day = listedDay();
    if (!day) return;
    const auto found = dayEvents_.find(*day);
    if (found == dayEvents_.end() || path.row < 0 || path.row >= static_cast<int>(found->second.size())) return;
    editEvent(found->second[static_cast<size_t>(path.row)]);
}

std::shared_ptr<gui::ViewController> makeScheduleCalendarController() {
    return std::make_shared<CalendarMonthViewController>(true);
}

} // namespace tessaly
