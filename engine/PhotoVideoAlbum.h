#pragma once
// PhotoVideoAlbum: one album of the photo library as an item the user ticks, for its photos and for its videos:
// what it holds, how large that is, whether it is chosen for the photo and for the video backup (or restore), and
// whether its sizes are known. A live album lists the library's assets of its group, measures them and exports
// them into files; an album read back from a session lists the file names that were backed up.
//
// Threads: calculateSize() runs under the album's own lock, so a second call waits for the first and finds the
// album measured. The choices and sizes are atomics and the lists sit behind a lock of their own, so screens read
// them while a background queue measures.
#include "model/BackupSessionAlbum.h"
#include "model/DefaultSelections.h"

#include "gui/Image.h"
#include "photos/Asset.h"
#include "photos/AssetsGroup.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaly {

// Posted (no object) by calculateSize() on the measuring thread once an album's sizes are known.
inline constexpr char kAlbumAccountedNotification[] = "ALBUM_ACCOUNTED";
// Keys of the default album choices by kind, and the stems of their settings ("Photos_Backup", "Videos_Restore"),
// which are the stock-app kinds' own.
inline constexpr char kPhotosDefaultsKey[] = "PHOTOS";
inline constexpr char kVideosDefaultsKey[] = "VIDEOS";
inline constexpr const char* kPhotosDefaultsStem = kStockAppDefaultStems[static_cast<size_t>(StockAppKind::Photos)];
inline constexpr const char* kVideosDefaultsStem = kStockAppDefaultStems[static_cast<size_t>(StockAppKind::Videos)];

class PhotoVideoAlbum : public BackupSessionAlbum {
public:
    static constexpr char kArchiveClassName[] = "PhotoVideoAlbum";
    // The most bytes of an asset that the export holds in memory at once.
    static constexpr int64_t kExportChunkLength = 10485760;

    // One entry of the photo or video list: a library asset in a live album, a file name in an album read back.
    using Entry = std::variant<std::shared_ptr<photos::Asset>, std::string>;
    using Entries = std::vector<Entry>;

    // The restore defaults: the album names of "Photos_Restore" and "Videos_Restore", each none when the setting
    // is absent. Read once per run, at the first use.
    struct RestoreDefaults {
        std::optional<std::vector<std::string>> photos;
        std::optional<std::vector<std::string>> videos;
    };
    static const RestoreDefaults& restoreDefaults();

    // Empty, sizes 0, not measured, chosen for neither kind.
    explicit PhotoVideoAlbum(std::string name);
    // An archived album: measured, chosen by the restore defaults, its size the photo and video sizes read.
    explicit PhotoVideoAlbum(fnd::KeyedDecoder& coder);

    static std::shared_ptr<PhotoVideoAlbum> decode(fnd::KeyedDecoder& coder);
    void encodeWithCoder(fnd::KeyedEncoder& coder) const override;
    const char* className() const override { return kArchiveClassName; }
    // "<item> {measured} (P[chosen]:count->size Mb | V[chosen]:count->size Mb)"
    std::string description() const override;

    // The file name of each entry, in order: an asset's default representation's, a read-back entry's own;
    // assets without a representation or a file name are left out.
    static std::vector<std::string> asssetsNameFrom(const Entries& assets);

    // Measures the album once: the sizes of its assets' files, in MiB; a kind of size 0 loses its choice; then
    // posts "ALBUM_ACCOUNTED". Nothing when the album is measured already.
    void calculateSize();

    // Writes the photos (photoOnly) or the videos that the group holds now into the folder `directory`/<name>,
    // one file per asset named by its file name, each copied in chunks of at most kExportChunkLength bytes.
    // Returns once every file is written; false when the folder or a file could not be written whole (a file
    // that failed is not left behind, and the other assets are still written), or when a cancelled run stopped
    // the export between two assets.
    bool prepareBackupInDirectory(const std::string& directory, bool photoOnly);

    bool isEditable() const { return editable_.load(std::memory_order_relaxed); }
    void setEditable(bool editable) { editable_.store(editable, std::memory_order_relaxed); }
    bool isPhotoSelected() const override { return photoSelected_.load(std::memory_order_relaxed); }
    void setPhotoSelected(bool selected) override { photoSelected_.store(selected, std::memory_order_relaxed); }
    bool isVideoSelected() const override { return videoSelected_.load(std::memory_order_relaxed); }
    void setVideoSelected(bool selected) override { videoSelected_.store(selected, std::memory_order_relaxed); }
    // Spelled as the rest of the program asks for it.
    bool isAllAcccounted() const { return allAccounted_.load(std::memory_order_relaxed); }
    void setFAllAccounted(bool accounted) { allAccounted_.store(accounted, std::memory_order_relaxed); }

    Entries photos() const;
    void setPhotos(Entries photos);
    Entries videos() const;
    void setVideos(Entries videos);
    size_t photoCount() const override;
    size_t videoCount() const override;

    gui::Image posterImage() const;
    void setPosterImage(gui::Image image);
    // The poster's own bytes (an encoded picture) where an archive held them rather than an image name; the
    // screen shows them, as the image layer makes images from files and names only.
    std::optional<std::string> posterImageData() const;
    void setPosterImageData(std::optional<std::string> bytes);

    double photoSize() const override { return photoSize_.load(std::memory_order_relaxed); }
    void setPhotoSize(double size) { photoSize_.store(size, std::memory_order_relaxed); }
    double videoSize() const override { return videoSize_.load(std::memory_order_relaxed); }
    void setVideoSize(double size) { videoSize_.store(size, std::memory_order_relaxed); }

    std::shared_ptr<photos::AssetsGroup> assetsGroup() const;
    void setAssetsGroup(std::shared_ptr<photos::AssetsGroup> group);

private:
    static double mebibytesOf(const Entries& entries);
    // Copies one asset into the album folder; false (logged) when it could not be written whole.
    static bool exportAsset(const photos::Asset& asset, const std::string& albumFolder);

    void readPosterImage(fnd::KeyedDecoder& coder);

    std::atomic<bool> editable_{false};
    std::atomic<bool> photoSelected_{false};
    std::atomic<bool> videoSelected_{false};
    std::atomic<bool> allAccounted_{false};
    std::atomic<double> photoSize_{0};
    std::atomic<double> videoSize_{0};

    std::mutex measureMutex_;
    mutable std::mutex fieldsMutex_;
    Entries photos_;
    Entries videos_;
    gui::Image posterImage_;
    std::optional<std::string> posterImageData_;
    std::shared_ptr<photos::AssetsGroup> assetsGroup_;
};

// Registers PhotoVideoAlbum with the keyed archive (once; later calls do nothing). The program's start calls it
// with the model's classes (registerProgramArchiveClasses) before the first archive.
void registerPhotoVideoAlbumArchiveClass();

} // namespace tessaly
