#pragma once
// RestoreLogViewController: after a restore, every package the restore tried to install with a mark for its
// outcome; a tap on a row shows that package's install log. The list is taken once, when the screen is made.
// Presented modally by the main screen; main thread only.
#include "gui/Button.h"
#include "gui/TableView.h"
#include "gui/ViewController.h"

#include <memory>
#include <vector>

namespace tessaly {

class CydiaFile;

class RestoreLogViewController : public gui::ViewController,
                                 public gui::TableViewDataSource,
                                 public gui::TableViewDelegate {
public:
    static constexpr char kCellIdentifier[] = "Cell";
    static constexpr char kInstalledImage[] = "checkmark";
    static constexpr char kAlreadyInstalledImage[] = "warning";
    static constexpr char kFailedImage[] = "failed";

    RestoreLogViewController();

    void loadView() override;
    void viewDidLoad() override;
    bool shouldAutorotate() const override { return false; }
    void dismiss();

    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;

    // The image name of a package's outcome: installed, already the newest version, or failed.
    static const char* outcomeImageName(const CydiaFile& package);

    const std::vector<std::shared_ptr<CydiaFile>>& packageList() const { return packageList_; }
    std::shared_ptr<gui::TableView> tableView() const { return tableView_; }
    std::shared_ptr<gui::Button> closeButton() const { return closeButton_; }

private:
    std::vector<std::shared_ptr<CydiaFile>> packageList_;
    std::shared_ptr<gui::TableView> tableView_;
    std::shared_ptr<gui::Button> closeButton_;
};

} // namespace tessaly
