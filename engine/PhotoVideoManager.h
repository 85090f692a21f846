#pragma once
// PhotoVideoManager: the one object of the process that works with the photo library. It lists the library's
// albums (those that hold a photo or video of a scanned kind), measures them in the background and says when all
// are measured ("ALL_ALBUMS_ACCOUNTED"), answers the sizes and counts of backup mode, exports the chosen albums
// into the temporary folder for a backup and saves album folders back into the library on restore.
//
// The program runs as root while the library belongs to the mobile user: around its work with the library the
// manager makes root's media folder a link to the mobile user's (createSymlink) and removes it afterwards. Only a
// link (or nothing) is ever removed there; a real folder in its place is logged and left alone.
//
// Threads: reset() and the export run on any thread but the main one (the export blocks its caller until every
// file is written); the library answers on its own queues; the recomputation after each measured album runs on the
// main queue. Locks: the manager's lock, then the list's. Every change of the album list holds both; the totals
// and counts hold only the list's, so a screen that asks is never held up by the manager's work.
#include "engine/PhotoVideoAlbum.h"
#include "model/PhotoVideoReceiver.h"

#include "fnd/threads/NotificationCenter.h"
#include "photos/AssetsGroup.h"
#include "photos/AssetsLibrary.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

class PhotoVideoManager final : public PhotoVideoReceiver, public std::enable_shared_from_this<PhotoVideoManager> {
    struct Private {};

public:
    // Keys of `defaultAssetsGroup`, and the name of the saved-photos album.
    static constexpr char kPhotosKey[] = "PHOTOS";
    static constexpr char kVideosKey[] = "VIDEOS";
    static constexpr char kCameraRollName[] = "Camera Roll";
    // Root's media folder, which becomes a link to the mobile user's while the library is in use.
    static constexpr char kRootMediaPath[] = "/var/root/Media";

    struct DefaultAlbums {
        std::optional<std::vector<std::string>> photos;
        std::optional<std::vector<std::string>> videos;
    };

    // The process's manager, made at the first call (with the link to the media folder) and kept for the run.
    static std::shared_ptr<PhotoVideoManager> sharedPhotoVideoManager();
    // A manager of its own on a library of the caller's choice.
    static std::shared_ptr<PhotoVideoManager> createForTesting(photos::LibraryOptions options);

    PhotoVideoManager(Private, photos::LibraryOptions options);
    ~PhotoVideoManager() override;
    PhotoVideoManager(const PhotoVideoManager&) = delete;
    PhotoVideoManager& operator=(const PhotoVideoManager&) = delete;

    // Root's media folder as a link to the mobile user's, and its removal; both leave a real folder alone.
    static void createSymlink();
    static void removeSymlink();

    // Lists the library's albums anew and measures them in the background (nothing when neither photos nor videos
    // are scanned). Returns before the library has answered.
    void reset();
    // "Camera Roll" (case ignored) first, the others by name, case ignored.
    void sortAlbums();
    // Makes the album of one group, lists it when it holds something of a scanned kind and queues its measurement.
    void buildPhotoVideoAlbumUsing(const std::shared_ptr<photos::AssetsGroup>& group);
    // The group's assets under the filter, in the group's order; the group keeps the filter.
    static void buildMediaAlbumUsing(PhotoVideoAlbum::Entries& entries, photos::AssetsFilter filter,
                                     const std::shared_ptr<photos::AssetsGroup>& group);
    // Recomputes the overall state once an album was measured, then posts "ALL_ALBUMS_ACCOUNTED". Main queue.
    void handleAlbumAccounted();

    // PhotoVideoReceiver: the listed albums of the library.
    bool isAllAcccounted() const override { return fAllAccounted_.load(std::memory_order_relaxed); }
    void setFAllAccounted(bool accounted) { fAllAccounted_.store(accounted, std::memory_order_relaxed); }
    // -1 while a listed album is not measured yet.
    double totalPhotoSize() const override;
    double totalVideoSize() const override;
    double selectedPhotoSize() const override;
    double selectedVideoSize() const override;
    int32_t totalPhotoCount() const override;
    int32_t totalVideoCount() const override;
    int32_t selectedPhotoCount() const override;
    int32_t selectedVideoCount() const override;
    std::vector<std::shared_ptr<BackupSessionAlbum>> albums() const override;

    // Whether the stored default choice names at least one album for photos (videos).
    bool hasDefaultPhotos() const;
    bool hasDefaultVideos() const;
    bool hasDefaultPhotoVideo() const { return hasDefaultPhotos() || hasDefaultVideos(); }

    // Writes the albums chosen for photos (photoOnly) or videos into "<temporary folder>/<name>/<album>/", one file
    // per asset, and returns when done. Stops between assets when the run is cancelled. True when every chosen
    // album was written whole.
    bool prepareBackupWithName(const std::string& name, bool photoOnly);

    // Saves the files of "<folder>/<album name>" into the library and into the album of that name (found with case
    // ignored, or made; "Camera Roll" goes into the saved photos only). Each file saved is deleted, and the folder
    // once empty. Returns at once; waitForAlbumImports() waits for the end.
    void restorePhotoVideoAlbum(const std::shared_ptr<BackupSessionAlbum>& album, const std::string& folder,
                                bool photoOnly);
    // Saves those files of the folder, all at once, into the library and the album (none: the saved photos only).
    void insertAssets(const std::vector<std::string>& names, const std::shared_ptr<photos::AssetsGroup>& album,
                      const std::string& mediaDirectory, bool photoOnly);
    // Blocks until every album import of the process started so far has ended (without making the shared
    // manager when there is none).
    static void waitForAlbumImports();
    // Imports each of the albums from the export folder that a restored photo (photoOnly) or video archive put back
    // ("<temporary folder>/Photos" or "Videos"), through the shared manager, and waits until every save has
    // answered; nothing when the archive held no such folder. The names of the albums that did not come back whole.
    static std::vector<std::string> restoreExportedAlbums(const std::vector<std::shared_ptr<BackupSessionAlbum>>& albums,
                                                          const std::string& exportFolder, bool photoOnly);

    // Puts the restored camera files back into the albums of a session whose archives hold each photo once: each
    // album (found by name with case ignored, or made) gets the restored files (file name, path) that it names
    // among its photos (photoOnly) or videos. Waits until every addition has answered. The names of the
    // albums that did not come back whole (a file missing from the camera folders, or refused by the library).
    static std::vector<std::string> restoreAlbumMembership(
        const std::vector<std::shared_ptr<BackupSessionAlbum>>& albums,
        const std::vector<std::pair<std::string, std::string>>& restoredFiles, bool photoOnly);

    std::vector<std::shared_ptr<PhotoVideoAlbum>> photoVideoAlbums() const;
    void setPhotoVideoAlbums(std::vector<std::shared_ptr<PhotoVideoAlbum>> albums);
    const std::shared_ptr<photos::AssetsLibrary>& assetsLibrary() const { return assetsLibrary_; }
    std::vector<std::shared_ptr<photos::AssetsGroup>> groups() const;
    DefaultAlbums defaultAssetsGroup() const;
    void setDefaultAssetsGroup(DefaultAlbums defaults);

private:
    // An album import in flight, from restorePhotoVideoAlbum() to its last save's answer.
    class ImportTicket;

    void observeMeasuredAlbums();
    // Hands `use` the user's album of that name (case ignored), made when missing; none for "Camera Roll".
    void withAlbumNamed(const std::string& name, const std::shared_ptr<ImportTicket>& ticket, bool photoOnly,
                        std::function<void(const std::shared_ptr<photos::AssetsGroup>&)> use);
    // Adds the library's asset of a restored file to the album.
    void addRestoredFile(const std::string& path, const std::shared_ptr<photos::AssetsGroup>& album,
                         const std::shared_ptr<ImportTicket>& ticket);
    void showAccessError(const photos::Error& error);
    // `onFailure` runs for every part of the import that does not come back.
    std::shared_ptr<ImportTicket> beginImport(std::function<void()> onFailure = {});
    void restorePhotoVideoAlbum(const std::shared_ptr<BackupSessionAlbum>& album, const std::string& folder,
                                bool photoOnly, std::function<void()> onFailure);
    void insertFiles(const std::vector<std::string>& names, const std::shared_ptr<photos::AssetsGroup>& album,
                     const std::string& mediaDirectory, bool photoOnly, const std::shared_ptr<ImportTicket>& ticket);
    void saveFile(const std::string& name, const std::shared_ptr<photos::AssetsGroup>& album,
                  const std::string& mediaDirectory, bool photoOnly, const std::shared_ptr<ImportTicket>& ticket);

    std::atomic<bool> fAllAccounted_{false};
    const std::shared_ptr<photos::AssetsLibrary> assetsLibrary_;

    // The manager's lock: album builds, the recomputation, the scan's state.
    mutable std::recursive_mutex lock_;
    // The list's lock, inside the manager's.
    mutable std::recursive_mutex listLock_;
    std::vector<std::shared_ptr<PhotoVideoAlbum>> photoVideoAlbums_;
    std::vector<std::shared_ptr<photos::AssetsGroup>> groups_;
    DefaultAlbums defaultAssetsGroup_;
    // Answers of an earlier scan that come in after a newer one has started are dropped.
    uint64_t scanGeneration_ = 0;
    // One export at a time: two would write into the same folder.
    std::mutex exportLock_;

    fnd::NotificationCenter::Token accountedObservation_ = 0;
};

} // namespace tessaly
