/*
 * Runs a table screen on which the user ticks items, whose chosen state lives in the shared item
 * objects rather than in the rows. A tap flips one item, while the options sheet leads through
 * clickedButtonAtIndex to operations on the whole list, which store the new total, update the
 * notice and reload the table. The total and the notice bar serve lists of applications; other
 * lists get the ticks alone. The view must be loaded before the table exists, and the options
 * button and notice are rebuilt on each appearance.
 */
#include "ui/selection/SelectableItemViewController.h"

#include "ui/selection/SelectableOptionsTableViewCell.h"
#include "ui/selection/SelectionLayout.h"
#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/text/Format.h"
#include "gui/Application.h"
#include "gui/Device.h"
#include "gui/NavigationItem.h"
#include "gui/TabBar.h"
#include "gui/TabBarController.h"
#include "model/Application.h"
#include "model/CydiaFileManager.h"
#include "model/SHSHBlob.h"
#include "model/WebClip.h"

namespace tessaly {

using namespace selection;

namespace {

// Used both to dequeue and to create a cell; the two must match or rows are not recycled.
constexpr char kItemCellIdentifier[] = "Cell-Type";

} // namespace

SelectableItemView::SelectableItemView(const gui::Rect& frame, gui::TableViewStyle style) : gui::View(frame) {
    // The table's frame is in this view's own coordinates, so it starts at 0,0 and not at the
    // origin of `frame`, which already positions the view itself.
    tableView_ = std::make_shared<gui::TableView>(gui::Rect(0, 0, frame.width, frame.height), style);
    tableView_->setAutoresizingMask(gui::FlexibleWidth | gui::FlexibleHeight);
    addSubview(tableView_);
}

SelectableItemViewController::~SelectableItemViewController() {
    // The token is set on the first appearance with items, so a screen that was never shown, or
    // was empty, has nothing to remove.
    if (textSizeToken_) fnd::NotificationCenter::shared().removeObserver(textSizeToken_);
}

// Null until the view is loaded, or if the root is not a SelectableItemView, which is why callers
// that may run early test the result.
std::shared_ptr<gui::TableView> SelectableItemViewController::tableView() const {
    auto root = std::dynamic_pointer_cast<SelectableItemView>(viewIfLoaded());
    return root ? root->tableView() : nullptr;
}

void SelectableItemViewController::loadView() {
    const gui::Rect screen = gui::Screen::bounds();
    auto root = std::make_shared<SelectableItemView>(
        gui::Rect(0, kStatusBarHeight, screen.width, screen.height - kStatusBarHeight + kStatusBarHeight),
        gui::TableViewStyle::Plain);
    setView(root);
}

// The table is used here without a test, so a subclass with its own loadView must still install a
// SelectableItemView as root. The controller must already be owned by a shared_ptr, because
// shared_from_this needs an owner.
void SelectableItemViewController::viewDidLoad() {
    Supervisor::sharedSupervisor().trackPageview(title());
    view()->setBackgroundColor(defaultBackgroundColor());
    auto table = tableView();
    table->setDataSource(std::dynamic_pointer_cast<gui::TableViewDataSource>(shared_from_this()));
    table->setDelegate(std::dynamic_pointer_cast<gui::TableViewDelegate>(shared_from_this()));
    if (auto tabs = tabBarController()) tabs->tabBar()->setHidden(true);
    Supervisor::sharedSupervisor().refreshFreeSpace();
    readStorageSpaceForChoosing();
}

// Judges the list by its last item, so it relies on lists not mixing applications with other
// kinds. An empty list or a null last item gives false.
bool SelectableItemViewController::listsApplications() const {
    return !items_.empty() && std::dynamic_pointer_cast<Application>(items_.back()) != nullptr;
}

void SelectableItemViewController::viewWillAppear(bool animated) {
    gui::ViewController::viewWillAppear(animated);
    // The first rows would lie under the navigation bar: the list starts below it until it is scrolled.
    if (auto table = tableView()) insetByLayoutGuides(*table);
}

void SelectableItemViewController::viewDidAppear(bool animated) {
    gui::ViewController::viewDidAppear(animated);
    // An empty list offers nothing to choose: a button left from an earlier appearance is removed,
    // and neither the notice nor the text size observer is set up.
    if (items_.empty()) {
        navigationItem()->setRightBarButtonItem(nullptr);
        return;
    }
    optionsButton_ = gui::BarButtonItem::withSystemItem(gui::BarButtonSystemItem::Action);
    optionsButton_->setTarget(this, &SelectableItemViewController::showOptions);
    navigationItem()->setRightBarButtonItem(nullptr);
    navigationItem()->setRightBarButtonItem(optionsButton_);
    if (listsApplications()) {
        noticeBar_ = gui::NoticeBar::create(
            view(), scaledTotalNotice(totalMegaBytes_),
            false, gui::NoticeBarPosition::Top);
        noticeBar_->showAndDismissAfter();
        weighChoice();
    }
    // This method runs on each appearance, so the token guards against registering a second
    // observer. The block holds the controller weakly; a strong reference would keep it alive and
    // its destructor, which removes the observer, would not run.
    if (!textSizeToken_) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        textSizeToken_ = fnd::NotificationCenter::shared().addObserverOnMainQueue(
            gui::Application::contentSizeCategoryDidChangeNotification, [weak](const fnd::Notification&) {
                if (auto self = std::dynamic_pointer_cast<SelectableItemViewController>(weak.lock())) {
                    if (auto table = self->tableView()) table->reloadData();
                }
            });
    }
}

// Dropping the bar makes showNoticeWithMessage do nothing until viewDidAppear creates a new one.
void SelectableItemViewController::viewWillDisappear(bool animated) {
    if (listsApplications() && noticeBar_) {
        noticeBar_->detach();
        noticeBar_.reset();
    }
    gui::ViewController::viewWillDisappear(animated);
}

int SelectableItemViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return static_cast<int>(items_.size());
}

std::shared_ptr<gui::TableViewCell> SelectableItemViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                        gui::IndexPath path) {
    auto cell = std::dynamic_pointer_cast<SelectableOptionsTableViewCell>(
        table.dequeueReusableCellWithIdentifier(kItemCellIdentifier));
    if (!cell) {
        cell = SelectableOptionsTableViewCell::create<SelectableOptionsTableViewCell>(gui::TableViewCellStyle::Subtitle,
                                                                                      kItemCellIdentifier);
        if (auto detail = cell->detailTextLabel()) detail->setTextColor(gui::Color::darkGrayColor());
    }
    // A row outside the list or a null item gets the cell without further filling, instead of a
    // bad access.
    if (path.row < 0 || static_cast<size_t>(path.row) >= items_.size() || !items_[static_cast<size_t>(path.row)]) {
        return cell;
    }
    SelectableItem& item = *items_[static_cast<size_t>(path.row)];
    cell->textLabel()->setText(item.displayName().value_or(item.name()));
    std::string detail;
    if (item.size() > 0) detail = fnd::format(kItemSizeFormat, megabytesText(item.size()));
    // For a blob the device type replaces the size text. The label is set even when the text is
    // empty, so a recycled cell does not keep the previous row's detail.
    if (auto blob = dynamic_cast<SHSHBlob*>(&item)) detail = blob->deviceType();
    if (auto clip = dynamic_cast<WebClip*>(&item)) {
        const std::string icon = clip->displayIcon();
        if (!icon.empty()) cell->imageView()->setImage(gui::Image::fromFile(icon));
    }
    if (auto label = cell->detailTextLabel()) label->setText(detail);
    cell->setStateButton(item.isSelected());
    return cell;
}

void SelectableItemViewController::didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    if (path.row >= 0 && static_cast<size_t>(path.row) < items_.size() && items_[static_cast<size_t>(path.row)]) {
        SelectableItem& item = *items_[static_cast<size_t>(path.row)];
        item.setSelected(!item.isSelected());
        // The item is flipped first and stays flipped even if the table has no cell for the row;
        // cellForRowAtIndexPath then draws the state from the item.
        if (auto cell = std::dynamic_pointer_cast<SelectableOptionsTableViewCell>(table.cellForRowAtIndexPath(path))) {
            cell->setStateButton(item.isSelected());
        }
    }
    table.deselectRowAtIndexPath(path, true);
}

void SelectableItemViewController::showOptions() {
    makeOptionsSheet({kAllButton, kNoneButton, kInvertButton, kSetAsDefault},
                     std::dynamic_pointer_cast<gui::ActionSheetDelegate>(shared_from_this()))
        ->showInView(view());
}

void SelectableItemViewController::clickedButtonAtIndex(gui::ActionSheet& sheet, int index) {
    if (index < 0 || index >= sheet.numberOfButtons()) return;
    if (isButton(sheet, index, kAllButton)) selectAll();
    else if (isButton(sheet, index, kNoneButton)) selectNone();
    else if (isButton(sheet, index, kInvertButton)) invertSelection();
    else if (isButton(sheet, index, kSetAsDefault)) saveAsDefault();
    // Reached for any index within the sheet, including a button that matches none of the four, so
    // rows are redrawn from their items in each case.
    if (auto table = tableView()) table->reloadData();
}

// The total is stored before the notice is formatted, since the message is built from it.
void SelectableItemViewController::processSelectOperation(bool select) {
    totalMegaBytes_ = applySelection(items_, [select](const SelectableItem&) { return select; }, true);
    if (listsApplications()) showNoticeWithMessage(scaledTotalNotice(totalMegaBytes_));
    if (auto table = tableView()) table->reloadData();
    weighChoice();
}

// processSelectOperation is virtual, so a subclass such as the photo screen does the unticking its
// own way. Zeroing the total afterwards makes it independent of what the override leaves there.
void SelectableItemViewController::selectNone() {
    processSelectOperation(false);
    totalMegaBytes_ = 0;
}

// Each item's new state depends on its own present state: with A ticked and B not, A ends unticked
// and B ticked.
void SelectableItemViewController::invertSelection() {
    totalMegaBytes_ = applySelection(items_, [](const SelectableItem& item) { return !item.isSelected(); }, false);
    if (listsApplications()) {
        showNoticeWithMessage(
            scaledTotalNotice(totalMegaBytes_));
    }
    if (auto table = tableView()) table->reloadData();
    weighChoice();
}

// Does nothing without a default key. With three items, three ticks store none, two ticks store
// those two names, and no tick stores an empty list, which is distinct from none. A null entry
// counts towards the list's size but adds no name, so such a list is stored by name.
void SelectableItemViewController::saveAsDefault() {
    if (!defaultKey_) return;
    std::vector<std::string> names;
    for (const auto& item : items_) {
        if (item && item->isSelected()) names.push_back(item->name());
    }
    // Every item ticked is stored as none, which stands for all.
    const bool all = !names.empty() && names.size() == items_.size();
    CydiaFileManager::sharedCydiaFileManager()->saveDefaultList(all ? std::nullopt : std::optional(names), *defaultKey_);
}

// A bar exists just for application lists while they are shown; otherwise the message is dropped.
void SelectableItemViewController::showNoticeWithMessage(const std::string& message) {
    if (!noticeBar_) return;
    noticeBar_->setText(message, false);
    noticeBar_->showAndDismissAfter();
}

} // namespace tessaly
