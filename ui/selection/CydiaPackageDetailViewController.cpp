/*
 * Shows one package as a form and, on a second screen, what it depends on. The form is laid out
 * once on loading, from top to bottom, with a running y that each row moves on by its own height.
 * The switch writes straight into the shared package object, so there is no save step. The package
 * name field has to be built early, because the maintainer row and the description take their font
 * from it.
 */
#include "ui/selection/CydiaPackageDetailViewController.h"

#include <algorithm>

#include "ui/selection/SelectionLayout.h"
#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "gui/Device.h"
#include "gui/NavigationController.h"
#include "gui/TextMetrics.h"
#include "model/CydiaFile.h"
#include "model/CydiaFileManager.h"

namespace tessaly {

using namespace selection;

namespace {

// Both page names end in a hyphen because modeWord() is appended, so the two modes are counted as
// separate pages.
constexpr char kDetailPage[] = "Package Details-";
constexpr char kDependenciesPage[] = "PackageDependencies-";
constexpr char kDependencyCellIdentifier[] = "Cell";
constexpr double kMargin = 10;
constexpr double kCaptionWidth = 100;
constexpr double kFieldHeight = 30;
constexpr double kDescriptionHeight = 140;
constexpr int kWrappedLines = 2;
constexpr double kSmallestWrappedScale = 0.6;

} // namespace

void CydiaPackageDetailViewController::loadView() {
    gui::ViewController::loadView();
    view()->setBackgroundColor(defaultBackgroundColor());
}

// Adds the caption on the left and returns the rectangle that remains for the value beside it. In
// a view 320 wide the value starts at x = 110 and is 320 - 20 - 100 = 200 wide.
gui::Rect CydiaPackageDetailViewController::addCaption(const char* captionKey, double y, double height) {
    auto caption = std::make_shared<gui::Label>(gui::Rect(kMargin, y, kCaptionWidth, height));
    caption->setText(localized(captionKey));
    caption->setAdjustsFontSizeToFitWidth(true);
    view()->addSubview(caption);
    return {kMargin + kCaptionWidth, y, view()->bounds().width - 2 * kMargin - kCaptionWidth, height};
}

// Moves y on to the start of the next row, so the order of the calls is the order on screen. The
// field is disabled because it serves for display alone.
std::shared_ptr<gui::TextField> CydiaPackageDetailViewController::addRow(const char* captionKey,
                                                                         const std::string& value, double& y) {
    auto field = std::make_shared<gui::TextField>(addCaption(captionKey, y, kFieldHeight));
    field->setText(value);
    field->setEnabled(false);
    field->setAdjustsFontSizeToFitWidth(true);
    view()->addSubview(field);
    y += kFieldHeight + kGap;
    return field;
}

// Needs packageNameField_ to be set, since it measures and draws with that field's font.
void CydiaPackageDetailViewController::addWrappedRow(const char* captionKey, const std::string& value, double& y) {
    // A name with its mail address rarely fits one line beside its caption: it takes two lines, in the fields'
    // font, shrunk only when two lines do not hold it.
    const gui::Font font = packageNameField_->font();
    const auto& metrics = gui::TextMetrics::shared();
    // The same width that addCaption() returns, worked out beforehand because the row's height,
    // which addCaption() needs, depends on it. The two formulas must change together.
    const double valueWidth = view()->bounds().width - 2 * kMargin - kCaptionWidth;
    // With 200 points to fill, a value 180 wide stays on one line and one 260 wide gets two.
    const int lines = metrics.widthOfLine(value, font) > valueWidth ? kWrappedLines : 1;
    // At a line height of 20, two lines make the row 40 high, while a single line keeps the usual
    // 30 so that it matches its neighbours.
    const double height = std::max(kFieldHeight, lines * metrics.lineHeight(font));
    auto label = std::make_shared<gui::Label>(addCaption(captionKey, y, height));
    label->setFont(font);
    label->setText(value);
    label->setNumberOfLines(lines);
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(kSmallestWrappedScale);
    view()->addSubview(label);
    // Advances by the real height, not by kFieldHeight, so a two-line value pushes the following
    // rows down.
    y += height + kGap;
}

void CydiaPackageDetailViewController::viewDidLoad() {
    Supervisor::sharedSupervisor().trackPageview(kDetailPage + modeWord());
    setTitle(localized(kPackageDetailTitle));
    view()->setBackgroundColor(defaultBackgroundColor());
    // Without a package the page keeps its title and background, and the controls are not created;
    // switchBackupState() therefore checks the switch as well.
    if (!cydiaFile_) return;
    CydiaFile& package = *cydiaFile_;
    // Starts below the bars at the top, which would otherwise cover the first row.
    double y = topLayoutGuideLength() + kMargin;
    addRow(kNameText, package.name(), y);
    // Kept as a member, unlike the other rows, for its font.
    packageNameField_ = addRow(kPackageText, package.packageName(), y);
    // A package of a session that is not installed here has no description to read.
    if (!package.note()) package.loadDescription(CydiaFileManager::packageQueryShell());
    addRow(kSectionText, package.sectionName(), y);
    addRow(kVersionText, package.version(), y);
    addWrappedRow(kMaintainerText, package.maintainerName(), y);

    const double width = view()->bounds().width;
    auto descriptionCaption = std::make_shared<gui::Label>(gui::Rect(kMargin, y, width - 2 * kMargin, kFieldHeight));
    descriptionCaption->setText(localized(kDescriptionText));
    view()->addSubview(descriptionCaption);
    // No gap is added here, so the description sits directly under its caption.
    y += kFieldHeight;
    descriptionTextView_ = std::make_shared<gui::TextView>(gui::Rect(kMargin, y, width - 2 * kMargin, kDescriptionHeight));
    descriptionTextView_->setEditable(false);
    descriptionTextView_->setFont(packageNameField_->font());
    // A package whose note is still missing after the attempt to load it shows an empty box.
    descriptionTextView_->setText(package.note().value_or(""));
    view()->addSubview(descriptionTextView_);
    y += kDescriptionHeight + kGap;

    auto modeLabel = std::make_shared<gui::Label>(gui::Rect(kMargin, y, kCaptionWidth, kFieldHeight));
    modeLabel->setText(localized(fBackupMode ? kBackupText : kRestoreText));
    view()->addSubview(modeLabel);
    selectedSwitch_ = std::make_shared<gui::Switch>(gui::Rect(kMargin + kCaptionWidth, y, 51, 31));
    // The state is set before the handler is attached, so filling in the switch cannot write back
    // to the package.
    selectedSwitch_->setOn(fBackupMode ? package.isBackupSelected() : package.isRestoreSelected());
    selectedSwitch_->addTarget(this, &CydiaPackageDetailViewController::switchBackupState, gui::ControlEventValueChanged);
    view()->addSubview(selectedSwitch_);
    y += kFieldHeight + 2 * kGap;

    dependenciesButton_ = gui::Button::create(gui::ButtonType::System, {kMargin, y, width - 2 * kMargin, kFieldHeight});
    dependenciesButton_->setTitle(localized(kDependenciesButton));
    // A missing list and an empty one are treated alike: the button stays visible but cannot be
    // tapped.
    dependenciesButton_->setEnabled(package.dependsList() && !package.dependsList()->empty());
    dependenciesButton_->addTarget(this, &CydiaPackageDetailViewController::showDependencies,
                                   gui::ControlEventTouchUpInside);
    view()->addSubview(dependenciesButton_);
}

// Changes the flag of the current mode and leaves the other one alone, as the cells of the list
// do.
void CydiaPackageDetailViewController::switchBackupState() {
    if (!cydiaFile_ || !selectedSwitch_) return;
    if (fBackupMode) cydiaFile_->setBackupSelected(selectedSwitch_->isOn());
    else cydiaFile_->setRestoreSelected(selectedSwitch_->isOn());
}

// Pushing needs a navigation controller; when the page is shown outside one, the tap does nothing.
void CydiaPackageDetailViewController::showDependencies() {
    if (auto navigation = navigationController()) {
        navigation->pushViewController(
            std::make_shared<PackageDependenciesViewController>(gui::TableViewStyle::Plain, cydiaFile_), true);
    }
}

// Just stores the style, since the table is not created until loadView().
PackageDependenciesViewController::PackageDependenciesViewController(gui::TableViewStyle style,
                                                                     std::shared_ptr<CydiaFile> package)
    : style_(style), cydiaFile_(std::move(package)) {}

// The table itself becomes the screen's view, so no container has to be kept in step with its
// size.
void PackageDependenciesViewController::loadView() {
    table_ = std::make_shared<gui::TableView>(gui::Screen::bounds(), style_);
    table_->setAllowsSelection(false);
    setView(table_);
}

void PackageDependenciesViewController::viewDidLoad() {
    view()->setBackgroundColor(defaultBackgroundColor());
    setTitle(localized(kDependenciesTitle));
    // Emptied first, because the firmware entry is appended and a second load would otherwise list
    // it twice.
    dependencies_.clear();
    if (cydiaFile_) {
        if (const auto& depends = cydiaFile_->dependsList()) dependencies_ = *depends;
        // The firmware requirement is shown as one more dependency at the end: two packages and a
        // firmware entry give three rows, the firmware at index 2.
        if (const auto& firmware = cydiaFile_->firmwareSpecs()) dependencies_.push_back(*firmware);
    }
    // The list is complete before the table gets its source. shared_from_this() needs an object
    // already owned by a shared pointer, so this could not be done in the constructor.
    table_->setDataSource(std::dynamic_pointer_cast<gui::TableViewDataSource>(shared_from_this()));
    table_->reloadData();
}

void PackageDependenciesViewController::viewWillAppear(bool animated) {
    gui::ViewController::viewWillAppear(animated);
    // The first rows would lie under the navigation bar: the list starts below it until it is scrolled.
    insetByLayoutGuides(*table_);
}

// Counted at each appearance, whereas the detail page is counted on loading and so not again when
// the user comes back from here.
void PackageDependenciesViewController::viewDidAppear(bool animated) {
    gui::ViewController::viewDidAppear(animated);
    Supervisor::sharedSupervisor().trackPageview(kDependenciesPage + modeWord());
}

// The section is ignored, so the answer suits a table with a single section.
int PackageDependenciesViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return static_cast<int>(dependencies_.size());
}

std::shared_ptr<gui::TableViewCell> PackageDependenciesViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                             gui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kDependencyCellIdentifier);
    if (!cell) cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Default, kDependencyCellIdentifier);
    cell->setUserInteractionEnabled(false);
    // The sign is tested before the cast, because a negative row would turn into a huge unsigned
    // index. A row outside the list still gets a cell, just without new text.
    if (path.row >= 0 && static_cast<size_t>(path.row) < dependencies_.size()) {
        cell->textLabel()->setText(dependencies_[static_cast<size_t>(path.row)]);
    }
    return cell;
}

} // namespace tessaly
