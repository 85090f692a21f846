#pragma once
// CustomPhotoAlbum: saving into a named album in one call, and finding or making albums by name, on top of the
// library's own calls. Every answer comes from the library's callback queue; the library handle is kept alive by
// the calls until their last answer.
#include "photos/AssetsGroup.h"
#include "photos/AssetsLibrary.h"
#include "photos/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace photos {

// The end of a save: no error, or why it failed.
using SaveCompletion = std::function<void(const std::optional<Error>& error)>;
using AlbumEnumerationBlock = std::function<void(const std::shared_ptr<AssetsGroup>& group, bool& stop)>;

// Saves an image's bytes into the saved photos and, when an album is given, into the album.
void saveImage(const std::shared_ptr<AssetsLibrary>& library, std::string imageData,
               const std::shared_ptr<AssetsGroup>& album, SaveCompletion completion);
// Saves a movie file (copied) into the saved photos and, when an album is given, into the album.
void saveVideoAtPath(const std::shared_ptr<AssetsLibrary>& library, const std::string& path,
                     const std::shared_ptr<AssetsGroup>& album, SaveCompletion completion);
// Adds the asset of that URL to the album when the album takes new assets; an album that does not is no failure.
// Fails only when the asset cannot be looked up.
void addAssetURL(const std::shared_ptr<AssetsLibrary>& library, const std::string& assetURL,
                 const std::shared_ptr<AssetsGroup>& album, SaveCompletion completion);
// A new album of that name; the result may be no group (an album of that name exists already).
void createAlbumWithName(const std::shared_ptr<AssetsLibrary>& library, const std::string& name,
                         AssetsLibrary::GroupResultBlock result, AssetsLibrary::FailureBlock failure);
// Reports the user's albums to `block` (then no group, unless it stopped); the caller compares the names.
void findAlbumWithName(const std::shared_ptr<AssetsLibrary>& library, AlbumEnumerationBlock block,
                       AssetsLibrary::FailureBlock failure);

} // namespace photos
