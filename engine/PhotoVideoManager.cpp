/*
 * Scans the photo library into a sorted list of albums, totals their sizes and counts, exports the
 * chosen ones into folders and imports exported albums back. A scan lists each album that holds
 * entries and then measures it in the background; every measurement posts a notification that
 * makes the manager recompute its overall state on the main queue. Imports run asynchronously: a
 * shared ticket travels through the library's callbacks, and waiting for imports means waiting
 * until every ticket is gone. Where both locks are needed, lock_ is taken before listLock_. The
 * link at root's media path is put in place before the library is used.
 */
#include "engine/PhotoVideoManager.h"

#include "core/Alerts.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/Queue.h"
#include "model/CydiaFileManager.h"
#include "model/DefaultSelections.h"
#include "photos/CustomPhotoAlbum.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tessaly {

namespace {

constexpr char kVarFolder[] = "/var";
// With "/var" filled in this reads "rm -rf /var/root/Media; ln -sf /var/mobile/Media
// /var/root/Media". The removal has to come first: ln given an existing link to a folder would put
// the new link inside that folder. As the path has no trailing slash, rm takes away the link
// itself and not what it points to.
constexpr char kCreateSymlinkFormat[] = "rm -rf %@/root/Media; ln -sf %@/mobile/Media %@/root/Media";
constexpr char kRemoveSymlinkFormat[] = "rm -rf %@/root/Media; ";
constexpr char kRealMediaFolderFormat[] = "<%@> is no link: left as it is";
constexpr char kInitializedText[] = "PhotoVideoManager initialized!";

constexpr char kAlbumsFormat[] = "# albums: %lu";
constexpr char kAccessDeniedMessage[] =
    "The user has denied access to it. Try enabling it from Settings>Privacy>Photos>Tessaly";
constexpr char kReasonUnknownMessage[] = "Reason unknown.";
constexpr char kAccessErrorFormat[] = "errorCode: %ld | errorMessage: %@";
constexpr char kAccessErrorTitle[] = "Photo Library Access Error";

constexpr char kListingErrorFormat[] = "Error: %@";
constexpr char kNotPlainAlbumFormat[] = "<%@> is no plain album name: skipped";
constexpr char kAlbumCreatedFormat[] = "fPhotoOnly:%d | <%@> created! %@";
constexpr char kAlbumNotCreatedFormat[] = "Could NOT create <%@>! Error: %@";
constexpr char kAlbumNotMadeText[] = "the library made no album";
constexpr char kAlbumNotFoundFormat[] = "Couldn't find <%@>! Error: %@";
constexpr char kNotSavedFormat[] = "Couldn't create <%@> in <%@>! Error: %@";
constexpr char kNotDeletedFormat[] = "Couldn't delete <%@>! Error: %@";
constexpr char kNotAFileText[] = "no plain file";
constexpr char kNotWholeFormat[] = "The %@ export is not complete";
constexpr char kNotRestoredFileFormat[] = "<%@> of the album <%@> did not come back with the camera folders";
constexpr char kNotInLibraryFormat[] = "<%@> of the album <%@> is not in the library";

// Images are handed to the library whole; a file larger than this is left where it is.
constexpr size_t kLargestImageBytes = size_t{512} << 20;

// An absent list contains nothing. Callers for whom an absent list means "all albums" must test
// for that themselves, as the scan does. The comparison is exact, so "trip" does not match "Trip".
bool contains(const std::optional<std::vector<std::string>>& names, const std::string& name) {
    return names && std::find(names->begin(), names->end(), name) != names->end();
}

bool isCameraRoll(const std::string& name) {
    return fnd::textEquals(name, PhotoVideoManager::kCameraRollName, fnd::CaseInsensitive);
}

// Only a link, or nothing, may go: a real folder at root's media path holds somebody's files.
bool rootMediaIsReplaceable() {
    const std::string path = PhotoVideoManager::kRootMediaPath;
    // A dangling link gives true whichever way the existence test treats links, so a stale link
    // can still be replaced.
    if (!fnd::fileExists(path) || fnd::isSymlink(path)) return true;
    FND_LOG(fnd::format(kRealMediaFolderFormat, path));
    return false;
}

// Adds up as double for sizes and counts alike; counts stay exact far beyond what an int32_t
// holds. The callers hold listLock_ for the whole walk, because the list is passed by reference.
template <class Size, class Album>
double sumOver(const std::vector<std::shared_ptr<Album>>& albums, Size size) {
    double total = 0;
    for (const auto& album : albums) total += size(*album);
    return total;
}

// The order of the list: "Camera Roll" (case ignored) first, the others by name, case ignored.
bool comesBefore(const std::shared_ptr<PhotoVideoAlbum>& a, const std::shared_ptr<PhotoVideoAlbum>& b) {
    // "Zoo", "alps" and "camera roll" come out as "camera roll", "alps", "Zoo". Two names that
    // differ only in case compare as equal in both directions, which keeps this a valid strict
    // ordering for upper_bound and stable_sort.
    const bool aFirst = isCameraRoll(a->name());
    const bool bFirst = isCameraRoll(b->name());
    if (aFirst != bFirst) return aFirst;
    return fnd::compareText(a->name(), b->name(), fnd::CaseInsensitive) < 0;
}

std::shared_ptr<CydiaFileManager> dataManager() {
    return CydiaFileManager::sharedCydiaFileManager();
}

// The album imports in flight in the process, of every manager.
struct ImportsInFlight {
    std::mutex lock;
    std::condition_variable ended;
    // Guarded by lock. It goes up when a ticket is made and down when the ticket's last holder
    // lets go.
    int count = 0;
};

ImportsInFlight& importsInFlight() {
    static ImportsInFlight* imports = new ImportsInFlight;  // outlives every manager's last answer
    return *imports;
}

// The albums of one restore that did not come back whole, noted from the library's answers on any thread.
class FailedAlbums {
public:
    // A name is kept once, in the order of first failure, however many files of the album fail.
    void add(const std::string& name) {
        std::lock_guard held(lock_);
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    }
    std::vector<std::string> names() const {
        std::lock_guard held(lock_);
        return names_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> names_;
};

} // namespace

// Holds the count of imports in flight for as long as any answer of one album import may still come.
class PhotoVideoManager::ImportTicket {
public:
    // Counting happens in the constructor, on the caller's thread, so a wait that starts after
    // beginImport() cannot see 0 while this import is pending. The strong manager reference keeps
    // the manager alive until the last answer, although the callbacks themselves hold it only
    // weakly.
    ImportTicket(std::shared_ptr<PhotoVideoManager> manager, std::function<void()> onFailure)
        : manager_(std::move(manager)), onFailure_(std::move(onFailure)) {
        ImportsInFlight& imports = importsInFlight();
        std::lock_guard held(imports.lock);
        ++imports.count;
    }
    ~ImportTicket() {
        // The manager goes first: whoever waits for the imports finds it released.
        manager_.reset();
        // Releasing the manager may run its destructor, so it is done before the lock is taken.
        // Notifying after the unlock is fine, because the counter object is never destroyed.
        ImportsInFlight& imports = importsInFlight();
        {
            std::lock_guard held(imports.lock);
            --imports.count;
        }
        imports.ended.notify_all();
    }
    // A copy would count down at its end without ever having counted up.
    ImportTicket(const ImportTicket&) = delete;
    ImportTicket& operator=(const ImportTicket&) = delete;

    // Two saves that end together must not both remove the emptied folder.
    std::mutex cleanUp;

    // Something of the album did not come back.
    void fail() const {
        // Without a callback a failure shows only in the log. One ticket may call this once for
        // each file that fails, from whichever thread the library answers on.
        if (onFailure_) onFailure_();
    }

private:
    std::shared_ptr<PhotoVideoManager> manager_;
    const std::function<void()> onFailure_;
};

std::shared_ptr<PhotoVideoManager> PhotoVideoManager::sharedPhotoVideoManager() {
    // The static's initializer runs once, even when several threads ask at the same time; the
    // others wait for it. The link is put in place before the library object is made.
    static const std::shared_ptr<PhotoVideoManager> shared = [] {
        createSymlink();
        auto manager = createForTesting(photos::LibraryOptions{});
        FND_LOG(kInitializedText);
        return manager;
    }();
    return shared;
}

std::shared_ptr<PhotoVideoManager> PhotoVideoManager::createForTesting(photos::LibraryOptions options) {
    // Registration is a second step because weak_from_this() is still empty inside the
    // constructor; it works only once a shared_ptr owns the object.
    auto manager = std::make_shared<PhotoVideoManager>(Private{}, std::move(options));
    manager->observeMeasuredAlbums();
    return manager;
}

PhotoVideoManager::PhotoVideoManager(Private, photos::LibraryOptions options)
    : assetsLibrary_(std::make_shared<photos::AssetsLibrary>(std::move(options))) {}

PhotoVideoManager::~PhotoVideoManager() {
    // 0 means that observeMeasuredAlbums() never ran, so there is nothing to take back.
    if (accountedObservation_ != 0) fnd::NotificationCenter::shared().removeObserver(accountedObservation_);
}

void PhotoVideoManager::observeMeasuredAlbums() {
    // One observation for the manager's life: each measured album leads to one recomputation.
    std::weak_ptr<const void> owner = weak_from_this();
    // The observer holds the manager weakly; a strong reference would let the notification center
    // keep it alive, and the destructor that removes the observer would never run.
    std::weak_ptr<PhotoVideoManager> weak = weak_from_this();
    accountedObservation_ = fnd::NotificationCenter::shared().addObserverOnMainQueue(
        kAlbumAccountedNotification, owner, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->handleAlbumAccounted();
        });
}

void PhotoVideoManager::createSymlink() {
    // The command starts with "rm -rf", so this check must come before it: a real folder at that
    // path would be deleted with its contents.
    if (!rootMediaIsReplaceable()) return;
    Supervisor::sharedSupervisor().systemExecute(fnd::format(kCreateSymlinkFormat, kVarFolder, kVarFolder, kVarFolder));
}

void PhotoVideoManager::removeSymlink() {
    if (!rootMediaIsReplaceable()) return;
    Supervisor::sharedSupervisor().systemExecute(fnd::format(kRemoveSymlinkFormat, kVarFolder));
}

// ---- Scan ----

void PhotoVideoManager::reset() {
    uint64_t generation = 0;
    {
        // Both lists are emptied and the number raised under the same locks. If scan 4 is still
        // running, the number becomes 5, and the next callback of scan 4 finds 5 instead of 4 and
        // stops.
        std::lock_guard manager(lock_);
        std::lock_guard list(listLock_);
        groups_.clear();
        photoVideoAlbums_.clear();
        generation = ++scanGeneration_;
    }
    const auto data = dataManager();
    data->setHasPhotosData(false);
    data->setHasVideosData(false);
    // With both kinds switched off the reset still counts: the lists are empty, the data flags are
    // false and a running scan is told to stop.
    if (!fAutoScanPhotosEnabled && !fAutoScanVideosEnabled) return;

    // The default choices are read anew for each scan, and before the enumeration starts, because
    // every album built during it is ticked by them.
    setDefaultAssetsGroup({CydiaFileManager::savedDefaultList(defaultSelectionKey(kPhotosDefaultsStem, true)),
                           CydiaFileManager::savedDefaultList(defaultSelectionKey(kVideosDefaultsStem, true))});
    createSymlink();

    std::weak_ptr<PhotoVideoManager> weak = weak_from_this();
    // Takes the manager as an argument instead of capturing it, so the callback decides how long
    // it is held. The number is compared under lock_, where reset() changes it.
    const auto isCurrent = [generation](const std::shared_ptr<PhotoVideoManager>& self) {
        std::lock_guard manager(self->lock_);
        return self->scanGeneration_ == generation;
    };
    // The callback gets one group at a time and then a null group, which marks the end of the
    // list.
    assetsLibrary_->enumerateGroupsWithTypes(
        photos::group_type::kAll,
        [weak, isCurrent](const std::shared_ptr<photos::AssetsGroup>& group, bool& stop) {
            auto self = weak.lock();
            // Setting stop ends the enumeration early, either because the manager is gone or
            // because a later reset() has started a scan of its own.
            if (!self || !isCurrent(self)) {
                stop = true;
                return;
            }
            if (group) {
                // Done before lock_ is taken here, since building an album takes lock_ itself and
                // walks all assets of the group.
                self->buildPhotoVideoAlbumUsing(group);
                std::lock_guard manager(self->lock_);
                self->groups_.push_back(group);
                return;
            }
            // Reached with the null group only: every group has been turned into an album, though
            // the measurements may still be running.
            FND_LOG(fnd::format(kAlbumsFormat, static_cast<unsigned long>(self->photoVideoAlbums().size())));
            // Insertion keeps the order already; sorting once more also covers a list that
            // setPhotoVideoAlbums() put in unsorted.
            self->sortAlbums();
            removeSymlink();
        },
        [weak](const photos::Error& error) {
            if (auto self = weak.lock()) self->showAccessError(error);
        });
}

void PhotoVideoManager::showAccessError(const photos::Error& error) {
    // Both codes, the user's refusal and a global one, lead to the advice about Settings. Any
    // other code shows "Reason unknown." on screen, while the log line carries the number.
    const bool denied = error.code == photos::error_code::kAccessUserDenied ||
                        error.code == photos::error_code::kAccessGloballyDenied;
    const std::string message = denied ? kAccessDeniedMessage : kReasonUnknownMessage;
    FND_LOG(fnd::format(kAccessErrorFormat, static_cast<long>(error.code), message));
    showAlert(kAccessErrorTitle, message);
}

void PhotoVideoManager::buildMediaAlbumUsing(PhotoVideoAlbum::Entries& entries, photos::AssetsFilter filter,
                                             const std::shared_ptr<photos::AssetsGroup>& group) {
    // The filter is state of the group and stays set after the call. Photo and video passes over
    // one group must therefore follow each other, as they do in buildPhotoVideoAlbumUsing(), and
    // not overlap.
    group->setAssetsFilter(filter);
    group->enumerateAssets([&](const std::shared_ptr<photos::Asset>& asset, size_t, bool&) {
        // The null asset that ends an enumeration is no entry.
        if (asset) entries.emplace_back(asset);
    });
}

void PhotoVideoManager::buildPhotoVideoAlbumUsing(const std::shared_ptr<photos::AssetsGroup>& group) {
    if (!group) return;
    // Each switch is read once, so one that changes meanwhile cannot leave an album with its
    // photos listed but its choice not set.
    const bool scanPhotos = fAutoScanPhotosEnabled;
    const bool scanVideos = fAutoScanVideosEnabled;
    const auto data = dataManager();
    // Provisional values while the scan runs; handleAlbumAccounted() replaces them after each
    // measurement.
    data->setHasPhotosData(scanPhotos);
    data->setHasVideosData(scanVideos);

    auto album = std::make_shared<PhotoVideoAlbum>(group->name());
    album->setEditable(group->isEditable());
    if (const auto poster = group->posterImageFile()) album->setPosterImage(gui::Image::fromFile(*poster));
    // The album keeps its group, because measuring and exporting are done later from the album
    // alone.
    album->setAssetsGroup(group);
    if (scanPhotos) {
        PhotoVideoAlbum::Entries entries;
        buildMediaAlbumUsing(entries, photos::AssetsFilter::AllPhotos, group);
        album->setPhotos(std::move(entries));
    }
    if (scanVideos) {
        PhotoVideoAlbum::Entries entries;
        buildMediaAlbumUsing(entries, photos::AssetsFilter::AllVideos, group);
        album->setVideos(std::move(entries));
    }

    // The default choice comes before the measurement, so that the recomputation the measurement sets off sees
    // it; a kind that measures 0 then loses its choice, as any measured album does.
    const DefaultAlbums defaults = defaultAssetsGroup();
    // No saved list ticks every album; a list with "Trip" ticks only "Trip"; a list that is
    // present but empty ticks none.
    if (scanPhotos) album->setPhotoSelected(!defaults.photos || contains(defaults.photos, album->name()));
    if (scanVideos) album->setVideoSelected(!defaults.videos || contains(defaults.videos, album->name()));

    // Listed before it is measured: a recomputation must never miss an album whose measurement set it off. It
    // goes into its place at once, so that a screen reading the list while the scan runs sees it in order.
    if ((scanPhotos && album->photoCount() > 0) || (scanVideos && album->videoCount() > 0)) {
        std::lock_guard manager(lock_);
        std::lock_guard list(listLock_);
        // upper_bound finds the first album that sorts after the new one, so an album whose name
        // compares equal goes behind those already there. This relies on the list being sorted
        // before the insertion.
        photoVideoAlbums_.insert(
            std::upper_bound(photoVideoAlbums_.begin(), photoVideoAlbums_.end(), album, comesBefore), album);
    }
    // Albums without entries are not listed but are measured all the same: their notification is
    // what brings handleAlbumAccounted() to its empty-list branch when every group of the library
    // is empty. The closure holds the album, so a reset() that clears the list does not destroy it
    // during the measurement.
    fnd::globalQueue(fnd::QueuePriority::High).async([album] { album->calculateSize(); });
}

void PhotoVideoManager::sortAlbums() {
    // The same lock order as in reset() and the insertion; taking the two the other way round
    // could deadlock against them.
    std::lock_guard manager(lock_);
    std::lock_guard list(listLock_);
    std::stable_sort(photoVideoAlbums_.begin(), photoVideoAlbums_.end(), comesBefore);
}

void PhotoVideoManager::handleAlbumAccounted() {
    {
        std::lock_guard manager(lock_);
        removeSymlink();
        const auto data = dataManager();
        // Starts from "data present" and takes it back below when the list is empty or an album is
        // still unmeasured.
        data->setHasPhotosData(true);
        data->setHasVideosData(true);
        const auto albums = photoVideoAlbums();
        // Nothing is left to measure, so the state counts as accounted although there is no data.
        if (albums.empty()) {
            setFAllAccounted(true);
            data->setHasPhotosData(false);
            data->setHasVideosData(false);
        } else {
            double sum = 0;
            bool everyAlbumMeasured = true;
            for (const auto& album : albums) {
                // One unmeasured album settles the outcome, so the loop ends there. The
                // notification of that album's own measurement brings the next recomputation.
                if (!album->isAllAcccounted()) {
                    data->setHasPhotosData(false);
                    data->setHasVideosData(false);
                    setFAllAccounted(false);
                    everyAlbumMeasured = false;
                    break;
                }
                sum += album->photoSize() + album->videoSize();
            }
            // Albums measured at 10, 0 and 2.5 MiB give 12.5 and set the state to true; it takes a
            // sum above 0.
            if (everyAlbumMeasured) setFAllAccounted(sum > 0);
        }
    }
    // Outside the lock: the observers read the totals again.
    fnd::NotificationCenter::shared().post(kAllAlbumsAccountedNotification);
}

// ---- Totals and counts ----

double PhotoVideoManager::totalPhotoSize() const {
    std::lock_guard list(listLock_);
    for (const auto& album : photoVideoAlbums_) {
        // -1.0 means "not known yet" and is returned as soon as one album is unmeasured, so that
        // no partial sum passes for the total. An empty list gives 0. The check and the sum share
        // one hold of the lock and so see the same list.
        if (!album->isAllAcccounted()) return -1.0;
    }
    return sumOver(photoVideoAlbums_, [](const PhotoVideoAlbum& album) { return album.photoSize(); });
}

double PhotoVideoManager::totalVideoSize() const {
    std::lock_guard list(listLock_);
    for (const auto& album : photoVideoAlbums_) {
        if (!album->isAllAcccounted()) return -1.0;
    }
    return sumOver(photoVideoAlbums_, [](const PhotoVideoAlbum& album) { return album.videoSize(); });
}

double PhotoVideoManager::selectedPhotoSize() const {
    std::lock_guard list(listLock_);
    // Has no -1.0 case: an unmeasured album adds the size it has so far, which is 0 for a freshly
    // scanned one. Callers that need a final figure must check the totals or the accounted state
    // as well.
    return sumOver(photoVideoAlbums_, [](const PhotoVideoAlbum& a) { return a.isPhotoSelected() ? a.photoSize() : 0; });
}

double PhotoVideoManager::selectedVideoSize() const {
    std::lock_guard list(listLock_);
    return sumOver(photoVideoAlbums_, [](const PhotoVideoAlbum& a) { return a.isVideoSelected() ? a.videoSize() : 0; });
}

int32_t PhotoVideoManager::totalPhotoCount() const {
    std::lock_guard list(listLock_);
    // Counts come from the entry lists and are right before any measurement. An asset that belongs
    // to two albums counts twice.
    return static_cast<int32_t>(
        sumOver(photoVideoAlbums_, [](const PhotoVideoAlbum& a) { return static_cast<double>(a.photoCount()); }));
}

int32_t PhotoVideoManager::totalVideoCount() const {
    std::lock_guard list(listLock_);
    return static_cast<int32_t>(
        sumOver(photoVideoAlbums_, [](const PhotoVideoAlbum& a) { return static_cast<double>(a.videoCount()); }));
}

int32_t PhotoVideoManager::selectedPhotoCount() const {
    std::lock_guard list(listLock_);
    return static_cast<int32_t>(sumOver(photoVideoAlbums_, [](const PhotoVideoAlbum& a) {
        // Follows the tick of the album, so the value may drop when a measurement finds a kind of
        // size 0 and removes its choice.
        return a.isPhotoSelected() ? static_cast<double>(a.photoCount()) : 0.0;
    }));
}

int32_t PhotoVideoManager::selectedVideoCount() const {
    std::lock_guard list(listLock_);
    return static_cast<int32_t>(sumOver(photoVideoAlbums_, [](const PhotoVideoAlbum& a) {
        return a.isVideoSelected() ? static_cast<double>(a.videoCount()) : 0.0;
    }));
}

std::vector<std::shared_ptr<BackupSessionAlbum>> PhotoVideoManager::albums() const {
    std::lock_guard list(listLock_);
    // A new vector of base-class pointers to the same albums: later changes to the list do not
    // show in it, changes to an album do.
    return {photoVideoAlbums_.begin(), photoVideoAlbums_.end()};
}

bool PhotoVideoManager::hasDefaultPhotos() const {
    const DefaultAlbums defaults = defaultAssetsGroup();
    // False both for an absent list and for an empty one, although the scan treats the two in
    // opposite ways.
    return defaults.photos && !defaults.photos->empty();
}

bool PhotoVideoManager::hasDefaultVideos() const {
    const DefaultAlbums defaults = defaultAssetsGroup();
    return defaults.videos && !defaults.videos->empty();
}

// ---- Export ----

bool PhotoVideoManager::prepareBackupWithName(const std::string& name, bool photoOnly) {
    // One export at a time: exports share the media link, the progress message and, when the names
    // are equal, the target folder.
    std::lock_guard exporting(exportLock_);
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    createSymlink();
    // The folder is cleared first, so files left from an earlier export of the same name cannot
    // end up in this one.
    const std::string folder = fnd::joinPath(supervisor.temporaryDirectory(), name);
    (void)fnd::removeTree(folder);
    // Remembered so that it can be shown again after each album, whatever message was shown while
    // that album was being written.
    const std::string keptMessage = supervisor.progressMessage();

    // The list as it stands now: a scan that starts meanwhile does not change what this export writes.
    bool whole = true;
    for (const auto& album : photoVideoAlbums()) {
        if (supervisor.isCanceled()) {
            // A cancelled export is never reported as whole, even if every album written so far
            // succeeded.
            whole = false;
            break;
        }
        if (photoOnly ? album->isPhotoSelected() : album->isVideoSelected()) {
            // The export call stands left of "&& whole" on purpose: with the operands swapped, one
            // failed album would short-circuit the expression and the albums after it would not be
            // written.
            whole = album->prepareBackupInDirectory(folder, photoOnly) && whole;
        }
        supervisor.notifyProgress(0.0, keptMessage);
    }
    supervisor.notifyProgress(0.0, std::nullopt);
    removeSymlink();
    if (!whole) FND_LOG(fnd::format(kNotWholeFormat, name));
    // Asks once more, because the loop looks only before each album; a cancel during the last one
    // would otherwise go unnoticed.
    return whole && !supervisor.isCanceled();
}

// ---- Import ----

std::shared_ptr<PhotoVideoManager::ImportTicket> PhotoVideoManager::beginImport(std::function<void()> onFailure) {
    // shared_from_this() requires a manager owned by a shared_ptr, which the create functions
    // ensure.
    return std::make_shared<ImportTicket>(shared_from_this(), std::move(onFailure));
}

void PhotoVideoManager::waitForAlbumImports() {
    ImportsInFlight& imports = importsInFlight();
    std::unique_lock held(imports.lock);
    // Waits without a time limit for the imports of the whole process, including ones started
    // elsewhere. A thread that still holds a ticket must not call this, as the count could then
    // never reach 0.
    fnd::Clock::shared().waitUntil(held, imports.ended, fnd::Clock::distantFuture, [&] { return imports.count == 0; });
}

std::vector<std::string> PhotoVideoManager::restoreExportedAlbums(
    const std::vector<std::shared_ptr<BackupSessionAlbum>>& albums, const std::string& exportFolder, bool photoOnly) {
    // No folder means that nothing was exported; the empty result reads as "no album failed".
    if (!fnd::isDirectory(exportFolder)) return {};
    const auto manager = sharedPhotoVideoManager();
    const auto failed = std::make_shared<FailedAlbums>();
    for (const auto& album : albums) {
        if (!album) continue;
        const std::string name = album->name();
        // The list of failures is shared, not a plain local: a ticket announces its end in its
        // destructor body, before its callback member is destroyed, so the callback may briefly
        // outlive this function.
        manager->restorePhotoVideoAlbum(album, exportFolder, photoOnly, [failed, name] { failed->add(name); });
    }
    // All albums are started first and waited for together. Reading the names earlier would miss
    // failures that are still to come.
    waitForAlbumImports();
    return failed->names();
}

void PhotoVideoManager::restorePhotoVideoAlbum(const std::shared_ptr<BackupSessionAlbum>& album,
                                               const std::string& folder, bool photoOnly) {
    // Passes an empty callback, so failures are only logged. Returns before the files are saved;
    // waitForAlbumImports() is the way to wait for them.
    restorePhotoVideoAlbum(album, folder, photoOnly, {});
}

void PhotoVideoManager::restorePhotoVideoAlbum(const std::shared_ptr<BackupSessionAlbum>& album,
                                               const std::string& folder, bool photoOnly,
                                               std::function<void()> onFailure) {
    if (!album) return;
    const std::string name = album->name();
    // The name comes from the session: it may only ever be one folder below the import folder.
    if (!dev::isPlainPathComponent(name)) {
        FND_LOG(fnd::format(kNotPlainAlbumFormat, name));
        // No ticket exists yet at this point, so the callback is called directly, before the
        // function returns.
        if (onFailure) onFailure();
        return;
    }
    const std::string albumFolder = fnd::joinPath(folder, name);
    auto listed = fnd::listFolder(albumFolder);
    if (!listed) {
        FND_LOG(fnd::format(kListingErrorFormat, listed.error().text));
        if (onFailure) onFailure();
        return;
    }
    createSymlink();
    // Made only after the checks, so an album refused above never counts as in flight. From here
    // on failures are reported through the ticket, which now owns the callback.
    const auto ticket = beginImport(std::move(onFailure));
    const std::vector<std::string> entries = listed.value();
    std::weak_ptr<PhotoVideoManager> weak = weak_from_this();
    // The list of files is taken before the album is looked up, so the import covers exactly the
    // entries found at that moment. The captured ticket keeps the import in flight during the
    // search.
    withAlbumNamed(name, ticket, photoOnly, [weak, ticket, albumFolder, entries, photoOnly](const auto& group) {
        if (auto self = weak.lock()) self->insertFiles(entries, group, albumFolder, photoOnly, ticket);
    });
}

void PhotoVideoManager::withAlbumNamed(const std::string& name, const std::shared_ptr<ImportTicket>& ticket,
                                       bool photoOnly, std::function<void(const std::shared_ptr<photos::AssetsGroup>&)> use) {
    // Looks for an album of that name, makes one if there is none, and hands it to use. On failure
    // use is not called and the ticket reports it instead. A null group passed to use stands for
    // the camera roll.
    std::weak_ptr<PhotoVideoManager> weak = weak_from_this();
    photos::findAlbumWithName(
        assetsLibrary_,
        [weak, ticket, name, photoOnly, use](const std::shared_ptr<photos::AssetsGroup>& group, bool& stop) {
            auto self = weak.lock();
            if (!self) {
                stop = true;
                return;
            }
            if (group) {
                if (fnd::textEquals(group->name(), name, fnd::CaseInsensitive)) {
                    // The first group whose name matches, ignoring case, is taken: "trip" goes
                    // into an existing "Trip" and no second album is made.
                    stop = true;
                    use(group);
                }
                return;
            }
            // Reached with the null group, when no name matched. The camera roll is not created as
            // an album; saving without a group puts the files there.
            if (isCameraRoll(name)) {
                use(nullptr);
                return;
            }
            photos::createAlbumWithName(
                self->assetsLibrary_, name,
                [ticket, name, photoOnly, use](const std::shared_ptr<photos::AssetsGroup>& made) {
                    // The library can answer the creation without an error and still without an
                    // album; that counts as a failure too.
                    if (!made) {
                        FND_LOG(fnd::format(kAlbumNotCreatedFormat, name, kAlbumNotMadeText));
                        ticket->fail();
                        return;
                    }
                    FND_LOG(fnd::format(kAlbumCreatedFormat, photoOnly, name, made->url()));
                    use(made);
                },
                [name, ticket](const photos::Error& error) {
                    FND_LOG(fnd::format(kAlbumNotCreatedFormat, name, error.description()));
                    ticket->fail();
                });
        },
        [name, ticket](const photos::Error& error) {
            FND_LOG(fnd::format(kAlbumNotFoundFormat, name, error.description()));
            ticket->fail();
        });
}

std::vector<std::string> PhotoVideoManager::restoreAlbumMembership(
    const std::vector<std::shared_ptr<BackupSessionAlbum>>& albums,
    const std::vector<std::pair<std::string, std::string>>& restoredFiles, bool photoOnly) {
    const auto manager = sharedPhotoVideoManager();
    const auto failed = std::make_shared<FailedAlbums>();
    // The link stays in place until all additions have been answered; it is removed after the wait
    // at the end.
    createSymlink();
    for (const auto& stored : albums) {
        // Only a PhotoVideoAlbum carries the file names needed here; other kinds of session album
        // are skipped without being reported.
        const auto album = std::dynamic_pointer_cast<PhotoVideoAlbum>(stored);
        if (!album) continue;
        const std::string name = album->name();
        // The saved photos hold every restored file already.
        if (isCameraRoll(name)) continue;
        if (!dev::isPlainPathComponent(name)) {
            FND_LOG(fnd::format(kNotPlainAlbumFormat, name));
            failed->add(name);
            continue;
        }
        std::vector<std::string> paths;
        // Inside this loop name is a file name and hides the album's name of the same spelling,
        // which is why the album is addressed as album->name().
        for (const std::string& name : PhotoVideoAlbum::asssetsNameFrom(photoOnly ? album->photos() : album->videos())) {
            // Each pair holds a file name and the path where that file was restored. If a name
            // occurs twice, the first pair wins.
            const auto file = std::find_if(restoredFiles.begin(), restoredFiles.end(),
                                           [&](const auto& entry) { return entry.first == name; });
            if (file == restoredFiles.end()) {
                FND_LOG(fnd::format(kNotRestoredFileFormat, name, album->name()));
                // A missing file marks the album as failed, but the files that were found are
                // still added to it.
                failed->add(album->name());
                continue;
            }
            paths.push_back(file->second);
        }
        // Skipped before the lookup, so an album none of whose files came back is not created
        // empty.
        if (paths.empty()) continue;
        const auto ticket = manager->beginImport([failed, name] { failed->add(name); });
        std::weak_ptr<PhotoVideoManager> weak = manager;
        manager->withAlbumNamed(album->name(), ticket, photoOnly, [weak, ticket, paths](const auto& group) {
            auto self = weak.lock();
            // withAlbumNamed() passes a null group only for the camera roll, which was skipped
            // above.
            if (!self || !group) return;
            for (const std::string& path : paths) self->addRestoredFile(path, group, ticket);
        });
    }
    waitForAlbumImports();
    removeSymlink();
    return failed->names();
}

void PhotoVideoManager::addRestoredFile(const std::string& path, const std::shared_ptr<photos::AssetsGroup>& album,
                                        const std::shared_ptr<ImportTicket>& ticket) {
    const std::string albumName = album->name();
    std::weak_ptr<PhotoVideoManager> weak = weak_from_this();
    // Nothing is deleted on success, unlike in saveFile(): the path is the restored file itself,
    // not a temporary copy.
    auto completion = [path, albumName, ticket](const std::optional<photos::Error>& error) {
        if (!error) return;
        FND_LOG(fnd::format(kNotSavedFormat, path, albumName, error->description()));
        ticket->fail();
    };
    // Asks the library for the asset with the same contents as the file. The album then gets a
    // reference to that asset by its URL, and nothing is imported.
    assetsLibrary_->assetWithContentsOfFile(
        path,
        [weak, path, album, albumName, completion, ticket](const std::shared_ptr<photos::Asset>& existing) {
            auto self = weak.lock();
            if (!self) return;
            // The file came back into the camera folders; one the library does not list is not copied a second time.
            if (!existing) {
                FND_LOG(fnd::format(kNotInLibraryFormat, path, albumName));
                ticket->fail();
                return;
            }
            photos::addAssetURL(self->assetsLibrary_, existing->url(), album, completion);
        },
        [completion](const photos::Error& error) { completion(error); });
}

void PhotoVideoManager::insertAssets(const std::vector<std::string>& names,
                                     const std::shared_ptr<photos::AssetsGroup>& album,
                                     const std::string& mediaDirectory, bool photoOnly) {
    // Uses a ticket of its own without a failure callback: errors are only logged, yet
    // waitForAlbumImports() covers these saves too. A null album means the camera roll.
    insertFiles(names, album, mediaDirectory, photoOnly, beginImport());
}

void PhotoVideoManager::insertFiles(const std::vector<std::string>& names,
                                    const std::shared_ptr<photos::AssetsGroup>& album,
                                    const std::string& mediaDirectory, bool photoOnly,
                                    const std::shared_ptr<ImportTicket>& ticket) {
    // Every save is started without waiting for the one before; the ticket ends with the last answer.
    fnd::globalQueue(fnd::QueuePriority::High).async([weak = weak_from_this(), names, album, mediaDirectory,
                                                      photoOnly, ticket] {
        // The ticket in the closure holds the manager, so this succeeds as long as the import is
        // under way.
        auto self = weak.lock();
        if (!self) return;
        for (const auto& name : names) self->saveFile(name, album, mediaDirectory, photoOnly, ticket);
    });
}

void PhotoVideoManager::saveFile(const std::string& name, const std::shared_ptr<photos::AssetsGroup>& album,
                                 const std::string& mediaDirectory, bool photoOnly,
                                 const std::shared_ptr<ImportTicket>& ticket) {
    // Used for the log only; the saves below are given the null album itself.
    const std::string albumName = album ? album->name() : std::string(kCameraRollName);
    const std::string path = fnd::joinPath(mediaDirectory, name);
    // A link or a folder among the files of an archive is nothing to hand to the library.
    if (!dev::isPlainPathComponent(name) || !fnd::isRegularFile(path)) {
        FND_LOG(fnd::format(kNotSavedFormat, name, albumName, kNotAFileText));
        ticket->fail();
        return;
    }
    // Shared by every way a save can end. The temporary file goes only after a success, so a
    // failed file stays in the folder and keeps the folder from being removed.
    auto completion = [name, albumName, path, mediaDirectory, ticket](const std::optional<photos::Error>& error) {
        if (error) {
            FND_LOG(fnd::format(kNotSavedFormat, name, albumName, error->description()));
            ticket->fail();
            return;
        }
        // A file that cannot be deleted is only logged and does not fail the album, since its
        // picture or video is already in the library.
        if (auto removed = fnd::removeFile(path); !removed) {
            FND_LOG(fnd::format(kNotDeletedFormat, path, removed.error().text));
            return;
        }
        std::lock_guard cleaning(ticket->cleanUp);
        auto left = fnd::listFolder(mediaDirectory);
        // Only the completion that finds the folder empty goes on. If two files end together, both
        // may have been deleted before the first listing; the second completion then waits for the
        // lock, fails to list the removed folder and returns here.
        if (!left || !left.value().empty()) return;
        removeSymlink();
        if (auto removed = fnd::removeFolder(mediaDirectory); !removed) {
            FND_LOG(fnd::format(kNotDeletedFormat, mediaDirectory, removed.error().text));
        }
    };
    // A file the library holds already (its own folders came back from the same backup) is not saved a second
    // time: the album only gets the asset that is there.
    std::weak_ptr<PhotoVideoManager> weak = weak_from_this();
    assetsLibrary_->assetWithContentsOfFile(
        path,
        [weak, name, albumName, path, album, photoOnly, completion, ticket](const std::shared_ptr<photos::Asset>& existing) {
            auto self = weak.lock();
            if (!self) return;
            if (existing) {
                if (album) {
                    photos::addAssetURL(self->assetsLibrary_, existing->url(), album, completion);
                } else {
                    // Without an album there is nothing to add: the asset is in the library
                    // already, so the call only removes the temporary file.
                    completion(std::nullopt);
                }
                return;
            }
            if (!photoOnly) {
                // Videos are handed over by path and so are not read into memory here, whatever
                // their size.
                photos::saveVideoAtPath(self->assetsLibrary_, path, album, completion);
                return;
            }
            // Reads at most 536870912 bytes (512 MiB). A file that is larger or unreadable is
            // reported as a failure and stays in its folder.
            auto bytes = fnd::readFile(path, kLargestImageBytes);
            if (!bytes) {
                FND_LOG(fnd::format(kNotSavedFormat, name, albumName, bytes.error().text));
                ticket->fail();
                return;
            }
            photos::saveImage(self->assetsLibrary_, std::move(bytes.value()), album, completion);
        },
        [completion](const photos::Error& error) { completion(error); });
}

// ---- Accessors ----

std::vector<std::shared_ptr<PhotoVideoAlbum>> PhotoVideoManager::photoVideoAlbums() const {
    // Returns a copy, so callers can walk it without holding the lock while a scan changes the
    // list. The albums themselves are shared.
    std::lock_guard list(listLock_);
    return photoVideoAlbums_;
}

void PhotoVideoManager::setPhotoVideoAlbums(std::vector<std::shared_ptr<PhotoVideoAlbum>> albums) {
    // Replaces the list as given, without sorting it and without stopping a running scan, which
    // may go on inserting into the new list.
    std::lock_guard manager(lock_);
    std::lock_guard list(listLock_);
    photoVideoAlbums_ = std::move(albums);
}

std::vector<std::shared_ptr<photos::AssetsGroup>> PhotoVideoManager::groups() const {
    // Guarded by lock_ and not by listLock_, which covers only the album list.
    std::lock_guard manager(lock_);
    return groups_;
}

PhotoVideoManager::DefaultAlbums PhotoVideoManager::defaultAssetsGroup() const {
    // A copy as well, so the choices can be tested without holding the lock; a reset() meanwhile
    // does not change the copy.
    std::lock_guard manager(lock_);
    return defaultAssetsGroup_;
}

void PhotoVideoManager::setDefaultAssetsGroup(DefaultAlbums defaults) {
    std::lock_guard manager(lock_);
    defaultAssetsGroup_ = std::move(defaults);
}

} // namespace tessaly
