#pragma once
// The photo library's kinds, group types, filters and the places on the device where it keeps its files.
#include <cstddef>
#include <cstdint>
#include <limits>

namespace photos {

// What an asset holds.
enum class AssetType : int { Photo = 0, Video = 1 };

// Group types, as the platform numbers them; a mask of them chooses the groups an enumeration reports.
using GroupTypes = uint32_t;
namespace group_type {
inline constexpr GroupTypes kLibrary = 1u << 0;
inline constexpr GroupTypes kAlbum = 1u << 1;        // albums the user made (editable)
inline constexpr GroupTypes kEvent = 1u << 2;
inline constexpr GroupTypes kFaces = 1u << 3;
inline constexpr GroupTypes kSavedPhotos = 1u << 4;  // the camera roll: every asset of the library
inline constexpr GroupTypes kPhotoStream = 1u << 5;
inline constexpr GroupTypes kAll = 0xFFFFFFFFu;
} // namespace group_type

// Which assets of a group its enumerations and counts see.
enum class AssetsFilter { AllAssets, AllPhotos, AllVideos };

// Options of an asset enumeration: Concurrent lets the enumeration call the block from several threads at once.
enum class EnumerationOptions : unsigned { None = 0, Concurrent = 1u << 0, Reverse = 1u << 1 };
constexpr bool has(EnumerationOptions options, EnumerationOptions option) {
    return (static_cast<unsigned>(options) & static_cast<unsigned>(option)) != 0;
}
constexpr EnumerationOptions operator|(EnumerationOptions a, EnumerationOptions b) {
    return static_cast<EnumerationOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// The index of an enumeration's closing report, which carries no asset.
inline constexpr size_t kNotFound = std::numeric_limits<size_t>::max();

// Whether the program may use the library, as the platform numbers it.
enum class AuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// Places on the device.
inline constexpr char kMediaFolder[] = "/var/mobile/Media";
// The store, relative to the media folder.
inline constexpr char kStoreFile[] = "PhotoData/Albums.sqlite";
// The counters of the camera's file names, relative to the media folder.
inline constexpr char kCameraCountersFile[] = "DCIM/.MISC/Info.plist";
inline constexpr char kCameraFolder[] = "DCIM";
// The privacy setting of the library: key "Access" with "allowed", "denied" or "restricted"; no file allows.
inline constexpr char kAccessFile[] = "/var/mobile/Library/TCC/PhotosAccess.plist";
inline constexpr char kAccessKey[] = "Access";
inline constexpr char kAccessAllowed[] = "allowed";
inline constexpr char kAccessDenied[] = "denied";
inline constexpr char kAccessRestricted[] = "restricted";

// The name of the saved-photos group in a library that has not named it.
inline constexpr char kSavedPhotosName[] = "Camera Roll";

} // namespace photos
