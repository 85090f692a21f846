#pragma once
// PhotoVideoReceiver: what the screens and the data manager read of the photo and video albums of a mode: the
// photo manager answers for the device's library (backup mode), a backup session for its archived albums (restore
// mode). Sizes are in MiB.
#include <cstdint>
#include <memory>
#include <vector>

namespace tessaly {

class BackupSessionAlbum;

class PhotoVideoReceiver {
public:
    virtual ~PhotoVideoReceiver() = default;

    // Whether every album has been measured.
    virtual bool isAllAcccounted() const = 0;
    virtual double totalPhotoSize() const = 0;
    virtual double totalVideoSize() const = 0;
    virtual double selectedPhotoSize() const = 0;
    virtual double selectedVideoSize() const = 0;
    virtual int32_t totalPhotoCount() const = 0;
    virtual int32_t totalVideoCount() const = 0;
    virtual int32_t selectedPhotoCount() const = 0;
    virtual int32_t selectedVideoCount() const = 0;
    // The live albums in their order, which a new session picks its chosen ones from (none for a holder that has
    // no live albums).
    virtual std::vector<std::shared_ptr<BackupSessionAlbum>> albums() const { return {}; }
};

} // namespace tessaly
