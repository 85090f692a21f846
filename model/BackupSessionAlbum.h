#pragma once
// BackupSessionAlbum: what a backup session reads of its photo and video albums. The album record of the photo
// manager (PhotoVideoAlbum, in the engine) derives from it, so that the session, which sits below the engine, holds
// and totals albums without knowing the photo library.
#include "model/SelectableItem.h"

#include <cstddef>
#include <string>

namespace tessaly {

class BackupSessionAlbum : public SelectableItem {
public:
    // The archive name of the album record, part of the stored format of sessions.
    static constexpr char kArchiveClassName[] = "PhotoVideoAlbum";

    explicit BackupSessionAlbum(std::string name) : SelectableItem(std::move(name)) {}
    explicit BackupSessionAlbum(fnd::KeyedDecoder& coder) : SelectableItem(coder) {}

    const char* className() const override { return kArchiveClassName; }

    // Chosen for the photo (video) backup or, in a session read back, for the photo (video) restore.
    virtual bool isPhotoSelected() const = 0;
    virtual void setPhotoSelected(bool selected) = 0;
    virtual bool isVideoSelected() const = 0;
    virtual void setVideoSelected(bool selected) = 0;
    // MiB of the album's photos and videos.
    virtual double photoSize() const = 0;
    virtual double videoSize() const = 0;
    // Entries of the album's photo and video lists (assets of a live album, file names of an archived one).
    virtual size_t photoCount() const = 0;
    virtual size_t videoCount() const = 0;
};

} // namespace tessaly
