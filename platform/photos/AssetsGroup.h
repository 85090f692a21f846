#pragma once
// AssetsGroup: one group of the library (the saved photos or an album) with a filter that chooses which of its
// assets its counts and enumerations see. What it holds is read from the library at each call, so an enumeration
// sees the assets the group holds now.
#include "photos/Asset.h"
#include "photos/LibraryStore.h"
#include "photos/PhotoTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace photos {

class AssetsGroup {
public:
    // Called once per asset with its index, then once with none and kNotFound; setting `stop` ends the enumeration
    // without the closing report.
    using AssetBlock = std::function<void(const std::shared_ptr<Asset>& asset, size_t index, bool& stop)>;

    AssetsGroup(std::shared_ptr<LibraryStore> store, GroupRecord record);

    // The group's name (the platform's name property).
    const std::string& name() const { return record_.name; }
    GroupTypes type() const { return record_.type; }
    const std::string& persistentID() const { return record_.uuid; }
    // "assets-library://group/?id=<uuid>"
    std::string url() const;
    // Whether assets can be added: the user's albums are, the saved photos are not.
    bool isEditable() const { return record_.editable; }
    // The file of the picture that stands for the group: its last photo; none without a photo.
    std::optional<std::string> posterImageFile() const;

    void setAssetsFilter(AssetsFilter filter) { filter_.store(filter, std::memory_order_relaxed); }
    AssetsFilter assetsFilter() const { return filter_.load(std::memory_order_relaxed); }
    // Assets under the filter now; 0 when the library cannot be read.
    size_t numberOfAssets() const;

    // Reports the assets under the filter on the calling thread and returns when all are reported. With
    // Concurrent, several threads report at once (the calling thread among them) and the closing report comes
    // after every other; with Reverse, from the last asset to the first. An exception of the block comes out here
    // once every thread has stopped.
    void enumerateAssets(const AssetBlock& block) const { enumerateAssetsWithOptions(EnumerationOptions::None, block); }
    void enumerateAssetsWithOptions(EnumerationOptions options, const AssetBlock& block) const;

    // Adds an asset of this library to the album; false when the group is not editable or the store refuses.
    bool addAsset(const Asset& asset);

    const GroupRecord& record() const { return record_; }

private:
    std::vector<AssetRecord> currentAssets() const;

    std::shared_ptr<LibraryStore> store_;
    GroupRecord record_;
    std::atomic<AssetsFilter> filter_{AssetsFilter::AllAssets};
};

// The group URL of a record, and the id in such a URL (none for anything else).
std::string groupURL(const GroupRecord& record);
std::optional<std::string> groupIdInURL(std::string_view url);

} // namespace photos
