/*
 * Lists, counts and enumerates the assets of one group, asking the store for a fresh list at each
 * call. An enumeration takes one such list and lets the calling thread and, when asked, some
 * helpers on a global queue claim positions in it from a shared counter. The calling thread waits
 * for the helpers, then rethrows a block's exception or makes the closing report. Store errors in
 * listing or adding are logged and become an empty or false result.
 */
#include "photos/AssetsGroup.h"

#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Queue.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sys/stat.h>

namespace photos {

namespace {

constexpr std::string_view kGroupURLPrefix = "assets-library://group/?id=";
// Threads besides the caller's that a concurrent enumeration uses at most.
constexpr size_t kConcurrentHelpers = 3;

} // namespace

std::string groupURL(const GroupRecord& record) {
    return std::string(kGroupURLPrefix) + record.uuid;
}

std::optional<std::string> groupIdInURL(std::string_view url) {
    if (!url.starts_with(kGroupURLPrefix) || url.size() == kGroupURLPrefix.size()) return std::nullopt;
    return std::string(url.substr(kGroupURLPrefix.size()));
}

AssetsGroup::AssetsGroup(std::shared_ptr<LibraryStore> store, GroupRecord record)
    : store_(std::move(store)), record_(std::move(record)) {}

std::string AssetsGroup::url() const {
    return groupURL(record_);
}

std::vector<AssetRecord> AssetsGroup::currentAssets() const {
    try {
        return store_->assetsOf(record_, assetsFilter());
    } catch (const StoreError& error) {
        FND_LOG(fnd::format("Couldn't list <%@>: %s", record_.name, error.what()));
        return {};
    }
}

size_t AssetsGroup::numberOfAssets() const {
    return currentAssets().size();
}

std::optional<std::string> AssetsGroup::posterImageFile() const {
    std::vector<AssetRecord> photos;
    try {
        photos = store_->assetsOf(record_, AssetsFilter::AllPhotos);
    } catch (const StoreError& error) {
        FND_LOG(fnd::format("Couldn't list <%@>: %s", record_.name, error.what()));
        return std::nullopt;
    }
    // Walks from the end, so a last photo whose file is gone gives way to the one before it. lstat
    // does not follow links, so a link never becomes the poster.
    for (auto photo = photos.rbegin(); photo != photos.rend(); ++photo) {
        const std::string path = store_->absolutePath(*photo);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
    }
    return std::nullopt;
}

void AssetsGroup::enumerateAssetsWithOptions(EnumerationOptions options, const AssetBlock& block) const {
    const std::vector<AssetRecord> assets = currentAssets();
    const size_t count = assets.size();
    const bool reverse = has(options, EnumerationOptions::Reverse);

    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::exception_ptr failure;
    size_t running = 0;

    auto work = [&] {
        while (!stopped.load()) {
            const size_t k = next.fetch_add(1);
            if (k >= count) break;
            // With 5 assets in reverse, k 0 gives index 4 and k 4 gives index 0; the block gets
            // the place in the list, not its turn.
            const size_t index = reverse ? count - 1 - k : k;
            bool stop = false;
            try {
                block(std::make_shared<Asset>(store_, assets[index]), index, stop);
            } catch (...) {
                std::lock_guard guard(mutex);
                // Only the first exception is kept; it also stops the other threads after the
                // block each is in.
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            if (stop) stopped.store(true);
        }
    };

    if (has(options, EnumerationOptions::Concurrent) && count > 1) {
        // Two assets need one helper, since the calling thread works too; ten get the full three.
        const size_t helpers = std::min(kConcurrentHelpers, count - 1);
        // Set before any helper is queued, so that none can count down from a total not yet
        // stored.
        running = helpers;
        for (size_t i = 0; i < helpers; ++i) {
            fnd::globalQueue(fnd::QueuePriority::High).async([&] {
                work();
                std::lock_guard guard(mutex);
                // Notified under the lock, so the caller cannot leave its wait and destroy these
                // locals while notify_all still runs.
                if (--running == 0) finished.notify_all();
            });
        }
    }
    work();
    {
        std::unique_lock lock(mutex);
        // Needed even when no asset is left: a helper that starts late still refers to the locals
        // of this call.
        finished.wait(lock, [&] { return running == 0; });
    }
    if (failure) std::rethrow_exception(failure);
    if (stopped.load()) return;
    bool stop = false;
    block(nullptr, kNotFound, stop);
}

bool AssetsGroup::addAsset(const Asset& asset) {
    // The store is compared by address, so an asset from a separately made library handle is
    // refused.
    if (!record_.editable || !asset.belongsTo(*store_)) return false;
    try {
        return store_->addAssetToAlbum(record_, asset.record());
    } catch (const StoreError& error) {
        FND_LOG(fnd::format("Couldn't add <%@> to <%@>: %s", asset.uuid(), record_.name, error.what()));
        return false;
    }
}

} // namespace photos
