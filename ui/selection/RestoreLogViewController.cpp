#include "ui/selection/RestoreLogViewController.h"

#include "ui/selection/HistoryScreenLayout.h"

#include "core/Supervisor.h"
#include "model/BackupSession.h"
#include "model/CydiaFile.h"
#include "model/CydiaFileManager.h"

#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "gui/AlertView.h"
#include "gui/Font.h"
#include "gui/TextMetrics.h"
#include "gui/Image.h"
#include "gui/Target.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

namespace tessaly {

namespace layout = history_layout;

namespace {

constexpr double kTitleMargin = 8;
// Above and below a reason of several lines.
constexpr double kReasonMargin = 6;

// Packages have rows of their own, with their install log.
bool isPackageProblem(const RestoreProblem& problem, const std::vector<std::shared_ptr<CydiaFile>>& packages) {
    return std::any_of(packages.begin(), packages.end(),
                       [&](const auto& package) { return package && package->name() == problem.item; });
}

// Whether the report notes `item` as not restored, by a problem or a cancel (the repositories are noted as one item).
bool isFailed(const RestoreItem& item, const RestoreOperationReport& report) {
    const auto noted = [&report](const std::string& name) {
        return report.hasProblemWith(name) || std::find(report.canceledItems.begin(), report.canceledItems.end(),
                                                        name) != report.canceledItems.end();
    };
    return noted(item.name) ||
           (item.kind == RestoreItemKind::Repository && noted(fnd::localizedString(kRepositoriesRestoreItemKey)));
}

} // namespace

std::string RestoreLogViewController::readableLog(const std::string& log) {
    // A terminal shows only the last state of a line that dpkg and apt redraw after a carriage return.
    std::string readable;
    size_t start = 0;
    while (start <= log.size()) {
        size_t end = log.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = log.size();
        std::string_view line(log.data() + start, end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const size_t redrawn = line.rfind('\r'); redrawn != std::string_view::npos) line.remove_prefix(redrawn + 1);
        readable += line;
        if (last) break;
        readable += '\n';
        start = end + 1;
    }
    return readable;
}

RestoreLogViewController::RestoreLogViewController(std::shared_ptr<const RestoreOperationReport> report)
    : packageList_(CydiaFileManager::sharedCydiaFileManager()->selectedRestorePackages()) {
    if (!report) return;
    repositoriesAlreadyOnPhone_ = report->repositoriesAlreadyOnPhone;
    std::vector<RestoreProblem> problems = report->problems;
    // What a cancel left undone is not restored; what came back before it is, and shows so.
    for (const std::string& item : report->canceledItems) problems.push_back({item, RestoreReason::Canceled});
    for (const RestoreProblem& problem : problems) {
        if (isPackageProblem(problem, packageList_)) {
            failedPackages_.push_back(problem.item);
        } else {
            problemList_.push_back(problem);
        }
    }
    // The restored session is still the current one: the log opens from the restore's end alert.
    if (const auto session = CydiaFileManager::sharedCydiaFileManager()->currentBackupSession()) {
        for (RestoreItem& item : restoreChoices(*session, Supervisor::sharedSupervisor().isCloudStorage())) {
            if (!isFailed(item, *report)) restoredList_.push_back(std::move(item));
        }
    }
}

std::string RestoreLogViewController::kindText(RestoreItemKind kind) {
    switch (kind) {
    case RestoreItemKind::Repository:
        return fnd::localizedString("RESTORE_LOG_KIND_REPOSITORY");
    case RestoreItemKind::Data:
        return fnd::localizedString("RESTORE_LOG_KIND_DATA");
    case RestoreItemKind::Application:
        return fnd::localizedString("RESTORE_LOG_KIND_APPLICATION");
    case RestoreItemKind::Folder:
        return fnd::localizedString("RESTORE_LOG_KIND_FOLDER");
    case RestoreItemKind::Album:
        return fnd::localizedString("RESTORE_LOG_KIND_ALBUM");
    }
    return {};
}

std::string RestoreLogViewController::restoredItemText(const RestoreItem& item) const {
    const bool onPhone = item.kind == RestoreItemKind::Repository &&
                         std::find(repositoriesAlreadyOnPhone_.begin(), repositoriesAlreadyOnPhone_.end(), item.name) !=
                             repositoriesAlreadyOnPhone_.end();
    if (onPhone) return fnd::localizedFormat("RESTORE_LOG_ALREADY_ON_PHONE", kindText(item.kind));
    return kindText(item.kind);
}

std::vector<RestoreLogViewController::Section> RestoreLogViewController::sections() const {
    std::vector<Section> shown;
    if (!problemList_.empty()) shown.push_back(Section::Problems);
    if (!restoredList_.empty()) shown.push_back(Section::Restored);
    shown.push_back(Section::Packages);
    return shown;
}

RestoreLogViewController::Section RestoreLogViewController::sectionAt(int section) const {
    const auto shown = sections();
    if (section < 0 || section >= static_cast<int>(shown.size())) return Section::Packages;
    return shown[static_cast<size_t>(section)];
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
    // Presented without a navigation bar: the screen names itself above its table.
    const double top = layout::statusBarHeight();
    const double titleHeight = gui::TextMetrics::shared().lineHeight(gui::Font::preferredFont(gui::TextStyle::Headline));
    titleLabel_ = std::make_shared<gui::Label>(gui::Rect{0, top, width, titleHeight + 2 * kTitleMargin});
    titleLabel_->setFont(gui::Font::preferredFont(gui::TextStyle::Headline));
    titleLabel_->setTextColor(gui::Color::blackColor());
    titleLabel_->setTextAlignment(gui::TextAlignment::Center);
    titleLabel_->setText(fnd::localizedString("RESTORE_LOG"));
    root->addSubview(titleLabel_);
    const double tableTop = titleLabel_->frame().maxY();
    tableView_ = std::make_shared<gui::TableView>(
        gui::Rect{0, tableTop, width, closeButton_->frame().y - 5 - tableTop});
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

const char* RestoreLogViewController::outcomeImageName(const CydiaFile& package, bool reportedFailed) {
    if (reportedFailed) return kFailedImage;
    if (package.isSuccessfullyInstalled()) return kInstalledImage;
    // Already the newest version is the outcome the restore wanted: a warning there reads as a fault that is none.
    if (package.isAlreadyInstalled()) return kInstalledImage;
    return kFailedImage;
}

int RestoreLogViewController::numberOfSectionsInTableView(gui::TableView& table) {
    (void)table;
    return static_cast<int>(sections().size());
}

int RestoreLogViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table;
    switch (sectionAt(section)) {
    case Section::Problems:
        return static_cast<int>(problemList_.size());
    case Section::Restored:
        return static_cast<int>(restoredList_.size());
    case Section::Packages:
        break;
    }
    return static_cast<int>(packageList_.size());
}

std::optional<std::string> RestoreLogViewController::titleForHeaderInSection(gui::TableView& table, int section) {
    (void)table;
    // The packages alone need no heading.
    if (sections().size() == 1) return std::nullopt;
    switch (sectionAt(section)) {
    case Section::Problems:
        return fnd::localizedString("RESTORE_LOG_NOT_RESTORED");
    case Section::Restored:
        return fnd::localizedString("RESTORE_LOG_RESTORED");
    case Section::Packages:
        break;
    }
    if (packageList_.empty()) return std::nullopt;
    return fnd::localizedString("RESTORE_LOG_PACKAGES");
}

std::shared_ptr<gui::TableViewCell> RestoreLogViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                   gui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Subtitle, kCellIdentifier);
    const auto mark = [&cell](const char* image) {
        cell->imageView()->setImage(gui::Image::named(image));
        // Named as well, so that the outcome shows where the image is missing.
        cell->imageView()->setAccessibilityIdentifier(std::string(image));
    };
    const auto row = static_cast<size_t>(path.row);
    switch (sectionAt(path.section)) {
    case Section::Problems: {
        const RestoreProblem& problem = problemList_.at(row);
        cell->textLabel()->setText(problem.item);
        // The reason reads on from the item's name in the alerts; alone on its line it starts as a sentence.
        std::string reason = problem.reasonText();
        if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
        cell->detailTextLabel()->setText(reason);
        // A reason is a sentence: it is read whole, on the lines it needs (see heightForRowAtIndexPath).
        cell->detailTextLabel()->setNumberOfLines(0);
        mark(kFailedImage);
        return cell;
    }
    case Section::Restored: {
        const RestoreItem& item = restoredList_.at(row);
        cell->detailTextLabel()->setNumberOfLines(1);
        cell->textLabel()->setText(item.name);
        cell->detailTextLabel()->setText(restoredItemText(item));
        // A repository the phone listed already is in place as a restored one is: the line says which it was.
        mark(kInstalledImage);
        return cell;
    }
    case Section::Packages:
        break;
    }
    const auto& package = *packageList_.at(row);
    cell->detailTextLabel()->setNumberOfLines(1);
    cell->textLabel()->setText(package.name());
    const bool failed =
        std::find(failedPackages_.begin(), failedPackages_.end(), package.name()) != failedPackages_.end();
    // The mark is the same for both outcomes that leave the package in place: the line says which it was.
    const bool alreadyThere = !failed && !package.isSuccessfullyInstalled() && package.isAlreadyInstalled();
    cell->detailTextLabel()->setText(fnd::localizedString(alreadyThere ? "RESTORE_LOG_ALREADY_NEWEST"
                                                                       : "TAP_TO_VIEW_DETAILS"));
    mark(outcomeImageName(package, failed));
    return cell;
}

std::optional<double> RestoreLogViewController::heightForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    if (sectionAt(path.section) != Section::Problems || path.row < 0 ||
        static_cast<size_t>(path.row) >= problemList_.size()) {
        return std::nullopt;
    }
    // A cell as the row's is drawn: its title line, then as many lines as the reason needs beside the mark.
    const RestoreProblem& problem = problemList_[static_cast<size_t>(path.row)];
    auto cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Subtitle, kCellIdentifier);
    cell->textLabel()->setText(problem.item);
    cell->detailTextLabel()->setText(problem.reasonText());
    cell->detailTextLabel()->setNumberOfLines(0);
    cell->imageView()->setImage(gui::Image::named(kFailedImage));
    cell->setFrame({0, 0, table.bounds().width, gui::TableViewCell::defaultHeight});
    cell->layoutSubviews();
    const auto& metrics = gui::TextMetrics::shared();
    const auto detail = cell->detailTextLabel();
    const double lines =
        metrics.measure(gui::AttributedString(detail->text()), detail->font(),
                        detail->frame().width * gui::TextMetrics::kDisplayedWidthShare, 0)
            .height;
    const double needed = metrics.lineHeight(cell->textLabel()->font()) + lines + 2 * kReasonMargin;
    return std::max(gui::TableViewCell::defaultHeight, std::ceil(needed));
}

void RestoreLogViewController::didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    if (path.row < 0) return;
    const auto row = static_cast<size_t>(path.row);
    std::string message;
    switch (sectionAt(path.section)) {
    case Section::Problems:
        if (row >= problemList_.size()) return;
        message = problemList_[row].line();
        break;
    case Section::Restored:
        // The row says all there is.
        return;
    case Section::Packages:
        if (row >= packageList_.size()) return;
        message = readableLog(packageList_[row]->installLog());
        break;
    }
    gui::AlertView::create(fnd::localizedString("RESTORE_LOG"), message, {}, std::nullopt,
                           {fnd::localizedString("OK_BUTTON")})
        ->show();
}

} // namespace tessaly
