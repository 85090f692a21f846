#pragma once
// CydiaPackageDetailViewController: one package's name, id, section, version, maintainer and description, with a
// switch for its selection in the current mode; PackageDependenciesViewController lists what it depends on.
#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/Switch.h"
#include "gui/TableView.h"
#include "gui/TextField.h"
#include "gui/TextView.h"
#include "gui/ViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaly {

class CydiaFile;

class CydiaPackageDetailViewController : public gui::ViewController {
public:
    const std::shared_ptr<CydiaFile>& cydiaFile() const { return cydiaFile_; }
    void setCydiaFile(std::shared_ptr<CydiaFile> package) { cydiaFile_ = std::move(package); }

    void loadView() override;
    void viewDidLoad() override;
    bool shouldAutorotate() const override { return false; }

    void switchBackupState();
    void showDependencies();

    const std::shared_ptr<gui::Switch>& selectedSwitch() const { return selectedSwitch_; }
    const std::shared_ptr<gui::Button>& dependenciesButton() const { return dependenciesButton_; }
    const std::shared_ptr<gui::TextView>& descriptionTextView() const { return descriptionTextView_; }

private:
    // A caption at `y`; answers the frame of its value beside it.
    gui::Rect addCaption(const char* captionKey, double y, double height);
    std::shared_ptr<gui::TextField> addRow(const char* captionKey, const std::string& value, double& y);
    // A value of up to two lines, for a text too long for one.
    void addWrappedRow(const char* captionKey, const std::string& value, double& y);

    std::shared_ptr<CydiaFile> cydiaFile_;
    std::shared_ptr<gui::Switch> selectedSwitch_;
    std::shared_ptr<gui::Button> dependenciesButton_;
    std::shared_ptr<gui::TextView> descriptionTextView_;
    std::shared_ptr<gui::TextField> packageNameField_;
};

class PackageDependenciesViewController : public gui::ViewController, public gui::TableViewDataSource {
public:
    PackageDependenciesViewController(gui::TableViewStyle style, std::shared_ptr<CydiaFile> package);

    const std::vector<std::string>& dependencies() const { return dependencies_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotate() const override { return false; }

    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;

private:
    gui::TableViewStyle style_;
    std::shared_ptr<CydiaFile> cydiaFile_;
    std::vector<std::string> dependencies_;
    std::shared_ptr<gui::TableView> table_;
};

} // namespace tessaly
