#pragma once
// CydiaSelectableOptionsViewController: the packages and repositories tab. Packages are listed by section (the
// device's in backup mode, the current session's in restore mode) with a search on their names, the repositories
// on the second segment; a package row's info button opens its details.
#include "ui/selection/SelectableOptionsViewController.h"

#include <memory>
#include <optional>
#include <vector>

namespace tessaly {

class CydiaFile;
class PackageSection;

class CydiaSelectableOptionsViewController : public SelectableOptionsViewController {
public:
    using Sections = std::vector<std::shared_ptr<PackageSection>>;

    CydiaSelectableOptionsViewController();

    const Sections& sections() const { return sections_; }
    const std::optional<Sections>& filteredSections() const { return filteredSections_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    int numberOfSectionsInTableView(gui::TableView& table) override;
    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    std::optional<std::string> titleForHeaderInSection(gui::TableView& table, int section) override;

    void showOptions() override;
    void clickedButtonAtIndex(gui::ActionSheet& sheet, int index) override;
    void processSelectOperation(bool select) override;
    void invertSelection() override;
    void updateSelectedCountStatus() override;
    void textDidChange(gui::SearchBar& bar, const std::string& text) override;
    void searchBarCancelButtonClicked(gui::SearchBar& bar) override;
    std::optional<ItemFilter> predicateForSearchText(const std::string& text) override;
    void changeTableContent() override;

    void saveAsDefault();
    void selectFWCompatible();
    void handleShowPackageInfos(const fnd::Notification& notification);
    // A package that a long press removed from the device: it leaves the list on show and the selection.
    void packageRemoved(const std::shared_ptr<CydiaFile>& package);

private:
    void loadContent(int segment);
    const Sections& shownSections() const { return filteredSections_ ? *filteredSections_ : sections_; }
    std::shared_ptr<CydiaFile> packageAt(gui::IndexPath path) const;
    void clearSectionFilters();
    void forEachPackage(const std::function<void(CydiaFile&)>& body);

    Sections sections_;
    std::optional<Sections> filteredSections_;
};

} // namespace tessaly
