#pragma once
// OtherSelectableOptionsViewController: the tab of archivable folders (tweak data, system places, SHSH blobs, web
// clips...) a backup takes or a restore puts back: the device's catalogue in backup mode, the current session's
// folders in restore mode. A folder whose items may be chosen one by one opens them in the item list; the rows show
// how many of its items are chosen and how large they are.
#include "ui/selection/SelectableOptionsTableViewCell.h"
#include "ui/selection/SelectableOptionsViewController.h"

#include <memory>

namespace tessaly {

class ArchivableFolder;
class BackupSession;

class ArchivableFolderCell : public SelectableOptionsTableViewCell {
public:
    ArchivableFolderCell();
    const std::shared_ptr<ArchivableFolder>& archivableFolder() const { return archivableFolder_; }
    void setupUIWith(const std::shared_ptr<ArchivableFolder>& folder);
    void switchState() override;
    void prepareForReuse() override;

private:
    std::shared_ptr<ArchivableFolder> archivableFolder_;
};

class OtherSelectableOptionsViewController : public SelectableOptionsViewController {
public:
    OtherSelectableOptionsViewController();

    const std::shared_ptr<BackupSession>& backupSession() const { return backupSession_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void accessoryButtonTappedForRowWithIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void clickedButtonAtIndex(gui::ActionSheet& sheet, int index) override;

    void processSelectOperation(bool select) override;
    void invertSelection() override;
    void updateSelectedCountStatus() override;
    void saveAsDefault();
    // Pushes the item list of the row's folder.
    void openFolder(gui::IndexPath path);

private:
    std::shared_ptr<ArchivableFolder> folderAt(int row) const;
    // Each folder counted in totals, or present, takes `wanted` (as do the items of one of selectable content).
    void applyToFolders(const std::function<bool(const SelectableItem&)>& wanted);

    std::shared_ptr<BackupSession> backupSession_;
};

} // namespace tessaly
