#pragma once
// FilesSelectableOptionsViewController: the tab that chooses the preference files and the SpringBoard files a backup
// takes or a restore puts back, one list each behind the segmented control. The rows are the data manager's items
// (backup mode) or the current session's (restore mode), so a tick lasts after the tab closes.
#include "ui/selection/SelectableOptionsTableViewCell.h"
#include "ui/selection/SelectableOptionsViewController.h"

#include <memory>
#include <string>

namespace tessaly {

class PreferenceFile;

// The file's size, written as every screen writes sizes ("512 KB").
std::string preferenceFileSizeText(double mebibytes);

class PreferenceFileCell : public SelectableOptionsTableViewCell {
public:
    PreferenceFileCell();
    const std::shared_ptr<PreferenceFile>& preferenceFile() const { return preferenceFile_; }
    void setupUIWith(const std::shared_ptr<PreferenceFile>& file);
    void switchState() override;
    void prepareForReuse() override;

private:
    std::shared_ptr<PreferenceFile> preferenceFile_;
};

class FilesSelectableOptionsViewController : public SelectableOptionsViewController {
public:
    FilesSelectableOptionsViewController();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void changeTableContent() override;
    void updateSelectedCountStatus() override;
    std::optional<ItemFilter> predicateForSearchText(const std::string& text) override;
    void clickedButtonAtIndex(gui::ActionSheet& sheet, int index) override;
    void saveAsDefault();

private:
    void showList(int64_t type);
};

} // namespace tessaly
