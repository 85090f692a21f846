#include "ui/selection/RestoreLogViewController.h"

#include "ui/selection/HistoryScreenLayout.h"

#include "model/CydiaFile.h"
#include "model/CydiaFileManager.h"

#include "fnd/Localization.h"
#include "gui/AlertView.h"
#include "gui/Image.h"
#include "gui/Target.h"

#include <algorithm>
#include <cctype>

namespace tessaly {

namespace layout = history_layout;

namespace {

// Packages have rows of their own, with their install log.
bool isPackageProblem(const RestoreProblem& problem, const std::vector<std::shared_ptr<CydiaFile>>& packages) {
    return std::any_of(packages.begin(), packages.end(),
                       [&](const auto& package) { return package && package->name() == problem.item; });
}

} // namespace

RestoreLogViewController::RestoreLogViewController()
    : packageList_(CydiaFileManager::sharedCydiaFileManager()->selectedRestorePackages()) {
    if (const auto report = RestoreOperationReport::last()) {
        for (const RestoreProblem& problem : report->problems) {
            if (!isPackageProblem(problem, packageList_)) problemList_.push_back(problem);
        }
    }
}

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

int RestoreLogViewController::numberOfSectionsInTableView(gui::TableView& table) {
    (void)table;
    return problemList_.empty() ? 1 : 2;
}

int RestoreLogViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table;
    return static_cast<int>(isProblemSection(section) ? problemList_.size() : packageList_.size());
}

std::optional<std::string> RestoreLogViewController::titleForHeaderInSection(gui::TableView& table, int section) {
    (void)table;
    if (problemList_.empty()) return std::nullopt;
    if (isProblemSection(section)) return fnd::localizedString("RESTORE_LOG_NOT_RESTORED");
    if (packageList_.empty()) return std::nullopt;
    return fnd::localizedString("RESTORE_LOG_PACKAGES");
}

std::shared_ptr<gui::TableViewCell> RestoreLogViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                   gui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Subtitle, kCellIdentifier);
    if (isProblemSection(path.section)) {
        const RestoreProblem& problem = problemList_.at(static_cast<size_t>(path.row));
        cell->textLabel()->setText(problem.item);
        // The reason reads on from the item's name in the alerts; alone on its line it starts as a sentence.
        std::string reason = problem.reasonText();
        if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
        cell->detailTextLabel()->setText(reason);
        cell->imageView()->setImage(gui::Image::named(kFailedImage));
        cell->imageView()->setAccessibilityIdentifier(std::string(kFailedImage));
        return cell;
    }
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
    if (path.row < 0) return;
    const auto row = static_cast<size_t>(path.row);
    std::string message;
    if (isProblemSection(path.section)) {
        if (row >= problemList_.size()) return;
        message = problemList_[row].line();
    } else {
        if (row >= packageList_.size()) return;
        message = packageList_[row]->installLog();
    }
    gui::AlertView::create(fnd::localizedString("RESTORE_LOG"), message, {}, std::nullopt,
                           {fnd::localizedString("OK_BUTTON")})
        ->show();
}

} // namespace tessaly
