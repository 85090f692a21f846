// EventEditViewController: the event's fields on the form and back.
#include "ui/main/ScheduleEventEditViewController.h"

#include "cal/Recurrence.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/text/TextPieces.h"
#include "gui/BarButtonItem.h"
#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/NavigationItem.h"
#include "gui/SegmentedControl.h"
#include "gui/TextField.h"
#include "gui/TextView.h"
#include "gui/View.h"

#include <algorithm>

namespace tessaly {

namespace {

// The editor stands in for the system's own, whose texts are fixed English ones.
constexpr char kNewEventTitle[] = "New Event";
constexpr char kEditEventTitle[] = "Edit Event";
constexpr char kTitleCaption[] = "Title";
constexpr char kStartCaption[] = "Starts";
constexpr char kRepeatCaption[] = "Repeat";
constexpr char kCalendarCaption[] = "Calendar";
constexpr char kNotesCaption[] = "Notes";
constexpr char kCustomRepetition[] = "Custom";
constexpr char kDeleteTitle[] = "Delete Event";
constexpr char kDeleteMessage[] = "Are you sure you want to delete this event?";
constexpr char kDeleteSeriesMessage[] = "This is a repeating event: every occurrence of it will be deleted.";
constexpr char kInvalidStartTitle[] = "Invalid Start";
// The example has to match the layout of kStartFormat, by which the field is parsed; change them
// together.
constexpr char kInvalidStartMessage[] = "Enter the start as year-month-day hour:minute, as in 2027-01-31 09:00.";

constexpr double kMargin = 10;
constexpr double kCaptionWidth = 80;
constexpr double kRowHeight = 36;
constexpr double kNotesHeight = 100;

// Brings a rule into normal form so that two spellings of one rule compare equal. A rule that
// cannot be normalized is compared as it stands.
std::string normalRule(const std::string& rule) {
    return cal::normalizedRecurrenceRule(rule).valueOr(rule);
}

// Used both to fill the start field and to read it, so the text the form writes is text it can
// parse.
fnd::DateFormatter startFormatter() {
    return fnd::DateFormatter::withFormat(EventEditViewController::kStartFormat);
}

} // namespace

// The position in this list is also the segment's index in the repeat control, so loadView,
// fillForm and readForm depend on its order. A null rule stands for no repetition.
const std::vector<EventEditViewController::Repetition>& EventEditViewController::repetitions() {
    static const std::vector<Repetition> all = {
        {"Never", nullptr},           {"Daily", "FREQ=DAILY"},     {"Weekly", "FREQ=WEEKLY"},
        {"Monthly", "FREQ=MONTHLY"}, {"Yearly", "FREQ=YEARLY"},
    };
    return all;
}

// Holds its own copy of the event, so edits reach the store only if the delegate saves them.
// Without an event, it starts one of kNewEventLength at the suggested time.
EventEditViewController::EventEditViewController(std::shared_ptr<cal::EventStore> store,
                                                 std::optional<cal::Event> event, fnd::Date suggestedStart)
    : store_(std::move(store)) {
    if (event) {
        event_ = std::move(*event);
        // Recorded now because readForm overwrites the rule; the delegate and the delete prompt
        // need to know how the event was before editing.
        wasRecurrent_ = event_.recurrenceRule.has_value();
    } else {
        event_.startDate = suggestedStart;
        event_.endDate = suggestedStart.addingTimeInterval(kNewEventLength);
    }
}

// Captions are kept in the order they are added, and layoutForm finds them by that index. A new
// row has to be inserted at the same place in both methods.
std::shared_ptr<gui::Label> EventEditViewController::addCaption(const char* text) {
    auto caption = std::make_shared<gui::Label>();
    caption->setText(text);
    caption->setFont(gui::Font::systemFont(15));
    caption->setTextColor(gui::Color::darkGrayColor());
    captions_.push_back(caption);
    view()->addSubview(caption);
    return caption;
}

void EventEditViewController::loadView() {
    ViewController::loadView();
    view()->setBackgroundColor(gui::Color::whiteColor());
    addCaption(kTitleCaption);
    titleField_ = std::make_shared<gui::TextField>();
    titleField_->setPlaceholder(kTitleCaption);
    titleField_->setBorderStyle(gui::TextBorderStyle::RoundedRect);
    titleField_->setAccessibilityLabel(kTitleCaption);
    view()->addSubview(titleField_);

    addCaption(kStartCaption);
    startField_ = std::make_shared<gui::TextField>();
    startField_->setPlaceholder(kStartFormat);
    startField_->setBorderStyle(gui::TextBorderStyle::RoundedRect);
    startField_->setAccessibilityLabel(kStartCaption);
    startField_->setAutocorrectionType(gui::AutocorrectionType::No);
    view()->addSubview(startField_);

    addCaption(kRepeatCaption);
    std::vector<std::string> titles;
    // One segment per offered repetition, in list order. The extra one for a custom rule is added
    // later by fillForm, when the event calls for it.
    for (const Repetition& repetition : repetitions()) titles.emplace_back(repetition.title);
    repeatControl_ = std::make_shared<gui::SegmentedControl>(titles);
    repeatControl_->setAccessibilityLabel(kRepeatCaption);
    view()->addSubview(repeatControl_);

    addCaption(kCalendarCaption);
    calendarControl_ = std::make_shared<gui::SegmentedControl>();
    calendarControl_->setAccessibilityLabel(kCalendarCaption);
    view()->addSubview(calendarControl_);

    addCaption(kNotesCaption);
    notesView_ = std::make_shared<gui::TextView>();
    notesView_->setAccessibilityLabel(kNotesCaption);
    notesView_->setBorderWidth(1);
    notesView_->setBorderColor(gui::Color::lightGrayColor());
    view()->addSubview(notesView_);

    // An event that was never saved has nothing to delete, so deleteButton_ stays null for it and
    // layoutForm checks for that.
    if (!isNewEvent()) {
        deleteButton_ = gui::Button::create(gui::ButtonType::System);
        deleteButton_->setTitle(kDeleteTitle);
        deleteButton_->setTitleColor(gui::Color::redColor());
        deleteButton_->addTarget(this, &EventEditViewController::confirmDelete, gui::ControlEventTouchUpInside);
        view()->addSubview(deleteButton_);
    }
}

void EventEditViewController::viewDidLoad() {
    setTitle(isNewEvent() ? kNewEventTitle : kEditEventTitle);
    auto cancelItem = gui::BarButtonItem::withSystemItem(gui::BarButtonSystemItem::Cancel);
    cancelItem->setTarget(this, &EventEditViewController::cancel);
    navigationItem()->setLeftBarButtonItem(cancelItem);
    auto doneItem = gui::BarButtonItem::withSystemItem(gui::BarButtonSystemItem::Done);
    doneItem->setTarget(this, &EventEditViewController::done);
    navigationItem()->setRightBarButtonItem(doneItem);
    fillForm();
}

void EventEditViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    layoutForm();
}

// Copies the event into the controls that loadView made. It inserts segments, so it is meant to
// run once per form: a second run would add the calendars again.
void EventEditViewController::fillForm() {
    titleField_->setText(event_.title);
    startField_->setText(startFormatter().stringFromDate(event_.startDate));
    notesView_->setText(event_.notes.value_or(""));

    int repetition = 0;
    if (event_.recurrenceRule) {
        const std::string rule = normalRule(*event_.recurrenceRule);
        const auto& all = repetitions();
        // Never has no rule and is skipped. Both sides are normalized, so a stored rule that
        // differs from an offered one only in spelling still selects its segment.
        const auto found = std::find_if(all.begin(), all.end(), [&](const Repetition& offered) {
            return offered.rule && normalRule(offered.rule) == rule;
        });
        if (found != all.end()) {
            repetition = static_cast<int>(found - all.begin());
        } else {
            // A rule that none of the choices covers is kept in its original text and gets a
            // segment of its own after the others. With five repetitions, that is index 5. Saving
            // without touching the control thus keeps the rule.
            customRule_ = event_.recurrenceRule;
            repetition = repeatControl_->numberOfSegments();
            repeatControl_->insertSegment(kCustomRepetition, repetition);
        }
    }
    repeatControl_->setSelectedSegmentIndex(repetition);

    if (store_) {
        if (auto all = store_->calendars()) calendars_ = all.value();
        else FND_LOG(all.error());
    }
    // An event's own calendar comes first; a new event asks the delegate for the default one.
    std::optional<cal::RowID> chosen = event_.calendarId;
    if (!chosen) {
        if (auto delegate = delegate_.lock()) {
            if (auto calendar = delegate->eventEditViewControllerDefaultCalendarForNewEvents(*this))
                chosen = calendar->id;
        }
    }
    // The first calendar is preselected if none matches the chosen id, and no segment at all if
    // the list is empty.
    int selected = calendars_.empty() ? gui::SegmentedControl::noSegment : 0;
    for (size_t index = 0; index < calendars_.size(); ++index) {
        // Segments follow the order of calendars_, which lets readForm use the selected index to
        // get the calendar back.
        calendarControl_->insertSegment(calendars_[index].title, static_cast<int>(index));
        if (chosen && calendars_[index].id == *chosen) selected = static_cast<int>(index);
    }
    calendarControl_->setSelectedSegmentIndex(selected);
}

// Places five captioned rows from top to bottom. At a width of 320, fields start at x 90 and are
// 220 wide, leaving a margin of 10 on the right.
void EventEditViewController::layoutForm() {
    const double width = view()->bounds().width;
    const double fieldX = kMargin + kCaptionWidth;
    const double fieldWidth = width - fieldX - kMargin;
    double y = topLayoutGuideLength() + kMargin;
    // Places one row and moves y below it. With a top guide of 0, the rows start at 10, 56, 102,
    // 148 and 194, and y ends at 304.
    auto row = [&](size_t caption, gui::View& field, double height) {
        captions_[caption]->setFrame({kMargin, y, kCaptionWidth, kRowHeight});
        field.setFrame({fieldX, y, fieldWidth, height});
        y += height + kMargin;
    };
    row(0, *titleField_, kRowHeight);
    row(1, *startField_, kRowHeight);
    row(2, *repeatControl_, kRowHeight);
    row(3, *calendarControl_, kRowHeight);
    row(4, *notesView_, kNotesHeight);
    if (deleteButton_) deleteButton_->setFrame({kMargin, y + kMargin, width - 2 * kMargin, kRowHeight});
}

// Moves the controls' values into event_. The start is parsed first, so false means that nothing
// in event_ has changed.
bool EventEditViewController::readForm() {
    const auto start = startFormatter().dateFromString(fnd::trimmed(startField_->text()));
    if (!start) return false;
    // The form has no end field, so the event keeps its length: 09:00 to 10:30 moved to 14:00 ends
    // at 15:30. This has to be measured before startDate is overwritten. An end before the start
    // counts as length 0.
    const double length = std::max(0.0, event_.endDate.timeIntervalSince(event_.startDate));
    const std::string title = fnd::trimmed(titleField_->text());
    // A title of nothing but blanks is replaced, so that the event has a name in the list.
    event_.title = title.empty() ? kNewEventTitle : title;
    event_.startDate = *start;
    event_.endDate = start->addingTimeInterval(length);
    event_.notes = notesView_->text().empty() ? std::nullopt : std::optional(notesView_->text());
    const int repetition = repeatControl_->selectedSegmentIndex();
    const auto& all = repetitions();
    // An index within the list is an offered repetition. Anything else, such as the custom segment
    // just past it, restores customRule_, which is empty unless fillForm met a rule of its own.
    if (repetition >= 0 && repetition < static_cast<int>(all.size())) {
        const char* rule = all[static_cast<size_t>(repetition)].rule;
        event_.recurrenceRule = rule ? std::optional<std::string>(rule) : std::nullopt;
    } else {
        event_.recurrenceRule = customRule_;
    }
    const int calendar = calendarControl_->selectedSegmentIndex();
    // Without a selected calendar the event keeps the calendarId it had, which may be none.
    if (calendar >= 0 && calendar < static_cast<int>(calendars_.size()))
        event_.calendarId = calendars_[static_cast<size_t>(calendar)].id;
    return true;
}

// Ends text entry, then reads the form. A start that cannot be parsed brings up an alert and
// leaves the form open with the input in place; otherwise the delegate is told to save.
void EventEditViewController::done() {
    view()->endEditing(true);
    if (!readForm()) {
        auto alert = gui::AlertView::create(kInvalidStartTitle, kInvalidStartMessage, {},
                                            fnd::localizedString("OK_BUTTON"));
        alert->setTag(kInvalidStartAlertTag);
        alert->show();
        return;
    }
    finish(EventEditViewAction::Saved);
}

// Skips readForm, so the edits in the controls never reach event_.
void EventEditViewController::cancel() {
    view()->endEditing(true);
    finish(EventEditViewAction::Canceled);
}

// Only asks; the deletion follows from clickedButtonAtIndex. The wording depends on wasRecurrent_,
// not on the repeat control, because the stored series is what would go.
void EventEditViewController::confirmDelete() {
    if (isNewEvent()) return;
    auto alert = gui::AlertView::create(kDeleteTitle, wasRecurrent_ ? kDeleteSeriesMessage : kDeleteMessage,
                                        std::static_pointer_cast<EventEditViewController>(shared_from_this()),
                                        fnd::localizedString("CANCEL_BUTTON"), {kDeleteTitle});
    alert->setTag(kDeleteAlertTag);
    alert->show();
}

void EventEditViewController::clickedButtonAtIndex(gui::AlertView& alert, int index) {
    // Index 1 is the delete button, after the cancel button. The tag keeps the answer to any other
    // alert from deleting the event.
    if (alert.tag() == kDeleteAlertTag && index == 1) finish(EventEditViewAction::Deleted);
}

// Hands the outcome to the delegate, which also has to dismiss the form; that is why this returns
// without doing so.
void EventEditViewController::finish(EventEditViewAction action) {
    if (auto delegate = delegate_.lock()) {
        delegate->eventEditViewControllerDidCompleteWithAction(*this, action);
        return;
    }
    // Nobody to store the event: the form only goes away.
    dismissViewController(true);
}

} // namespace tessaly
