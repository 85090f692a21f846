#pragma once
// The rows of the packages and repositories tab: CydiaPackageCell (a package with its info button; a long press
// removes it now in backup mode or installs it now in restore mode) and CydiaSourceCell (a repository).
#include "ui/selection/SelectableOptionsTableViewCell.h"

#include "gui/ActionSheet.h"
#include "gui/GestureRecognizer.h"

#include <memory>

namespace tessaly {

class CydiaFile;
class RepositorySource;

class CydiaPackageCell : public SelectableOptionsTableViewCell, public gui::ActionSheetDelegate {
public:
    CydiaPackageCell();

    const std::shared_ptr<CydiaFile>& package() const { return package_; }
    const std::shared_ptr<gui::Button>& infoButton() const { return infoButton_; }
    void setupUIWith(const std::shared_ptr<CydiaFile>& package);
    void switchState() override;
    void showPackageInfos();
    void handleLongPress(gui::GestureRecognizer& gesture);
    void clickedButtonAtIndex(gui::ActionSheet& sheet, int index) override;

    void bindActions() override;

private:
    std::shared_ptr<CydiaFile> package_;
    std::shared_ptr<gui::Button> infoButton_;
    std::shared_ptr<gui::View> accessory_;
    std::shared_ptr<gui::LongPressGestureRecognizer> longPress_;
    bool sheetShown_ = false;
};

class CydiaSourceCell : public SelectableOptionsTableViewCell {
public:
    CydiaSourceCell();
    const std::shared_ptr<RepositorySource>& cydiaSource() const { return source_; }
    void setupUIWith(const std::shared_ptr<RepositorySource>& source);
    void switchState() override;

private:
    std::shared_ptr<RepositorySource> source_;
};

} // namespace tessaly
