#pragma once
// Asset: one photo or video of the library.
#include "photos/AssetRepresentation.h"
#include "photos/LibraryStore.h"
#include "photos/PhotoTypes.h"

#include <memory>
#include <string>

namespace photos {

class Asset {
public:
    Asset(std::shared_ptr<LibraryStore> store, AssetRecord record);

    AssetType type() const { return record_.type; }
    // "assets-library://asset/asset.JPG?id=<uuid>&ext=JPG"
    std::string url() const;
    const std::string& uuid() const { return record_.uuid; }
    // Seconds since 2001-01-01 UTC.
    double dateAdded() const { return record_.added; }
    // The asset's file as it is now; none when the file is gone or is not a plain file.
    std::shared_ptr<AssetRepresentation> defaultRepresentation() const;

    const AssetRecord& record() const { return record_; }
    // Whether the asset is of the library of that store.
    bool belongsTo(const LibraryStore& store) const { return store_.get() == &store; }

private:
    std::shared_ptr<LibraryStore> store_;
    AssetRecord record_;
};

// The asset URL of a record, and the id in such a URL (none for anything else).
std::string assetURL(const AssetRecord& record);
std::optional<std::string> assetIdInURL(std::string_view url);

} // namespace photos
