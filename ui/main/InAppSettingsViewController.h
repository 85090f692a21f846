#pragma once
// InAppSettingsViewController: the table of the program's preferences (scans at start, package files, network and
// power restrictions, dialogs, alerts, calendar events, localisation and the two resets). Every control writes its
// setting at once and, where the setting has a process-wide mirror, the mirror too, so the change takes effect in
// the running process; there is no save step.
#include "gui/TableView.h"
#include "gui/ViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace gui {
class Slider;
class Switch;
} // namespace gui

namespace tessaly {

class InAppSettingsViewController : public gui::ViewController,
                                    public gui::TableViewDataSource,
                                    public gui::TableViewDelegate {
public:
    static constexpr const char* kSwitchCellIdentifier = "InAppSettingsCell-NoSlider";
    static constexpr const char* kSliderCellIdentifier = "InAppSettingsCell-Slider";

    // The fixed English texts of the screen: the section titles in order, and per section its row titles.
    struct Texts {
        std::vector<std::string> sectionTitles;
        std::vector<std::vector<std::string>> rowTitles;
    };
    static const Texts& texts();

    InAppSettingsViewController() = default;

    std::shared_ptr<gui::TableView> tableView() const { return table_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

    int numberOfSectionsInTableView(gui::TableView& table) override;
    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    std::optional<std::string> titleForHeaderInSection(gui::TableView& table, int section) override;
    std::optional<gui::IndexPath> willSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;

    // The action of every switch, on a change of value.
    void switchValueChanged(gui::Switch& sender);
    // The action of the battery slider, on each of its touch events.
    void updateMinBatteryLevel(gui::Slider& sender);

private:
    std::shared_ptr<gui::TableViewCell> switchCell(gui::TableView& table, gui::IndexPath path);
    std::shared_ptr<gui::TableViewCell> sliderCell(gui::TableView& table);
    static void showBatteryLevel(gui::TableViewCell& cell, double level);
    // Asks before the reset of the switch's `key`; a no turns the switch off again.
    void confirmReset(gui::Switch& sender, const char* key);

    std::shared_ptr<gui::TableView> table_;
};

} // namespace tessaly
