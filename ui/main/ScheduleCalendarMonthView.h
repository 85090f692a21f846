#pragma once
// ScheduleCalendarMonthView: a month grid of day tiles under a title with buttons to the previous and next month.
// It shows whole weeks (starting on Sunday or Monday) from the week holding the 1st to the week holding the last
// day, asks its owner for one mark per day shown, and tells it when a day is selected or the month changes. Every
// part is a plain gui view, so the display draws it and the driver taps it. Main thread only.
#include "fnd/text/Date.h"
#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// One day of the grid: a button with the day's number, and a dot when the day holds a mark.
class ScheduleCalendarDayTile : public gui::Button {
public:
    ScheduleCalendarDayTile();
    void show(fnd::Date day, int dayOfMonth, bool inShownMonth);
    fnd::Date day() const { return day_; }
    bool isInShownMonth() const { return inShownMonth_; }
    bool isMarked() const { return !mark_->isHidden(); }
    void setMarked(bool marked) { mark_->setHidden(!marked); }
    bool isChosen() const { return chosen_; }
    void setChosen(bool chosen, bool today);

    void layoutSubviews() override;
    std::string summary() const override;
    void describeProperties(gui::Json& properties) const override;

private:
    fnd::Date day_;
    bool inShownMonth_ = false;
    bool chosen_ = false;
    std::shared_ptr<gui::View> mark_;
};

class ScheduleCalendarMonthView : public gui::View {
public:
    // One mark per day from `first` to `last` (both 00:00:00 in the view's time zone), or an empty list for none.
    using MarksSource = std::function<std::vector<bool>(fnd::Date first, fnd::Date last)>;
    using DateHandler = std::function<void(fnd::Date date)>;

    static constexpr double kHeaderHeight = 44;
    static constexpr double kWeekdayHeight = 20;
    static constexpr double kWeekHeight = 44;

    ScheduleCalendarMonthView(bool startsOnSunday, std::string timeZone);

    const std::string& timeZone() const { return timeZone_; }
    bool startsOnSunday() const { return startsOnSunday_; }

    void setMarksSource(MarksSource source) { marksSource_ = std::move(source); }
    // Called after a user's or the program's selection of a day.
    void setDateSelectedHandler(DateHandler handler) { dateSelected_ = std::move(handler); }
    // Called after the grid has moved to another month, with the 1st of that month.
    void setMonthChangedHandler(DateHandler handler) { monthChanged_ = std::move(handler); }

    // Shows the month holding `date` and selects its day.
    void selectDate(fnd::Date date);
    // The day selected in the month shown; none after a change of month until a day is chosen.
    std::optional<fnd::Date> dateSelected() const { return selected_; }
    // The 1st of the month shown, 00:00:00.
    fnd::Date monthDate() const { return month_; }
    void showPreviousMonth();
    void showNextMonth();
    // Asks for the marks again and puts them on the tiles.
    void reloadMarks();

    // The tiles in grid order (only the weeks the month needs are shown), and the tile of a day if shown.
    std::vector<std::shared_ptr<ScheduleCalendarDayTile>> tiles() const;
    std::shared_ptr<ScheduleCalendarDayTile> tileForDay(fnd::Date day) const;
    std::shared_ptr<gui::Label> titleLabel() const { return title_; }
    std::shared_ptr<gui::Button> previousButton() const { return previous_; }
    std::shared_ptr<gui::Button> nextButton() const { return next_; }
    // The height the grid takes for the month shown.
    double preferredHeight() const;

    void layoutSubviews() override;

private:
    void showMonth(fnd::Date anyDayOfMonth, bool tellOwner);
    void moveMonths(int months);
    void tileTapped(ScheduleCalendarDayTile& tile);
    void markSelection();
    int weeksShown() const;

    bool startsOnSunday_;
    std::string timeZone_;
    fnd::Date month_;
    fnd::Date firstShown_;
    int daysShown_ = 0;
    std::optional<fnd::Date> selected_;
    MarksSource marksSource_;
    DateHandler dateSelected_;
    DateHandler monthChanged_;
    std::shared_ptr<gui::Button> previous_;
    std::shared_ptr<gui::Button> next_;
    std::shared_ptr<gui::Label> title_;
    std::vector<std::shared_ptr<gui::Label>> weekdays_;
    std::vector<std::shared_ptr<ScheduleCalendarDayTile>> tiles_;
};

} // namespace tessaly
