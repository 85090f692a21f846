/*
 * Gives session tests an album that can be written to a keyed archive and read back. Names and
 * sizes come in through the public lists and setSizes, the selection flags decide which half
 * encode writes, and the decoding constructor reads the same keys again. Call registerClass before
 * such an album is archived or unarchived, since it hands the registry the functions for both
 * directions.
 */
#pragma once
// The album record as session archives hold it (the photo manager's album lives in the engine, above these tests):
// its archive keys and nothing of the photo library.
#include "model/BackupSessionAlbum.h"

#include "fnd/values/KeyedArchive.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing_support {

class ArchivedAlbum : public BackupSessionAlbum {
public:
    explicit ArchivedAlbum(std::string name) : BackupSessionAlbum(std::move(name)) {}
    explicit ArchivedAlbum(fnd::KeyedDecoder& coder) : BackupSessionAlbum(coder) {
        // The selection flags have no key, so a decoded album starts with both off. Choose photos
        // or videos again before encoding it, or their names and sizes stay out of the new
        // archive.
        photos = coder.decodeStringsForKey("photos");
        videos = coder.decodeStringsForKey("videos");
        editable = coder.decodeBoolForKey("fEditable");
        photoSize_ = coder.decodeDoubleForKey("photoSize");
        videoSize_ = coder.decodeDoubleForKey("videoSize");
        setSize(photoSize_ + videoSize_);
    }

    void encode(fnd::KeyedEncoder& coder) const {
        SelectableItem::encodeWithCoder(coder);
        // Only a chosen half is written. A chosen half whose list is unset goes out as an empty
        // list, so its key is still there.
        if (photoSelected_) {
            coder.encodeStrings(photos.value_or(std::vector<std::string>{}), "photos");
            coder.encodeDouble(photoSize_, "photoSize");
        }
        if (videoSelected_) {
            coder.encodeStrings(videos.value_or(std::vector<std::string>{}), "videos");
            coder.encodeDouble(videoSize_, "videoSize");
        }
        coder.encodeBool(editable, "fEditable");
    }

    static void registerClass() {
        fnd::ArchiveRegistry::shared().registerClass<ArchivedAlbum>(
            kArchiveClassName, {SelectableItem::kArchiveClassName},
            [](const ArchivedAlbum& album, fnd::KeyedEncoder& coder) { album.encode(coder); },
            [](fnd::KeyedDecoder& coder) { return std::make_shared<ArchivedAlbum>(coder); });
    }

    bool isPhotoSelected() const override { return photoSelected_; }
    void setPhotoSelected(bool selected) override { photoSelected_ = selected; }
    bool isVideoSelected() const override { return videoSelected_; }
    void setVideoSelected(bool selected) override { videoSelected_ = selected; }
    double photoSize() const override { return photoSize_; }
    double videoSize() const override { return videoSize_; }
    // An unset list counts as 0, the same as an empty one.
    size_t photoCount() const override { return photos ? photos->size() : 0; }
    size_t videoCount() const override { return videos ? videos->size() : 0; }
    void setSizes(double photoSize, double videoSize) {
        photoSize_ = photoSize;
        videoSize_ = videoSize;
        setSize(photoSize + videoSize);
    }

    std::optional<std::vector<std::string>> photos;
    std::optional<std::vector<std::string>> videos;
    bool editable = false;

private:
    bool photoSelected_ = false;
    bool videoSelected_ = false;
    double photoSize_ = 0;
    double videoSize_ = 0;
};

} // namespace tessaly::testing_support
