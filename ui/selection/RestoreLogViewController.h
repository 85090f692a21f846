#pragma once
// RestoreLogViewController: after a restore, what it could not restore (data kinds, applications, folders, files,
// the repositories) with the reason, then what it brought back (each chosen repository, data kind, application,
// folder and album, with its kind), then every package the restore tried to install with a mark for its outcome; a
// tap on a row shows the reason or that package's install log. The lists are taken once, when the screen is made.
// Presented modally by the main screen; main thread only.
#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/TableView.h"
#include "gui/ViewController.h"

#include "engine/RestoreOperationReport.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaly {

class CydiaFile;

class RestoreLogViewController : public gui::ViewController,
                                 public gui::TableViewDataSource,
                                 public gui::TableViewDelegate {
public:
    static constexpr char kCellIdentifier[] = "Cell";
    static constexpr char kInstalledImage[] = "checkmark";
    static constexpr char kFailedImage[] = "failed";

    // `report`: the restore's, as its run handed it over; none shows the packages alone.
    explicit RestoreLogViewController(std::shared_ptr<const RestoreOperationReport> report = nullptr);

    void loadView() override;
    void viewDidLoad() override;
    bool shouldAutorotate() const override { return false; }
    void dismiss();

    int numberOfSectionsInTableView(gui::TableView& table) override;
    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::optional<std::string> titleForHeaderInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    std::optional<double> heightForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;

    // An install log as a terminal would have shown it: each line that dpkg or apt redrew after a carriage return
    // (their progress) in its last state.
    static std::string readableLog(const std::string& log);
    // The image name of a package's outcome: installed, already the newest version, or failed (also when the
    // restore reported it as not installed although its log went as far as setting it up).
    static const char* outcomeImageName(const CydiaFile& package, bool reportedFailed = false);

    const std::vector<std::shared_ptr<CydiaFile>>& packageList() const { return packageList_; }
    // What the last restore could not bring back, packages aside (they have rows of their own).
    const std::vector<RestoreProblem>& problemList() const { return problemList_; }
    // The chosen items, packages aside, that the last restore brought back (after a cancel: that it set out to).
    const std::vector<RestoreItem>& restoredList() const { return restoredList_; }
    // The text that names an item's kind on its row.
    static std::string kindText(RestoreItemKind kind);
    // The line below a brought-back item's name: its kind, and for a repository the phone listed already, that.
    std::string restoredItemText(const RestoreItem& item) const;
    std::shared_ptr<gui::TableView> tableView() const { return tableView_; }
    std::shared_ptr<gui::Button> closeButton() const { return closeButton_; }

private:
    // The sections in the order shown; the problems and the restored items only when there are any, the packages
    // always.
    enum class Section { Problems, Restored, Packages };
    std::vector<Section> sections() const;
    Section sectionAt(int section) const;

    std::vector<std::shared_ptr<CydiaFile>> packageList_;
    std::vector<RestoreProblem> problemList_;
    std::vector<std::string> failedPackages_;
    std::vector<RestoreItem> restoredList_;
    std::vector<std::string> repositoriesAlreadyOnPhone_;
    std::shared_ptr<gui::Label> titleLabel_;
    std::shared_ptr<gui::TableView> tableView_;
    std::shared_ptr<gui::Button> closeButton_;
};

} // namespace tessaly
