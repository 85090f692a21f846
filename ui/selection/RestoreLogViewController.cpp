#include "ui/selection/RestoreLogViewController.h"

#include "ui/selection/HistoryScreenLayout.h"

#include "model/CydiaFile.h"
#include "model/CydiaFileManager.h"

#include "fnd/Localization.h"
#include "gui/AlertView.h"
#include "gui/Image.h"
#include "gui/Target.h"

namespace tessaly {

namespace layout = history_layout;

RestoreLogViewController::RestoreLogViewController()
    : packageList_(CydiaFileManager::sharedCydiaFileManager()->selectedRestorePackages()) {}

void RestoreLogViewController::loadView() {
    // The layout of the log: the table over the screen and the close button below it.
    const double width = layout::screenWidth();
    const double height = layout::screenHeight() + layout::statusBarHeight();
    auto root = std::make_shared<gui::View>(gui::Rect{0, 0, width, height});
    root->setBackgroundColor(layout::defaultBackgroundColor());
    closeButton_ = gui::Button::create(gui::ButtonType::System,
                                       {(width - layout::kButtonWidth) / 2, height - layout::kButtonHeight - 5,
                                        layout::kButtonWidth, layout::kButtonHeight});
    closeButton_->setTitle(fnd::localizedString("CLOSE_BUTTON"));
    tableView_ = std::make_shared<gui::TableView>(
        gui::Rect{0, layout::statusBarHeight(), width, closeButton_->frame().y - 5 - layout::statusBarHeight()});
    tableView_->setRowHeight(gui::TableViewCell::defaultHeight);
    root->addSubview(tableView_);
    root->addSubview(closeButton_);
    setView(root);
}

void RestoreLogViewController::viewDidLoad() {
    setTitle(fnd::localizedString("RESTORE_LOG"));
    closeButton_->addTarget(this, &RestoreLogViewController::dismiss, gui::ControlEventTouchUpInside);
    tableView_->setDataSource(std::static_pointer_cast<gui::TableViewDataSource>(gui::sharedFrom(this)));
    tableView_->setDelegate(std::static_pointer_cast<gui::TableViewDelegate>(gui::sharedFrom(this)));
}

void RestoreLogViewController::dismiss() { dismissViewController(true); }

const char* RestoreLogViewController::outcomeImageName(const CydiaFile& package) {
    if (package.isSuccessfullyInstalled()) return kInstalledImage;
    if (package.isAlreadyInstalled()) return kAlreadyInstalledImage;
    return kFailedImage;
}

int RestoreLogViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return static_cast<int>(packageList_.size());
}

std::shared_ptr<gui::TableViewCell> RestoreLogViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                   gui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Subtitle, kCellIdentifier);
    const auto& package = *packageList_.at(static_cast<size_t>(path.row));
    cell->textLabel()->setText(package.name());
    cell->detailTextLabel()->setText(fnd::localizedString("TAP_TO_VIEW_DETAILS"));
    cell->imageView()->setImage(gui::Image::named(outcomeImageName(package)));
    // Named as well, so that the outcome shows where the image is missing.
    cell->imageView()->setAccessibilityIdentifier(std::string(outcomeImageName(package)));
    return cell;
}

void RestoreLogViewController::didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    if (path.row < 0 || static_cast<size_t>(path.row) >= packageList_.size()) return;
    gui::AlertView::create(fnd::localizedString("RESTORE_LOG"), packageList_[static_cast<size_t>(path.row)]->installLog(),
                           {}, std::nullopt, {fnd::localizedString("OK_BUTTON")})
        ->show();
}

} // namespace tessaly
