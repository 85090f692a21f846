/*
 * Tells photos from movies by a file's leading bytes or, separately, by its name. Images are
 * matched by fixed signatures; movies by the atom type in bytes 4 to 7, after still images in the
 * same container are turned away. Both routes compare extensions through upperExtension, because
 * the tables are upper case and matched exactly.
 */
#include "photos/MediaFormat.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace photos {

namespace {

constexpr std::array<std::string_view, 5> kPhotoExtensions = {"JPG", "JPEG", "PNG", "GIF", "HEIC"};
constexpr std::array<std::string_view, 3> kVideoExtensions = {"MOV", "MP4", "M4V"};
// Atoms that may open a QuickTime or ISO media file.
constexpr std::array<std::string_view, 6> kLeadingAtoms = {"ftyp", "moov", "mdat", "wide", "free", "skip"};
constexpr std::array<std::string_view, 4> kHeifBrands = {"heic", "heix", "mif1", "msf1"};

template <size_t N> bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

std::string upperExtension(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    // A name with no dot, or with nothing after its last one such as "IMG.", gives an empty
    // string, which matches no table entry.
    if (dot == std::string_view::npos || dot + 1 == fileName.size()) return {};
    std::string extension(fileName.substr(dot + 1));
    // toupper is undefined for the negative values a signed char can hold, hence the cast first.
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension;
}

std::optional<MediaFormat> imageFormatOf(std::string_view head) {
    if (head.starts_with("\xFF\xD8\xFF")) return MediaFormat{AssetType::Photo, "JPG"};
    if (head.starts_with("\x89PNG\r\n\x1A\n")) return MediaFormat{AssetType::Photo, "PNG"};
    if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return MediaFormat{AssetType::Photo, "GIF"};
    // The major brand sits in bytes 8 to 11; the size test comes first because substr throws when
    // it starts past the end.
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp" && contains(kHeifBrands, head.substr(8, 4)))
        return MediaFormat{AssetType::Photo, "HEIC"};
    return std::nullopt;
}

std::optional<MediaFormat> videoFormatOf(std::string_view head, std::string_view givenExtension) {
    if (head.size() < 8 || !contains(kLeadingAtoms, head.substr(4, 4))) return std::nullopt;
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp" && contains(kHeifBrands, head.substr(8, 4)))
        return std::nullopt;  // a still image in the same container
    // The added dot lets a bare extension through upperExtension: "mp4" becomes ".mp4", then
    // "MP4". An empty one ends as "MOV".
    const std::string extension = upperExtension(std::string(".") + std::string(givenExtension));
    return MediaFormat{AssetType::Video, contains(kVideoExtensions, extension) ? extension : "MOV"};
}

std::optional<AssetType> assetTypeForFileName(std::string_view fileName) {
    const std::string extension = upperExtension(fileName);
    if (contains(kPhotoExtensions, extension)) return AssetType::Photo;
    if (contains(kVideoExtensions, extension)) return AssetType::Video;
    return std::nullopt;
}

} // namespace photos
