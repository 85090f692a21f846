/*
 * Shows albums in either photo or video mode, one row each, and lets the user choose which ones to
 * take. The same album object carries a separate photo tick and video tick, and a mode flag on
 * both the screen and the cell decides which one is read or written. Live albums may still be
 * measuring their size; until that ends their row says so and shows no tick. In backup mode a
 * repeating timer redraws just those rows and stops when none is left, while the screen's
 * appearing and disappearing start and end it.
 */
#include "ui/selection/PhotoVideoViewController.h"

#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/SizeText.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "engine/PhotoVideoAlbum.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "gui/TableView.h"
#include "model/BackupSession.h"
#include "model/BackupSessionAlbum.h"
#include "model/CydiaFileManager.h"
#include "model/PhotoVideoReceiver.h"

#include <utility>

namespace tessaly {

using namespace selection;

namespace {

constexpr char kPhotosMeasuredFormat[] = "%lu photos (%@)";
constexpr char kPhotosComputingFormat[] = "%lu photos (Computing size...)";
constexpr char kVideosMeasuredFormat[] = "%lu videos (%@)";
constexpr char kVideosComputingFormat[] = "%lu videos (Computing size...)";
// One of them: "1 photo", not "1 photos".
constexpr char kPhotoMeasuredFormat[] = "%lu photo (%@)";
constexpr char kPhotoComputingFormat[] = "%lu photo (Computing size...)";
constexpr char kVideoMeasuredFormat[] = "%lu video (%@)";
constexpr char kVideoComputingFormat[] = "%lu video (Computing size...)";

// Picks the text by kind, by whether the size is known, and by number; 0 takes the plural, "0
// photos". The texts for an unknown size have one placeholder only, so callers pass a size just
// when `measured` is true.
const char* countFormat(bool photos, bool measured, size_t count) {
    const bool one = count == 1;
    if (photos) return measured ? (one ? kPhotoMeasuredFormat : kPhotosMeasuredFormat)
                                : (one ? kPhotoComputingFormat : kPhotosComputingFormat);
    return measured ? (one ? kVideoMeasuredFormat : kVideosMeasuredFormat)
                    : (one ? kVideoComputingFormat : kVideosComputingFormat);
}

const PhotoVideoAlbum* liveAlbum(const BackupSessionAlbum& album) { return dynamic_cast<const PhotoVideoAlbum*>(&album); }

} // namespace

// Only a live album can be unmeasured. One of another type, such as an album read from a session,
// has no measuring to wait for and counts as measured.
bool isAlbumMeasured(const BackupSessionAlbum& album) {
    const PhotoVideoAlbum* live = liveAlbum(album);
    return !live || live->isAllAcccounted();
}

bool isAlbumChosen(const BackupSessionAlbum& album, bool photoMode) {
    return photoMode ? album.isPhotoSelected() : album.isVideoSelected();
}

void setAlbumChosen(BackupSessionAlbum& album, bool photoMode, bool chosen) {
    if (photoMode) album.setPhotoSelected(chosen);
    else album.setVideoSelected(chosen);
}

// ---- PhotoVideoCell ----

PhotoVideoCell::PhotoVideoCell() : SelectableOptionsTableViewCell(gui::TableViewCellStyle::Subtitle, kReuseIdentifier) {}

void PhotoVideoCell::setupUIAsPhotoWith(const std::shared_ptr<BackupSessionAlbum>& album) {
    // The mode is set before the two calls because both read it: one for the tick, the other for
    // the count and size.
    fPhotoMode_ = true;
    setupUIWith(album);
    showDetail();
}

void PhotoVideoCell::setupUIAsVideoWith(const std::shared_ptr<BackupSessionAlbum>& album) {
    fPhotoMode_ = false;
    setupUIWith(album);
    showDetail();
}

void PhotoVideoCell::setupUIWith(const std::shared_ptr<BackupSessionAlbum>& album) {
    selectedAlbum_ = album;
    if (!album) return;
    textLabel()->setText(album->displayName().value_or(album->name()));
    // Only live albums have a poster here; for others the image is left alone, which is why
    // prepareForReuse empties it.
    if (const PhotoVideoAlbum* live = liveAlbum(*album)) imageView()->setImage(live->posterImage());
    // An album can already be chosen while it is being measured, by select-all for instance. Its
    // tick is held back here and appears when the row is redrawn after measuring.
    setStateButton(isAlbumMeasured(*album) && isAlbumChosen(*album, fPhotoMode_));
}

void PhotoVideoCell::showDetail() {
    auto label = detailTextLabel();
    if (!label || !selectedAlbum_) return;
    const BackupSessionAlbum& album = *selectedAlbum_;
    const size_t count = fPhotoMode_ ? album.photoCount() : album.videoCount();
    if (isAlbumMeasured(album)) {
        label->setText(fnd::format(countFormat(fPhotoMode_, true, count), count,
                                   sizeTextFromMiB(fPhotoMode_ ? album.photoSize() : album.videoSize())));
    } else {
        label->setText(fnd::format(countFormat(fPhotoMode_, false, count), count));
    }
}

// A tap on a measured album flips its choice in the current mode. On an unmeasured one it only
// starts the measuring and leaves the choice as it was, so choosing takes another tap.
void PhotoVideoCell::switchState() {
    if (selectedAlbum_) {
        BackupSessionAlbum& album = *selectedAlbum_;
        if (isAlbumMeasured(album)) {
            setAlbumChosen(album, fPhotoMode_, !isAlbumChosen(album, fPhotoMode_));
            setStateButton(isAlbumChosen(album, fPhotoMode_));
        } else {
            // The user asked for this album now: measure it here rather than wait for the background.
            if (auto live = std::dynamic_pointer_cast<PhotoVideoAlbum>(selectedAlbum_)) live->calculateSize();
            setStateButtonInactive();
            // The text is written again because the size may be known by now.
            showDetail();
        }
    }
    SelectableOptionsTableViewCell::switchState();
}

void PhotoVideoCell::prepareForReuse() {
    SelectableOptionsTableViewCell::prepareForReuse();
    // Otherwise a reused cell would show the former album's poster beside an album that has none.
    imageView()->setImage(gui::Image());
}

void PhotoVideoCell::layoutSubviews() {
    SelectableOptionsTableViewCell::layoutSubviews();
    // Comes after the base class's layout, which would otherwise move the image again.
    placeImageInSlot(kPosterSlot, true);
}

// ---- PhotoVideoViewController ----

PhotoVideoViewController::~PhotoVideoViewController() { stopTimer(); }

// Can be called repeatedly: after the first call the pointer is empty and nothing more happens.
// The timer repeats, so it must be invalidated and not merely released.
void PhotoVideoViewController::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

// Gives null for a row outside the list or an item that is no album; the cell accepts null.
std::shared_ptr<BackupSessionAlbum> PhotoVideoViewController::albumAt(int row) const {
    const Items& items = selectableItemList();
    if (row < 0 || static_cast<size_t>(row) >= items.size()) return nullptr;
    return std::dynamic_pointer_cast<BackupSessionAlbum>(items[static_cast<size_t>(row)]);
}

std::vector<gui::IndexPath> PhotoVideoViewController::unmeasuredRows() const {
    std::vector<gui::IndexPath> rows;
    const Items& items = selectableItemList();
    for (size_t row = 0; row < items.size(); ++row) {
        auto album = std::dynamic_pointer_cast<BackupSessionAlbum>(items[row]);
        // The table is addressed as a single section, so the paths use section 0 and the position
        // in the item list.
        if (album && !isAlbumMeasured(*album)) rows.push_back({0, static_cast<int>(row)});
    }
    return rows;
}

void PhotoVideoViewController::viewDidAppear(bool animated) {
    SelectableItemViewController::viewDidAppear(animated);
    // Ends a timer left from an earlier appearance, so that two never run side by side.
    stopTimer();
    // Only rows of albums still being measured are refreshed: with every album measured nothing is, and no reload
    // takes a row away from under a finger that taps it.
    shownUnmeasured_ = fBackupMode ? unmeasuredRows() : std::vector<gui::IndexPath>{};
    if (!shownUnmeasured_.empty()) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        // The timer holds the screen weakly, so a pending refresh does not keep a closed screen
        // alive.
        timer_ = fnd::Timer::scheduledTimer(kRefreshInterval, true, weak, [weak] {
            if (auto self = std::dynamic_pointer_cast<PhotoVideoViewController>(weak.lock())) self->refreshSize();
        });
    }
    // Albums may have been measured while the screen was away, so the rows are drawn from their
    // present state.
    if (auto table = tableView()) table->reloadData();
}

void PhotoVideoViewController::viewWillDisappear(bool animated) {
    // No refresh is needed out of sight; viewDidAppear starts a new timer if albums are still
    // unmeasured.
    stopTimer();
    SelectableItemViewController::viewWillDisappear(animated);
}

int PhotoVideoViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return static_cast<int>(selectableItemList().size());
}

std::shared_ptr<gui::TableViewCell> PhotoVideoViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                    gui::IndexPath path) {
    auto cell = std::dynamic_pointer_cast<PhotoVideoCell>(
        table.dequeueReusableCellWithIdentifier(PhotoVideoCell::kReuseIdentifier));
    if (!cell) cell = SelectableOptionsTableViewCell::create<PhotoVideoCell>();
    const auto album = albumAt(path.row);
    if (fPhotoMode_) cell->setupUIAsPhotoWith(album);
    else cell->setupUIAsVideoWith(album);
    return cell;
}

void PhotoVideoViewController::didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    // The change goes through the cell, which updates album, button and text together. If the
    // table has no cell for the row, nothing is switched.
    if (auto cell = std::dynamic_pointer_cast<PhotoVideoCell>(table.cellForRowAtIndexPath(path))) cell->switchState();
    table.deselectRowAtIndexPath(path, true);
}

// Sets the tick of the current mode on each listed album and leaves the other mode's tick alone.
// Unmeasured albums are included.
void PhotoVideoViewController::applyChoice(const std::function<bool(const BackupSessionAlbum&)>& wanted) {
    CydiaFileManager::sharedCydiaFileManager()->setLargestApplication(nullptr);
    for (const auto& item : selectableItemList()) {
        auto album = std::dynamic_pointer_cast<BackupSessionAlbum>(item);
        if (album) setAlbumChosen(*album, fPhotoMode_, wanted(*album));
    }
    if (auto table = tableView()) table->reloadData();
    // Called last, when the listed albums have their new ticks.
    weighChoice();
}

void PhotoVideoViewController::processSelectOperation(bool select) {
    applyChoice([select](const BackupSessionAlbum&) { return select; });
}

void PhotoVideoViewController::invertSelection() {
    const bool photoMode = fPhotoMode_;
    applyChoice([photoMode](const BackupSessionAlbum& album) { return !isAlbumChosen(album, photoMode); });
}

void PhotoVideoViewController::saveAsDefault() {
    // Without a key there is nowhere to save, so the stored default stays as it is.
    if (!defaultKey()) return;
    const Items& items = selectableItemList();
    std::vector<std::string> names;
    for (const auto& item : items) {
        auto album = std::dynamic_pointer_cast<BackupSessionAlbum>(item);
        // The plain name is stored, not the display name that the row may show.
        if (album && isAlbumChosen(*album, fPhotoMode_)) names.push_back(album->name());
    }
    // Every album chosen is stored as none, which stands for all; nothing chosen stays an empty list.
    const bool all = names.size() == items.size();
    // With 3 albums listed, 2 chosen are stored as two names, but 3 chosen are stored as none.
    CydiaFileManager::sharedCydiaFileManager()->saveDefaultList(all ? std::nullopt : std::optional(names), *defaultKey());
}

void PhotoVideoViewController::refreshSize() {
    if (!fBackupMode) return;
    auto table = tableView();
    if (!table) return;
    // The rows that said "Computing size" are shown again, measured or not; the other rows stay as they are, so
    // that a finger on one of them keeps its tap.
    std::vector<gui::IndexPath> pending = std::exchange(shownUnmeasured_, unmeasuredRows());
    // The timer may stop here, yet the pending rows still have to be redrawn below. With rows 1
    // and 4 pending and 4 just measured, both are redrawn and 1 stays noted; when 1 is done the
    // note is empty, the timer stops, and row 1 is drawn one last time with its size.
    if (shownUnmeasured_.empty()) stopTimer();
    if (pending.empty()) return;
    std::weak_ptr<gui::TableView> weakTable = table;
    // The table is held weakly, since it may be gone before the main queue reaches this block.
    fnd::MainQueue::async([weakTable, pending] {
        auto shown = weakTable.lock();
        if (!shown) return;
        shown->beginUpdates();
        shown->reloadRowsAtIndexPaths(pending, gui::RowAnimation::Fade);
        shown->endUpdates();
    });
}

// Builds the screen for one mode from a session or another receiver. A null receiver gives a
// screen with an empty list.
std::shared_ptr<PhotoVideoViewController> makeAlbumScreen(const std::shared_ptr<PhotoVideoReceiver>& photos,
                                                          bool photoMode) {
    auto screen = std::make_shared<PhotoVideoViewController>();
    screen->setFPhotoMode(photoMode);
    screen->setDefaultKey(std::string(photoMode ? kPhotosDefaultsStem : kVideosDefaultsStem));
    screen->setTitle(localized(photoMode ? kPhotosLabel : kVideosLabel));
    std::vector<std::shared_ptr<BackupSessionAlbum>> albums;
    // A session is asked for its stored albums, so this cast has to be tried before the general
    // albums() call.
    if (auto session = std::dynamic_pointer_cast<BackupSession>(photos)) albums = session->photoVideoAlbums();
    else if (photos) albums = photos->albums();
    SelectableItemViewController::Items items;
    for (const auto& album : albums) {
        // Null albums and those with nothing of this kind are left out: one with 5 photos and no
        // videos is listed on the photo screen only.
        if (album && (photoMode ? album->photoCount() : album->videoCount()) > 0) items.push_back(album);
    }
    screen->setSelectableItemList(std::move(items));
    return screen;
}

} // namespace tessaly
