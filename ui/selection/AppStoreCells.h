#pragma once
// The rows of the applications and stock-app data tab: StockAppCell (one of the ten kinds of stock-app data, its
// choice kept by the mode's receiver) and AppStoreAppCell (an App Store application; a long press chooses which of
// its Documents and Library data go with it).
#include "ui/selection/SelectableOptionsTableViewCell.h"

#include "contracts/StockAppDataReceiver.h"
#include "gui/ActionSheet.h"
#include "gui/GestureRecognizer.h"

#include <memory>
#include <string>

namespace tessaly {

class Application;
class PhotoVideoReceiver;

// The kinds in row order (the row number is the type).
enum StockAppCellType : int { kCellCalendar, kCellContacts, kCellHealth, kCellMaps, kCellMessages, kCellNotes,
                              kCellPhone, kCellPhotos, kCellVideos, kCellSafari, kStockAppCellCount };
StockAppKind stockAppKindOfRow(int row);

// Whether a stock-app row may be chosen: its kind has data (photos and videos: albums holding some).
bool isStockAppRowAvailable(int row, StockAppDataReceiver& receiver, const PhotoVideoReceiver* photos);
// A stock-app size: "%@Mb", or "NOT_AVAILABLE" for nothing at all in restore mode.
std::string stockAppSizeText(double mebibytes);

class StockAppCell : public SelectableOptionsTableViewCell {
public:
    StockAppCell();
    void setReceivers(std::shared_ptr<StockAppDataReceiver> receiver, std::shared_ptr<PhotoVideoReceiver> photos);
    int cellType() const { return cellType_; }
    void setupUIWith(int row);
    void switchState() override;
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::shared_ptr<StockAppDataReceiver> receiver_;
    std::shared_ptr<PhotoVideoReceiver> photos_;
    int cellType_ = kCellCalendar;
};

class AppStoreAppCell : public SelectableOptionsTableViewCell, public gui::ActionSheetDelegate {
public:
    AppStoreAppCell();
    const std::shared_ptr<Application>& application() const { return application_; }
    void setupUIWith(const std::shared_ptr<Application>& application);
    void switchState() override;
    void handleLongPress(gui::GestureRecognizer& gesture);
    void clickedButtonAtIndex(gui::ActionSheet& sheet, int index) override;
    void prepareForReuse() override;
    // Every icon takes one slot inside the row, clear of the rows above and below.
    void layoutSubviews() override;

    void bindActions() override;

private:
    std::shared_ptr<Application> application_;
    std::shared_ptr<gui::LongPressGestureRecognizer> longPress_;
    bool fActionSheetShown_ = false;
};

} // namespace tessaly
