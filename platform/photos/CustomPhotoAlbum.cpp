/*
 * Chains the library's asynchronous calls into one-call saves. A save first writes to the saved
 * photos; its completion then looks the new asset up by URL and adds it to the album, so the album
 * step is a second trip through the queue. Without an album, or after an error, the chain ends at
 * the first step and the caller's completion is called there.
 */
#include "photos/CustomPhotoAlbum.h"

namespace photos {

namespace {

// What a save does once the library has written the asset: the album gets it too, or the caller hears the end.
AssetsLibrary::WriteCompletion thenAddTo(const std::shared_ptr<AssetsLibrary>& library,
                                         const std::shared_ptr<AssetsGroup>& album, SaveCompletion completion) {
    // The captured library pointer keeps the handle alive for the look-up that follows the write.
    return [library, album, completion = std::move(completion)](const std::optional<std::string>& url,
                                                                const std::optional<Error>& error) {
        if (!error && album && url) {
            addAssetURL(library, *url, album, completion);
            // completion now belongs to the look-up; without this return it would be called twice.
            return;
        }
        if (completion) completion(error);
    };
}

} // namespace

void saveImage(const std::shared_ptr<AssetsLibrary>& library, std::string imageData,
               const std::shared_ptr<AssetsGroup>& album, SaveCompletion completion) {
    library->writeImageDataToSavedPhotosAlbum(std::move(imageData), thenAddTo(library, album, std::move(completion)));
}

void saveVideoAtPath(const std::shared_ptr<AssetsLibrary>& library, const std::string& path,
                     const std::shared_ptr<AssetsGroup>& album, SaveCompletion completion) {
    library->writeVideoAtPathToSavedPhotosAlbum(path, thenAddTo(library, album, std::move(completion)));
}

void addAssetURL(const std::shared_ptr<AssetsLibrary>& library, const std::string& assetURL,
                 const std::shared_ptr<AssetsGroup>& album, SaveCompletion completion) {
    library->assetForURL(
        assetURL,
        [album, completion](const std::shared_ptr<Asset>& asset) {
            // The result of addAsset is dropped, so an asset missing from the library or an album
            // that refuses it still ends without an error.
            if (asset && album && album->isEditable()) album->addAsset(*asset);
            if (completion) completion(std::nullopt);
        },
        [completion](const Error& error) {
            if (completion) completion(error);
        });
}

void createAlbumWithName(const std::shared_ptr<AssetsLibrary>& library, const std::string& name,
                         AssetsLibrary::GroupResultBlock result, AssetsLibrary::FailureBlock failure) {
    library->addAssetsGroupAlbumWithName(name, std::move(result), std::move(failure));
}

void findAlbumWithName(const std::shared_ptr<AssetsLibrary>& library, AlbumEnumerationBlock block,
                       AssetsLibrary::FailureBlock failure) {
    library->enumerateGroupsWithTypes(group_type::kAlbum, std::move(block), std::move(failure));
}

} // namespace photos
