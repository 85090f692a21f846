#pragma once
// PhotoVideoViewController: the albums whose photos (photo mode) or videos (video mode) a backup takes or a restore
// puts back. The albums are the mode's own (the photo manager's in backup mode, the current session's in restore
// mode), so a tick here is the choice the run uses. In backup mode the photo manager measures the albums in the
// background: while the screen is shown it refreshes the rows of unmeasured albums every second until every album is
// measured, and such a row says that its size is being computed.
#include "ui/selection/SelectableItemViewController.h"
#include "ui/selection/SelectableOptionsTableViewCell.h"

#include "fnd/threads/Timer.h"

#include <memory>
#include <vector>

namespace tessaly {

class BackupSessionAlbum;
class PhotoVideoReceiver;

// Whether an album's sizes are known (an archived album always is).
bool isAlbumMeasured(const BackupSessionAlbum& album);
// The album's choice of a kind (true: photos).
bool isAlbumChosen(const BackupSessionAlbum& album, bool photoMode);
void setAlbumChosen(BackupSessionAlbum& album, bool photoMode, bool chosen);

// One album as a row: its name, poster, count and size of the row's kind, and its choice of that kind.
class PhotoVideoCell : public SelectableOptionsTableViewCell {
public:
    static constexpr char kReuseIdentifier[] = "PhotoVideoCell";

    PhotoVideoCell();

    const std::shared_ptr<BackupSessionAlbum>& selectedAlbum() const { return selectedAlbum_; }
    bool fPhotoMode() const { return fPhotoMode_; }

    void setupUIAsPhotoWith(const std::shared_ptr<BackupSessionAlbum>& album);
    void setupUIAsVideoWith(const std::shared_ptr<BackupSessionAlbum>& album);
    void setupUIWith(const std::shared_ptr<BackupSessionAlbum>& album);
    // A measured album flips its choice of the row's kind; an unmeasured one is measured now and keeps its choice.
    void switchState() override;
    void prepareForReuse() override;
    // Every poster takes one slot, its picture scaled into it whole.
    void layoutSubviews() override;

    static constexpr gui::Size kPosterSlot{40, 40};

private:
    void showDetail();

    std::shared_ptr<BackupSessionAlbum> selectedAlbum_;
    bool fPhotoMode_ = true;
};

class PhotoVideoViewController : public SelectableItemViewController {
public:
    // Refresh period of the rows of unmeasured albums, in seconds.
    static constexpr double kRefreshInterval = 1.0;

    ~PhotoVideoViewController() override;

    bool fPhotoMode() const { return fPhotoMode_; }
    void setFPhotoMode(bool photoMode) { fPhotoMode_ = photoMode; }
    const std::shared_ptr<fnd::Timer>& timer() const { return timer_; }

    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;

    void processSelectOperation(bool select) override;
    void invertSelection() override;
    void saveAsDefault() override;
    // Reloads the rows that showed an album still being measured at the last look (each with its size once it has
    // one), and stops once every album is measured; backup mode only.
    void refreshSize();

private:
    std::shared_ptr<BackupSessionAlbum> albumAt(int row) const;
    std::vector<gui::IndexPath> unmeasuredRows() const;
    void applyChoice(const std::function<bool(const BackupSessionAlbum&)>& wanted);
    void stopTimer();

    bool fPhotoMode_ = true;
    std::shared_ptr<fnd::Timer> timer_;
    // The rows shown while their album was still being measured.
    std::vector<gui::IndexPath> shownUnmeasured_;
};

// The album screen of a kind over the mode's photo receiver: the albums that hold at least one photo (video), in
// their order, with the default key "Photos" ("Videos") and the kind's title.
std::shared_ptr<PhotoVideoViewController> makeAlbumScreen(const std::shared_ptr<PhotoVideoReceiver>& photos,
                                                          bool photoMode);

} // namespace tessaly
