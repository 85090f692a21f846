#pragma once
// AssetsLibrary: a handle on the device's photo library. It lists the groups (the saved photos and the user's
// albums), finds assets and groups by URL, saves images and videos into the saved photos and makes albums.
//
// Every answer comes through a block, called later on a global queue and never on the main queue (also when the
// handle is gone by then); the
// enumeration of groups reports each group and then, to end, no group. Access may be refused by the privacy
// setting of the library (kAccessFile), and every call then fails with the platform's codes -3311 (denied by the
// user) or -3312 (denied for every application).
#include "photos/Asset.h"
#include "photos/AssetsGroup.h"
#include "photos/Error.h"
#include "photos/FileReader.h"
#include "photos/LibraryStore.h"
#include "photos/PhotoTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace photos {

struct LibraryOptions {
    std::string mediaFolder = kMediaFolder;
    std::string accessFile = kAccessFile;
    // How asset bytes are read; the file system when none.
    std::shared_ptr<FileReader> reader;
};

class AssetsLibrary {
public:
    // A group, or none at the end; setting `stop` ends the enumeration without the closing report.
    using GroupBlock = std::function<void(const std::shared_ptr<AssetsGroup>& group, bool& stop)>;
    using GroupResultBlock = std::function<void(const std::shared_ptr<AssetsGroup>& group)>;
    using AssetResultBlock = std::function<void(const std::shared_ptr<Asset>& asset)>;
    using FailureBlock = std::function<void(const Error& error)>;
    // The new asset's URL, or the error of a failed save.
    using WriteCompletion = std::function<void(const std::optional<std::string>& assetURL, const std::optional<Error>& error)>;

    // The device's library.
    AssetsLibrary();
    explicit AssetsLibrary(LibraryOptions options);

    AuthorizationStatus authorizationStatus() const;

    // Reports every group whose type is in the mask, then none.
    void enumerateGroupsWithTypes(GroupTypes types, GroupBlock block, FailureBlock failure);
    // The group of a group URL, or none when the library has no such group.
    void groupForURL(const std::string& url, GroupResultBlock result, FailureBlock failure);
    // The asset of an asset URL, or none when the library has no such asset.
    void assetForURL(const std::string& url, AssetResultBlock result, FailureBlock failure);
    // The asset whose file holds the same bytes as the file at `path`, or none when the library has no such asset.
    void assetWithContentsOfFile(const std::string& path, AssetResultBlock result, FailureBlock failure);
    // A new editable album; none when an album of that name exists already.
    void addAssetsGroupAlbumWithName(const std::string& name, GroupResultBlock result, FailureBlock failure);

    // Saves an image (JPEG, PNG, GIF or HEIC bytes) into the saved photos; other bytes fail with -3302.
    void writeImageDataToSavedPhotosAlbum(std::string imageData, WriteCompletion completion);
    // Saves a movie file into the saved photos, copying it; a file that is no movie fails with -3303.
    void writeVideoAtPathToSavedPhotosAlbum(const std::string& path, WriteCompletion completion);
    bool videoAtPathIsCompatibleWithSavedPhotosAlbum(const std::string& path) const;

    const std::shared_ptr<LibraryStore>& store() const { return store_; }

private:
    // Runs `work` on a global queue, after the access check; a refusal or a store failure goes to `failure`.
    void answer(std::function<void()> work, FailureBlock failure);
    void saveMedia(AssetType type, std::string extension, std::string data, std::optional<std::string> sourcePath,
                   WriteCompletion completion);

    LibraryOptions options_;
    std::shared_ptr<LibraryStore> store_;
};

} // namespace photos
