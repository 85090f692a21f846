#pragma once
// CalendarMonthViewController: the backup schedule. Scheduled backups are events of the program's calendar (named
// by the setting "DefaultEventCalendar") whose link is the program's automatic-backup URL; opening that link starts
// a backup. The screen marks the days of the month that hold one, lists the selected day's scheduled backups, and
// adds, changes and deletes them through the event form. Pushed by the settings screen. Main thread only.
#include "ui/main/ScheduleEventEditViewController.h"

#include "cal/EventStore.h"
#include "gui/TableView.h"
#include "gui/ViewController.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class ScheduleCalendarMonthView;

// The link of a scheduled backup's event; the program opened with it starts a backup.
inline constexpr char kScheduledBackupURL[] = "tessaly://autobackup";

class CalendarMonthViewController : public gui::ViewController,
                                    public gui::TableViewDataSource,
                                    public gui::TableViewDelegate,
                                    public EventEditViewDelegate {
public:
    static constexpr char kCellIdentifier[] = "Cell";
    static constexpr char kPageName[] = "BackupScheduling";
    // The calendar access dialog (fixed English texts).
    static constexpr char kAccessErrorTitle[] = "Calendar Access Error";
    static constexpr char kAccessDeclinedMessage[] =
        "The user has declined access to it. Try enabling it from Settings>Privacy>Calendar";

    explicit CalendarMonthViewController(bool startsOnSunday = true);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Opens the store, asks for access and finds the program's calendar (storing its identifier when none is).
    void initializeCalendar();
    // Fills the marks (one per day from start to end, both days' starts) and the day lists from the store.
    void fetchEventsBetween(fnd::Date startDate, fnd::Date endDate);
    static bool isEventRecurrent(const cal::Event& event);
    // The add button: the form for a new event.
    void addEvent();
    // A row's event in the form, to change or delete it.
    void editEvent(cal::RowID id);

    void eventEditViewControllerDidCompleteWithAction(EventEditViewController& editor,
                                                      EventEditViewAction action) override;
    std::optional<cal::Calendar> eventEditViewControllerDefaultCalendarForNewEvents(
        EventEditViewController& editor) override;

    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;

    std::shared_ptr<cal::EventStore> eventStore() const { return eventStore_; }
    const std::optional<cal::Calendar>& defaultCalendar() const { return defaultCalendar_; }
    const std::vector<bool>& dataArray() const { return dataArray_; }
    // Per day (its start in the month view's time zone), the titles of its scheduled backups in the store's order.
    const std::map<fnd::Date, std::vector<std::string>>& dataDictionary() const { return dataDictionary_; }
    std::optional<fnd::Date> selectedDate() const { return selectedDate_; }
    std::shared_ptr<ScheduleCalendarMonthView> monthView() const { return monthView_; }
    std::shared_ptr<gui::TableView> tableView() const { return tableView_; }

private:
    void showAccessError(const std::string& message);
    void presentEditor(std::optional<cal::Event> event, fnd::Date suggestedStart);
    void layoutScreen();
    void reloadAll();
    // The day whose rows the table lists.
    std::optional<fnd::Date> listedDay() const;

    bool startsOnSunday_;
    std::shared_ptr<cal::EventStore> eventStore_;
    std::optional<cal::Calendar> defaultCalendar_;
    std::vector<bool> dataArray_;
    std::map<fnd::Date, std::vector<std::string>> dataDictionary_;
    // The events behind dataDictionary_'s titles, in the same order.
    std::map<fnd::Date, std::vector<cal::RowID>> dayEvents_;
    // When each of them starts, in the same order: a row shows its time beside its title.
    std::map<fnd::Date, std::vector<fnd::Date>> dayStarts_;
    std::optional<fnd::Date> selectedDate_;
    std::shared_ptr<ScheduleCalendarMonthView> monthView_;
    std::shared_ptr<gui::TableView> tableView_;
};

// The schedule screen as the settings screen pushes it (weeks starting on Sunday).
std::shared_ptr<gui::ViewController> makeScheduleCalendarController();

} // namespace tessaly
