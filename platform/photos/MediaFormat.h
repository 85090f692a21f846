#pragma once
// What kind of media a file's first bytes announce, and the file-name extension the library gives it.
#include "photos/PhotoTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace photos {

struct MediaFormat {
    AssetType type = AssetType::Photo;
    std::string extension;  // upper case, without the dot: "JPG", "PNG", "GIF", "HEIC", "MOV", "MP4", "M4V"
};

// An image the library can hold (JPEG, PNG, GIF, HEIC), told by its first bytes.
std::optional<MediaFormat> imageFormatOf(std::string_view head);
// A movie the library can hold (an ISO media or QuickTime file), told by its first bytes; the extension is the
// one given when it is a movie extension, else "MOV".
std::optional<MediaFormat> videoFormatOf(std::string_view head, std::string_view givenExtension);
// The kind that a file name's extension stands for (case ignored), as the camera folder is indexed.
std::optional<AssetType> assetTypeForFileName(std::string_view fileName);

// The extension of a file name in upper case, without the dot ("" when there is none).
std::string upperExtension(std::string_view fileName);

} // namespace photos
