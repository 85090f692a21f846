#pragma once
// EventEditViewController: the form in which the user writes one calendar event: its title, start, repetition,
// calendar and notes, and, for a saved event, deletes it. The form stores nothing itself: Done, Cancel and Delete
// go to its delegate with the event as the form left it, and the delegate saves or removes it and dismisses the
// form. Shown inside a navigation controller (Cancel on the left, Done on the right). Main thread only.
#include "cal/EventStore.h"
#include "gui/AlertView.h"
#include "gui/ViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gui {
class Button;
class Label;
class SegmentedControl;
class TextField;
class TextView;
class View;
} // namespace gui

namespace tessaly {

class EventEditViewController;

enum class EventEditViewAction { Canceled, Saved, Deleted };

class EventEditViewDelegate {
public:
    virtual ~EventEditViewDelegate() = default;
    virtual void eventEditViewControllerDidCompleteWithAction(EventEditViewController& editor,
                                                              EventEditViewAction action) = 0;
    // Where a new event goes unless the user picks another calendar.
    virtual std::optional<cal::Calendar> eventEditViewControllerDefaultCalendarForNewEvents(
        EventEditViewController& editor) = 0;
};

class EventEditViewController : public gui::ViewController, public gui::AlertViewDelegate {
public:
    // The start as the form shows and reads it, in the device's time zone.
    static constexpr char kStartFormat[] = "yyyy-MM-dd HH:mm";
    // Length of a new event.
    static constexpr double kNewEventLength = 3600;
    // The repetitions offered, as the segment titles and the rules they stand for (none: no repetition).
    struct Repetition {
        const char* title;
        const char* rule;
    };
    static const std::vector<Repetition>& repetitions();

    // A new event starting at `suggestedStart`, or a saved one (its id set) to change or delete.
    EventEditViewController(std::shared_ptr<cal::EventStore> store, std::optional<cal::Event> event,
                            fnd::Date suggestedStart);
    void setDelegate(std::weak_ptr<EventEditViewDelegate> delegate) { delegate_ = std::move(delegate); }

    std::shared_ptr<cal::EventStore> eventStore() const { return store_; }
    // The event as the form last wrote it (after Done: what the user entered).
    cal::Event& event() { return event_; }
    bool isNewEvent() const { return !event_.id; }
    // Whether the saved event repeated before this edit (a change to it then applies to the whole series).
    bool wasRecurrent() const { return wasRecurrent_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The bar buttons and the delete button.
    void done();
    void cancel();
    void confirmDelete();
    void clickedButtonAtIndex(gui::AlertView& alert, int index) override;

    std::shared_ptr<gui::TextField> titleField() const { return titleField_; }
    std::shared_ptr<gui::TextField> startField() const { return startField_; }
    std::shared_ptr<gui::SegmentedControl> repeatControl() const { return repeatControl_; }
    std::shared_ptr<gui::SegmentedControl> calendarControl() const { return calendarControl_; }
    std::shared_ptr<gui::TextView> notesView() const { return notesView_; }
    // None for a new event.
    std::shared_ptr<gui::Button> deleteButton() const { return deleteButton_; }

private:
    enum AlertTag { kInvalidStartAlertTag = 1, kDeleteAlertTag };
    void fillForm();
    void layoutForm();
    bool readForm();
    void finish(EventEditViewAction action);
    std::shared_ptr<gui::Label> addCaption(const char* text);

    std::shared_ptr<cal::EventStore> store_;
    cal::Event event_;
    bool wasRecurrent_ = false;
    std::weak_ptr<EventEditViewDelegate> delegate_;
    std::vector<cal::Calendar> calendars_;
    // The rule of the saved event when it is none of the offered repetitions: kept unless the user picks one.
    std::optional<std::string> customRule_;

    std::vector<std::shared_ptr<gui::Label>> captions_;
    std::shared_ptr<gui::TextField> titleField_;
    std::shared_ptr<gui::TextField> startField_;
    std::shared_ptr<gui::SegmentedControl> repeatControl_;
    std::shared_ptr<gui::SegmentedControl> calendarControl_;
    std::shared_ptr<gui::TextView> notesView_;
    std::shared_ptr<gui::Button> deleteButton_;
};

} // namespace tessaly
