/*
 * Writes and reads the address of a library asset and opens the asset's file for reading. The
 * address carries the record's id as a query parameter, and assetIdInURL() takes it out again. An
 * asset shares its store with the representations it makes.
 */
#include "photos/Asset.h"

#include "photos/MediaFormat.h"

#include "fnd/text/Format.h"

#include <filesystem>
#include <sys/stat.h>

namespace photos {

namespace {

constexpr char kAssetURLFormat[] = "assets-library://asset/asset.%@?id=%@&ext=%@";
constexpr std::string_view kAssetURLPrefix = "assets-library://asset/";
constexpr std::string_view kIdParameter = "id=";

} // namespace

std::string assetURL(const AssetRecord& record) {
    const std::string extension = upperExtension(record.path);
    return fnd::format(kAssetURLFormat, extension, record.uuid, extension);
}

std::optional<std::string> assetIdInURL(std::string_view url) {
    if (!url.starts_with(kAssetURLPrefix)) return std::nullopt;
    const auto query = url.find('?');
    if (query == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(query + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view parameter = rest.substr(0, amp);
        // A parameter with an empty id is passed over and the search goes on, so an id found is
        // never empty.
        if (parameter.starts_with(kIdParameter) && parameter.size() > kIdParameter.size())
            return std::string(parameter.substr(kIdParameter.size()));
        // No further "&" means this was the last parameter.
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return std::nullopt;
}

Asset::Asset(std::shared_ptr<LibraryStore> store, AssetRecord record)
    : store_(std::move(store)), record_(std::move(record)) {}

std::string Asset::url() const {
    return assetURL(record_);
}

std::shared_ptr<AssetRepresentation> Asset::defaultRepresentation() const {
    const std::string path = store_->absolutePath(record_);
    struct stat info {};
    // lstat() does not follow a symbolic link, so a link, like a folder or a missing file, yields
    // null; callers must check for it.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    return std::make_shared<AssetRepresentation>(store_, path, std::filesystem::path(record_.path).filename().string(),
                                                 static_cast<int64_t>(info.st_size), url());
}

} // namespace photos
