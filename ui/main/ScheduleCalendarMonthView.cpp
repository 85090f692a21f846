// ScheduleCalendarMonthView: the grid's days, their tiles and the month they belong to.
#include "ui/main/ScheduleCalendarMonthView.h"

#include "cal/CalendarDates.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/threads/Clock.h"

#include <nlohmann/json.hpp>


namespace tessaly {

namespace {

// Fills a fixed set of day tiles for one month and keeps the selected day, the marks and the title
// in step with it. showMonth is the centre: the constructor, selectDate, the month buttons and a
// tap on a neighbouring month's day go through it. It clears the selection, so callers that want a
// day selected set it afterwards. daysShown_ then limits the tiles handed out, the marks and the
// height. Days are compared as exact dates, so they must be midnights in timeZone_.
constexpr int kDaysPerWeek = 7;
// Six weeks are enough for the worst case: 6 days before the 1st plus 31 days make 37, which needs
// 6 rows.
constexpr int kMostWeeks = 6;
constexpr double kMarkSize = 6;
constexpr char kMonthTitleFormat[] = "LLLL yyyy";
constexpr char kPreviousTitle[] = "\u2039";
constexpr char kNextTitle[] = "\u203A";
constexpr char kPreviousLabel[] = "Previous month";
constexpr char kNextLabel[] = "Next month";
constexpr char kTileLabelFormat[] = "yyyy-MM-dd";
constexpr const char* kWeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

const gui::Color kChosenColor = gui::Color::rgb255(0, 122, 255);
const gui::Color kTodayColor = gui::Color::rgb255(255, 59, 48);
const gui::Color kMarkColor = gui::Color::darkGrayColor();

// Gives the present moment, not midnight; take cal::startOfDay of it before comparing it with a
// tile's day.
fnd::Date today() {
    return fnd::Date(fnd::Clock::shared().wallTime());
}

} // namespace

ScheduleCalendarDayTile::ScheduleCalendarDayTile() : gui::Button(gui::ButtonType::Custom) {
    mark_ = std::make_shared<gui::View>();
    mark_->setBackgroundColor(kMarkColor);
    mark_->setCornerRadius(kMarkSize / 2);
    // The dot lies over the button, so it must not take the taps meant for the day.
    mark_->setUserInteractionEnabled(false);
    mark_->setHidden(true);
    addSubview(mark_);
}

// Sets neither colours nor the mark. setChosen reads inShownMonth_, so it has to be called after
// this for the title colour to match the new day.
void ScheduleCalendarDayTile::show(fnd::Date day, int dayOfMonth, bool inShownMonth) {
    day_ = day;
    inShownMonth_ = inShownMonth;
    setTitle(std::to_string(dayOfMonth));
}

void ScheduleCalendarDayTile::setChosen(bool chosen, bool today) {
    chosen_ = chosen;
    setSelected(chosen);
    setBackgroundColor(chosen ? std::optional(kChosenColor) : std::nullopt);
    gui::Color title = inShownMonth_ ? gui::Color::blackColor() : gui::Color::lightGrayColor();
    // The later tests win: chosen goes before today, and today before the month's black or gray.
    // Today, when chosen, is therefore white on blue and not red.
    if (today) title = kTodayColor;
    if (chosen) title = gui::Color::whiteColor();
    setTitleColor(title);
    // A chosen tile is also in the selected state, so the colour is set for that state as well.
    setTitleColor(title, gui::ControlState::Selected);
    mark_->setBackgroundColor(chosen ? gui::Color::whiteColor() : kMarkColor);
}

void ScheduleCalendarDayTile::layoutSubviews() {
    gui::Button::layoutSubviews();
    const gui::Rect box = bounds();
    // Centres the dot 4 above the bottom edge: in a tile 50 wide and 44 high it sits at x 22 and y
    // 34.
    mark_->setFrame({box.width / 2 - kMarkSize / 2, box.height - kMarkSize - 4, kMarkSize, kMarkSize});
}

std::string ScheduleCalendarDayTile::summary() const {
    std::string line = gui::Button::summary();
    if (isMarked()) line += " (marked)";
    return line;
}

void ScheduleCalendarDayTile::describeProperties(gui::Json& properties) const {
    gui::Button::describeProperties(properties);
    properties["marked"] = isMarked();
    properties["inShownMonth"] = inShownMonth_;
}

ScheduleCalendarMonthView::ScheduleCalendarMonthView(bool startsOnSunday, std::string timeZone)
    : startsOnSunday_(startsOnSunday), timeZone_(std::move(timeZone)) {
    setBackgroundColor(gui::Color::whiteColor());
    previous_ = gui::Button::create(gui::ButtonType::System);
    previous_->setTitle(kPreviousTitle);
    previous_->setAccessibilityLabel(kPreviousLabel);
    previous_->addTarget(gui::ControlEventTouchUpInside, [this](gui::Control&) { showPreviousMonth(); }, this);
    next_ = gui::Button::create(gui::ButtonType::System);
    next_->setTitle(kNextTitle);
    next_->setAccessibilityLabel(kNextLabel);
    next_->addTarget(gui::ControlEventTouchUpInside, [this](gui::Control&) { showNextMonth(); }, this);
    title_ = std::make_shared<gui::Label>();
    title_->setTextAlignment(gui::TextAlignment::Center);
    title_->setFont(gui::Font::boldSystemFont(17));
    addSubview(previous_);
    addSubview(title_);
    addSubview(next_);
    for (int column = 0; column < kDaysPerWeek; ++column) {
        auto label = std::make_shared<gui::Label>();
        // The names start with Sunday. For weeks that start on Monday the index moves by one:
        // column 0 gives Mon, and column 6 gives 7 % 7 = 0, Sun.
        label->setText(kWeekdayNames[(column + (startsOnSunday_ ? 0 : 1)) % kDaysPerWeek]);
        label->setTextAlignment(gui::TextAlignment::Center);
        label->setFont(gui::Font::systemFont(11));
        label->setTextColor(gui::Color::darkGrayColor());
        weekdays_.push_back(label);
        addSubview(label);
    }
    // All 42 tiles are made once and reused for every month; showMonth hides those it does not
    // need.
    for (int index = 0; index < kMostWeeks * kDaysPerWeek; ++index) {
        auto tile = std::make_shared<ScheduleCalendarDayTile>();
        // The tiles belong to this view, which outlives their actions.
        ScheduleCalendarDayTile* raw = tile.get();
        tile->addTarget(gui::ControlEventTouchUpInside, [this, raw](gui::Control&) { tileTapped(*raw); }, this);
        tiles_.push_back(tile);
        addSubview(tile);
    }
    // Comes last because it fills the title and the tiles made above. No marks source is set yet,
    // and setting one does not ask for marks, so the owner calls reloadMarks afterwards.
    showMonth(today(), false);
}

void ScheduleCalendarMonthView::selectDate(fnd::Date date) {
    const fnd::Date day = cal::startOfDay(date, timeZone_);
    const cal::DateComponents shown = cal::componentsOf(month_, timeZone_);
    const cal::DateComponents wanted = cal::componentsOf(day, timeZone_);
    // Within the month shown, the tiles and their marks stay as they are. Otherwise the month
    // changes without a call to the month handler, and the selection is set after showMonth
    // because that clears it.
    if (shown.year != wanted.year || shown.month != wanted.month) showMonth(day, false);
    selected_ = day;
    markSelection();
}

void ScheduleCalendarMonthView::showPreviousMonth() {
    moveMonths(-1);
}

void ScheduleCalendarMonthView::showNextMonth() {
    moveMonths(1);
}

void ScheduleCalendarMonthView::moveMonths(int months) {
    cal::DateComponents first = cal::componentsOf(month_, timeZone_);
    // May give month 0 or 13. This relies on dateFromComponents carrying over into the year: month
    // 0 stands for December of the year before.
    first.month += months;
    first.day = 1;
    showMonth(cal::dateFromComponents(first, timeZone_), true);
}

void ScheduleCalendarMonthView::showMonth(fnd::Date anyDayOfMonth, bool tellOwner) {
    cal::DateComponents first = cal::componentsOf(anyDayOfMonth, timeZone_);
    first.day = 1;
    first.hour = first.minute = first.second = 0;
    month_ = cal::dateFromComponents(first, timeZone_);
    const int weekday = cal::componentsOf(month_, timeZone_).weekday;
    // Days of the month before that fill the first row, with weekday counted from 1 for Sunday. If
    // the 1st is a Wednesday (4), a Sunday start gives 3 and a Monday start gives 9 % 7 = 2; a
    // Sunday (1) under a Monday start gives 6.
    const int leading = startsOnSunday_ ? weekday - 1 : (weekday + 5) % kDaysPerWeek;
    cal::DateComponents last = first;
    last.month += 1;
    // Day 0 of the next month is the last day of this one, which gives the month's length without
    // a table.
    last.day = 0;
    const int daysInMonth = cal::componentsOf(cal::dateFromComponents(last, timeZone_), timeZone_).day;
    // Rounds up to whole weeks: 3 leading days and 30 in the month give 39 / 7 = 5 rows, so 35
    // tiles are shown.
    const int weeks = (leading + daysInMonth + kDaysPerWeek - 1) / kDaysPerWeek;
    daysShown_ = weeks * kDaysPerWeek;

    for (int index = 0; index < static_cast<int>(tiles_.size()); ++index) {
        auto& tile = tiles_[static_cast<size_t>(index)];
        tile->setHidden(index >= daysShown_);
        cal::DateComponents day = first;
        // Runs below 1 and past the month's end. With 3 leading days, index 0 is day -2 and index
        // 3 is day 1; the date is then split again to get the real day and month.
        day.day = 1 - leading + index;
        const fnd::Date date = cal::dateFromComponents(day, timeZone_);
        const cal::DateComponents shown = cal::componentsOf(date, timeZone_);
        tile->show(date, shown.day, shown.month == first.month && shown.year == first.year);
        tile->setAccessibilityLabel(fnd::DateFormatter::withFormat(kTileLabelFormat, timeZone_).stringFromDate(date));
        tile->setMarked(false);
    }
    firstShown_ = tiles_.front()->day();
    title_->setText(fnd::DateFormatter::withFormat(kMonthTitleFormat, timeZone_).stringFromDate(month_));
    selected_.reset();
    markSelection();
    setNeedsLayout();
    // Needs the new tile days, firstShown_ and daysShown_, so it cannot move further up.
    reloadMarks();
    // The owner is told last, when the grid is complete. The selection is still empty at that
    // moment, even when a tap on a day caused the change.
    if (tellOwner && monthChanged_) monthChanged_(month_);
}

void ScheduleCalendarMonthView::tileTapped(ScheduleCalendarDayTile& tile) {
    // Copied first, because showMonth gives this same tile another day when the tap fell outside
    // the month shown.
    const fnd::Date day = tile.day();
    if (!tile.isInShownMonth()) showMonth(day, true);
    selected_ = day;
    markSelection();
    if (dateSelected_) dateSelected_(day);
}

void ScheduleCalendarMonthView::markSelection() {
    const fnd::Date now = cal::startOfDay(today(), timeZone_);
    // Goes over the hidden tiles too, so that none keeps an old highlight when a longer month
    // shows it again.
    for (auto& tile : tiles_) tile->setChosen(selected_ && tile->day() == *selected_, tile->day() == now);
}

void ScheduleCalendarMonthView::reloadMarks() {
    if (daysShown_ == 0) return;
    std::vector<bool> marks;
    // Both ends are included, and the range holds the neighbouring months' days in the grid. A
    // list that is empty or too short leaves the remaining tiles unmarked.
    if (marksSource_) marks = marksSource_(firstShown_, tiles_[static_cast<size_t>(daysShown_ - 1)]->day());
    for (size_t index = 0; index < tiles_.size(); ++index)
        tiles_[index]->setMarked(index < marks.size() && static_cast<int>(index) < daysShown_ && marks[index]);
}

std::vector<std::shared_ptr<ScheduleCalendarDayTile>> ScheduleCalendarMonthView::tiles() const {
    return {tiles_.begin(), tiles_.begin() + daysShown_};
}

// Any time of the day finds its tile, also for a neighbouring month's day in the grid; a day
// outside the grid gives null.
std::shared_ptr<ScheduleCalendarDayTile> ScheduleCalendarMonthView::tileForDay(fnd::Date day) const {
    const fnd::Date start = cal::startOfDay(day, timeZone_);
    for (int index = 0; index < daysShown_; ++index)
        if (tiles_[static_cast<size_t>(index)]->day() == start) return tiles_[static_cast<size_t>(index)];
    return nullptr;
}

int ScheduleCalendarMonthView::weeksShown() const {
    return daysShown_ / kDaysPerWeek;
}

double ScheduleCalendarMonthView::preferredHeight() const {
    // Changes with the month: 4 weeks take 240, 5 take 284 and 6 take 328.
    return kHeaderHeight + kWeekdayHeight + weeksShown() * kWeekHeight;
}

void ScheduleCalendarMonthView::layoutSubviews() {
    const double width = bounds().width;
    const double column = width / kDaysPerWeek;
    previous_->setFrame({0, 0, kHeaderHeight, kHeaderHeight});
    title_->setFrame({kHeaderHeight, 0, width - 2 * kHeaderHeight, kHeaderHeight});
    next_->setFrame({width - kHeaderHeight, 0, kHeaderHeight, kHeaderHeight});
    for (int index = 0; index < kDaysPerWeek; ++index)
        weekdays_[static_cast<size_t>(index)]->setFrame({index * column, kHeaderHeight, column, kWeekdayHeight});
    // Hidden tiles get frames as well. With a width of 350, index 9 is row 1, column 2, and lies
    // at x 100 and y 44 + 20 + 44 = 108.
    for (int index = 0; index < static_cast<int>(tiles_.size()); ++index) {
        const int row = index / kDaysPerWeek;
        const int col = index % kDaysPerWeek;
        tiles_[static_cast<size_t>(index)]->setFrame(
            {col * column, kHeaderHeight + kWeekdayHeight + row * kWeekHeight, column, kWeekHeight});
    }
}

} // namespace tessaly
