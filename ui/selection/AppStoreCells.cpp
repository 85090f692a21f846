/*
 * Fills and switches the two kinds of rows used by the applications tab. A stock-app row is just a
 * number mapped to a kind, and its choice is read from and written to the receiver's choices,
 * while an application row works directly on its Application object. The Photos and Videos rows
 * take their sizes and availability from the album receiver when showsAlbums() allows it, and from
 * the stock-app choices otherwise. An application row posts kApplicationSelectedNotification after
 * its choice has changed, so that a listening screen can refresh its totals. Cells are reused, so
 * setup has to overwrite what the previous row left behind.
 */
#include "ui/selection/AppStoreCells.h"

#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "engine/RestoreOperationReport.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/Window.h"
#include "model/Application.h"
#include "model/PhotoVideoReceiver.h"

namespace tessaly {

using namespace selection;

namespace {

// Indexed by row number, so the order must follow StockAppCellType. A new kind needs an entry at
// the same place here and in stockAppKindOfRow().
constexpr const char* kRowImages[kStockAppCellCount] = {"Calendar", "Contacts", "Health", "Maps",   "Messages",
                                                        "Notes",    "Phone",    "Photos", "Videos", "Safari"};
// Every row's picture is drawn at the one icon size, whatever the size of its image file.
constexpr gui::Size kStockAppIconSize{29, 29};
constexpr gui::Size kApplicationIconSlot{36, 36};
constexpr char kGenericApplicationIcon[] = "AppStore";
constexpr char kPartOfTotalFormat[] = "%@/%@";
constexpr char kInstallDateFormat[] = "%@ [%@]";

bool isAlbumRow(int row) { return row == kCellPhotos || row == kCellVideos; }

// In backup mode the albums count even when they are empty. In restore mode they count only when
// they hold something: with 0 photos and 3 videos both album rows use the albums, which makes
// Photos unavailable and Videos available. A true result also tells the caller that the pointer is
// not null.
bool showsAlbums(const PhotoVideoReceiver* photos) {
    return photos && (fBackupMode || photos->totalPhotoCount() + photos->totalVideoCount() > 0);
}

// Built on the first call and then shared by all rows.
const fnd::DateFormatter& installDateFormatter() {
    static const fnd::DateFormatter formatter =
        fnd::DateFormatter::withStyles(fnd::DateStyle::Short, fnd::DateStyle::Short);
    return formatter;
}

} // namespace

// A row outside the table falls back to the first kind: both -1 and 10 give Calendar.
StockAppKind stockAppKindOfRow(int row) {
    static constexpr StockAppKind kinds[kStockAppCellCount] = {
        StockAppKind::Calendar, StockAppKind::Contacts, StockAppKind::Health, StockAppKind::Maps,
        StockAppKind::Chat,     StockAppKind::Notes,    StockAppKind::Phone,  StockAppKind::Photos,
        StockAppKind::Videos,   StockAppKind::Safari};
    return kinds[row < 0 || row >= kStockAppCellCount ? 0 : row];
}

// For the album rows the number of items decides when the albums are in use; for everything else a
// stored size above zero does. The photos pointer is dereferenced only after showsAlbums() has
// ruled out null.
bool isStockAppRowAvailable(int row, StockAppDataReceiver& receiver, const PhotoVideoReceiver* photos) {
    const StockAppKind kind = stockAppKindOfRow(row);
    if (!isAlbumRow(row)) return receiver.stockAppChoices().size(kind) > 0;
    if (showsAlbums(photos)) return (row == kCellPhotos ? photos->totalPhotoCount() : photos->totalVideoCount()) > 0;
    return receiver.stockAppChoices().size(kind) > 0;
}

std::string stockAppSizeText(double mebibytes) {
    // Only an exact zero counts as nothing; a size of 0.01 still goes through megabytesText(). In
    // backup mode a zero is shown as a size too.
    if (!fBackupMode && mebibytes == 0) return localized(kNotAvailable);
    return megabytesText(mebibytes);
}

// ---- StockAppCell ----

StockAppCell::StockAppCell() : SelectableOptionsTableViewCell(gui::TableViewCellStyle::Subtitle, "StockAppCell") {}

// Must come before setupUIWith(), which fills in nothing without a receiver. Changing the
// receivers does not redraw the row by itself.
void StockAppCell::setReceivers(std::shared_ptr<StockAppDataReceiver> receiver,
                                std::shared_ptr<PhotoVideoReceiver> photos) {
    receiver_ = std::move(receiver);
    photos_ = std::move(photos);
}

void StockAppCell::setupUIWith(int row) {
    // Kept even when there is no receiver yet, because switchState() finds its kind through this
    // number.
    cellType_ = row;
    if (!receiver_) return;
    StockAppChoices& choices = receiver_->stockAppChoices();
    const StockAppKind kind = stockAppKindOfRow(row);
    const bool available = isStockAppRowAvailable(row, *receiver_, photos_.get());
    const bool albumRow = isAlbumRow(row);
    if (albumRow) {
        // An album row opens a screen of its own and is not switched in place, so it gets an arrow
        // instead of the state button. The button is removed explicitly because a reused cell may
        // still carry it.
        setAccessoryView(nullptr);
        setAccessoryType(available ? gui::TableViewCellAccessoryType::DisclosureIndicator
                                   : gui::TableViewCellAccessoryType::None);
    } else if (!accessoryView()) {
        // A cell that last showed an album row has lost its state button and gets it back here.
        setAccessoryView(stateButton());
    }
    textLabel()->setText(stockAppName(kind));
    // The row must lie between 0 and kStockAppCellCount - 1: this lookup has no fallback such as
    // stockAppKindOfRow() has.
    imageView()->setImage(gui::Image::named(kRowImages[row]));
    std::optional<std::string> detail;
    if (!albumRow) {
        setFSelected(choices.has(kind));
        detail = stockAppSizeText(choices.size(kind));
    } else if (showsAlbums(photos_.get())) {
        // While the albums are still being counted the detail stays empty, since a sum taken now
        // would be too small. The screen reloads these two rows when the count is complete.
        if (photos_->isAllAcccounted()) {
            const bool photos = row == kCellPhotos;
            const double selected = photos ? photos_->selectedPhotoSize() : photos_->selectedVideoSize();
            const double total = photos ? photos_->totalPhotoSize() : photos_->totalVideoSize();
            // The chosen size stands before the slash and the size of all items after it.
            detail = fnd::format(kPartOfTotalFormat, megabytesText(selected), stockAppSizeText(total));
        }
    } else {
        // Without usable albums the row relies on the stock-app choice alone and shows a size only
        // while the kind is chosen.
        setFSelected(choices.has(kind));
        if (fSelected()) detail = stockAppSizeText(choices.size(kind));
    }
    if (!albumRow) setStateButton(fSelected());
    // An unavailable row gets an empty text whatever was worked out above. Writing the empty
    // string also clears what a reused cell showed before.
    if (auto label = detailTextLabel()) label->setText(available ? detail.value_or("") : std::string());
    setUserInteractionEnabled(available);
    imageView()->setCornerRadius(3);
    imageView()->setBorderWidth(1);
    imageView()->setBorderColor(gui::Color::grayColor());
    const gui::Color color = available ? gui::Color::blackColor() : gui::Color::grayColor();
    textLabel()->setTextColor(color);
    if (auto label = detailTextLabel()) label->setTextColor(color);
}

void StockAppCell::layoutSubviews() {
    // The base class lays the row out first; the picture is then moved into its fixed slot, which
    // the base layout would otherwise undo.
    SelectableOptionsTableViewCell::layoutSubviews();
    placeImageInSlot(kStockAppIconSize, false);
}

// Flips the choice in the receiver and then reads it back, so the row shows what was stored.
// Without a receiver the row ends up unselected.
void StockAppCell::switchState() {
    setFSelected(false);
    if (receiver_) {
        StockAppChoices& choices = receiver_->stockAppChoices();
        const StockAppKind kind = stockAppKindOfRow(cellType_);
        choices.setHas(kind, !choices.has(kind));
        setFSelected(choices.has(kind));
    }
    // Album rows have no accessory view, so this leaves them alone.
    if (accessoryView() == stateButton()) setStateButton(fSelected());
    SelectableOptionsTableViewCell::switchState();
}

// Clears the arrow and the selection flag. The accessory view is left as it is, because
// setupUIWith() sets it according to the new row.
void StockAppCell::prepareForReuse() {
    SelectableOptionsTableViewCell::prepareForReuse();
    setAccessoryType(gui::TableViewCellAccessoryType::None);
    setFSelected(false);
}

// ---- AppStoreAppCell ----

AppStoreAppCell::AppStoreAppCell()
    : SelectableOptionsTableViewCell(gui::TableViewCellStyle::Subtitle, "AppStoreAppCell") {}

// Adds the long press to the actions the base class binds. The handler may be called again while
// its sheet is open; fActionSheetShown_ makes such a call do nothing.
void AppStoreAppCell::bindActions() {
    SelectableOptionsTableViewCell::bindActions();
    longPress_ = std::make_shared<gui::LongPressGestureRecognizer>();
    longPress_->addTarget(this, &AppStoreAppCell::handleLongPress);
    addGestureRecognizer(longPress_);
}

// A null application is stored and the look of the cell is left unchanged; switching and long
// presses then have no application to act on. In restore mode only an installed application can be
// chosen.
void AppStoreAppCell::setupUIWith(const std::shared_ptr<Application>& application) {
    application_ = application;
    if (!application) return;
    const bool usable = fBackupMode || application->isInstalled();
    setUserInteractionEnabled(usable);
    // A reused row shows this application's icon or none, never the one of the row it showed before; its picture
    // slot is laid out again for the new image.
    // An application without an icon of its own shows the generic one: a row without a picture would start its
    // text further left than every other row.
    const auto icon = application->iconPath();
    imageView()->setImage(icon ? gui::Image::fromFile(*icon) : gui::Image::named(kGenericApplicationIcon));
    setNeedsLayout();
    // The internal name stands in when there is no display name. The install date is added in
    // square brackets only in backup mode, and only when it is known.
    const std::string name = application->displayName().value_or(application->name());
    const auto date = application->installDate();
    textLabel()->setText(fBackupMode && date
                             ? fnd::format(kInstallDateFormat, name, installDateFormatter().stringFromDate(*date))
                             : name);
    textLabel()->setTextColor(usable ? gui::Color::blackColor() : gui::Color::grayColor());
    if (auto detail = detailTextLabel()) {
        detail->setText(application->detailString());
        detail->setTextColor(gui::Color::darkGrayColor());
    }
    setStateButton(application->isSelected());
}

void AppStoreAppCell::switchState() {
    if (application_) {
        // The flag is flipped first, and its new value decides between select() and deselect().
        application_->setSelected(!application_->isSelected());
        if (application_->isSelected()) application_->select();
        else application_->deselect();
        setStateButton(application_->isSelected());
        setNeedsLayout();
    }
    SelectableOptionsTableViewCell::switchState();
    // Posted last, after the base class has done its part, so that observers find the new state
    // complete.
    if (application_) fnd::NotificationCenter::shared().post(kApplicationSelectedNotification, application_);
}

// The titles offer the opposite of the present state. With Documents in and Library out, the sheet
// offers to exclude Documents, include Library, include both or exclude both. With both in,
// "include both" is left out and three choices remain; the same goes for "exclude both" with both
// out.
void AppStoreAppCell::handleLongPress(gui::GestureRecognizer& gesture) {
    (void)gesture;
    if (fActionSheetShown_ || !application_) return;
    const bool docs = application_->hasDocumentsDir();
    const bool libs = application_->hasLibraryDir();
    std::vector<std::string> titles = {localized(docs ? kExcludeDocsData : kIncludeDocsData),
                                       localized(libs ? kExcludeLibsData : kIncludeLibsData)};
    if (!docs || !libs) titles.push_back(localized(kIncludeBothData));
    if (docs || libs) titles.push_back(localized(kExcludeBothData));
    auto sheet = gui::ActionSheet::create(localized(kDataSelectOption),
                                          std::dynamic_pointer_cast<gui::ActionSheetDelegate>(shared_from_this()),
                                          std::nullopt, localized(kDismissButton), std::move(titles));
    fActionSheetShown_ = true;
    if (auto shown = window()) sheet->showInView(shown);
    else sheet->show();
}

void AppStoreAppCell::clickedButtonAtIndex(gui::ActionSheet& sheet, int index) {
    // The sheet can come again for this row once it is closed.
    fActionSheetShown_ = false;
    // Buttons are recognised by their text and not by their index, because the list differs with
    // the application's state. A button that matches none of the texts, such as the dismiss
    // button, changes nothing and posts nothing.
    if (!application_) return;
    Application& application = *application_;
    if (isButton(sheet, index, kIncludeDocsData)) application.setIncludeDocumentsData(true);
    else if (isButton(sheet, index, kExcludeDocsData)) application.setIncludeDocumentsData(false);
    else if (isButton(sheet, index, kIncludeLibsData)) application.setIncludeLibraryData(true);
    else if (isButton(sheet, index, kExcludeLibsData)) application.setIncludeLibraryData(false);
    else if (isButton(sheet, index, kIncludeBothData) || isButton(sheet, index, kExcludeBothData)) {
        const bool include = isButton(sheet, index, kIncludeBothData);
        application.setIncludeDocumentsData(include);
        application.setIncludeLibraryData(include);
    } else {
        return;
    }
    // An application with no data left is not chosen; one given data back is.
    application.setSelected(application.hasDocumentsDir() || application.hasLibraryDir());
    // The row is filled again because its detail text, state button and selection may all have
    // changed.
    setupUIWith(application_);
    fnd::NotificationCenter::shared().post(kApplicationSelectedNotification, application_);
}

void AppStoreAppCell::layoutSubviews() {
    SelectableOptionsTableViewCell::layoutSubviews();
    placeImageInSlot(kApplicationIconSlot, true);
}

// The flag belongs to the row shown before; left set, it would block the long press for the next
// application.
void AppStoreAppCell::prepareForReuse() {
    SelectableOptionsTableViewCell::prepareForReuse();
    fActionSheetShown_ = false;
}

} // namespace tessaly
