#pragma once
// Shared by the photo library's tests and the album tests: a media folder of the test's own, media bytes that the
// library recognises, a reader that cuts reads short or fails them, and waits for the library's answers.
#include "fnd/threads/MainQueue.h"
#include "photos/AssetsLibrary.h"
#include "photos/PhotoTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace photos::testing {

inline constexpr auto kAnswerTimeout = std::chrono::seconds(20);

// The device's own photo library: a device laid out before the albums' generator was part of the device tool gets
// it here.
inline void ensureDevicePhotoLibrary() {
    if (std::filesystem::exists(std::filesystem::path(kMediaFolder) / kStoreFile)) return;
    const std::string command = std::string("python3 '") + TESSALY_SOURCE_DIR + "/tools/device-generate-photos.py' /";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// `size` bytes of a JPEG (start-of-image marker first) or of a QuickTime movie (an "ftyp" atom first), the rest
// pseudo-random from `seed`.
inline std::string mediaBytes(AssetType type, size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    const std::string head = type == AssetType::Photo ? std::string("\xFF\xD8\xFF\xE0", 4)
                                                      : std::string("\0\0\0\x14" "ftypqt  ", 12);
    bytes.replace(0, std::min(head.size(), size), head.substr(0, std::min(head.size(), size)));
    return bytes;
}

inline std::string fileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A fresh folder under the temporary folder, removed at the end.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& stem = "photos") {
        std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Reads through the file system, but hands out at most `maxChunk` bytes a call, fails the calls whose numbers
// (from 1) are in `failingCalls` with EIO and gives no bytes, without an error, to those in `emptyCalls`. Set the
// scripts before the reads start.
class ScriptedReader : public FileReader {
public:
    size_t maxChunk = SIZE_MAX;
    std::set<int> failingCalls;
    std::set<int> emptyCalls;

    ReadResult read(const std::string& path, int64_t offset, std::span<uint8_t> buffer) override {
        int call = 0;
        {
            std::lock_guard guard(mutex_);
            call = ++calls_;
            requests_.push_back(buffer.size());
        }
        if (failingCalls.contains(call)) return {0, EIO};
        if (emptyCalls.contains(call)) return {0, 0};
        return system_.read(path, offset, buffer.first(std::min(buffer.size(), maxChunk)));
    }
    int calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    // The lengths asked for, in the order of the calls.
    std::vector<size_t> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }

private:
    SystemFileReader system_;
    mutable std::mutex mutex_;
    int calls_ = 0;
    std::vector<size_t> requests_;
};

// A library on a media folder of its own, with the access file beside it.
class TestLibrary {
public:
    explicit TestLibrary(std::shared_ptr<FileReader> reader = nullptr) {
        LibraryOptions options;
        options.mediaFolder = (folder_.path() / "Media").string();
        options.accessFile = (folder_.path() / "PhotosAccess.plist").string();
        options.reader = std::move(reader);
        std::filesystem::create_directories(options.mediaFolder);
        mediaFolder_ = options.mediaFolder;
        accessFile_ = options.accessFile;
        library_ = std::make_unique<AssetsLibrary>(options);
    }

    AssetsLibrary& library() { return *library_; }
    const std::filesystem::path& mediaFolder() const { return mediaFolder_; }
    const std::filesystem::path& accessFile() const { return accessFile_; }
    // Puts a camera file in place (before the library's first use it is indexed into the saved photos).
    std::filesystem::path addCameraFile(const std::string& name, const std::string& bytes) {
        const auto path = mediaFolder_ / "DCIM" / "100APPLE" / name;
        writeFile(path, bytes);
        return path;
    }

private:
    TemporaryFolder folder_;
    std::filesystem::path mediaFolder_;
    std::filesystem::path accessFile_;
    std::unique_ptr<AssetsLibrary> library_;
};

struct GroupAnswer {
    std::shared_ptr<AssetsGroup> group;
    std::optional<Error> failure;
};

// Makes an album and waits for the answer.
inline GroupAnswer createAlbum(AssetsLibrary& library, const std::string& name) {
    auto promise = std::make_shared<std::promise<GroupAnswer>>();
    library.addAssetsGroupAlbumWithName(
        name, [promise](const std::shared_ptr<AssetsGroup>& group) { promise->set_value({group, std::nullopt}); },
        [promise](const Error& error) { promise->set_value({nullptr, error}); });
    auto future = promise->get_future();
    if (future.wait_for(kAnswerTimeout) != std::future_status::ready) {
        ADD_FAILURE() << "the library never answered";
        return {};
    }
    return future.get();
}

// What an enumeration of groups reported.
struct GroupListing {
    std::vector<std::shared_ptr<AssetsGroup>> groups;
    int closingReports = 0;
    std::optional<Error> failure;
    bool answeredOnMainThread = false;

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& group : groups) result.push_back(group->name());
        return result;
    }
    std::shared_ptr<AssetsGroup> named(const std::string& name) const {
        for (const auto& group : groups)
            if (group->name() == name) return group;
        return nullptr;
    }
};

inline bool isMainThread() { return fnd::MainQueue::isMainThread(); }

inline GroupListing listGroups(AssetsLibrary& library, GroupTypes types = group_type::kAll) {
    auto listing = std::make_shared<GroupListing>();
    auto done = std::make_shared<std::promise<void>>();
    library.enumerateGroupsWithTypes(
        types,
        [listing, done](const std::shared_ptr<AssetsGroup>& group, bool&) {
            listing->answeredOnMainThread |= isMainThread();
            if (group) {
                listing->groups.push_back(group);
                return;
            }
            ++listing->closingReports;
            done->set_value();
        },
        [listing, done](const Error& error) {
            listing->answeredOnMainThread |= isMainThread();
            listing->failure = error;
            done->set_value();
        });
    if (done->get_future().wait_for(kAnswerTimeout) != std::future_status::ready)
        ADD_FAILURE() << "the library never ended the enumeration";
    return *listing;
}

// The assets a group reports now, in order.
inline std::vector<std::shared_ptr<Asset>> assetsOf(const AssetsGroup& group) {
    std::vector<std::shared_ptr<Asset>> assets;
    group.enumerateAssets([&](const std::shared_ptr<Asset>& asset, size_t, bool&) {
        if (asset) assets.push_back(asset);
    });
    return assets;
}

// The file names of a group's assets under its filter.
inline std::vector<std::string> fileNamesOf(const AssetsGroup& group) {
    std::vector<std::string> names;
    for (const auto& asset : assetsOf(group)) {
        auto representation = asset->defaultRepresentation();
        names.push_back(representation ? representation->filename() : "<none>");
    }
    return names;
}

struct WriteResult {
    std::optional<std::string> url;
    std::optional<Error> error;
    bool answeredOnMainThread = false;
};

// Waits for one write's completion.
template <class Start> WriteResult waitForWrite(Start&& start) {
    auto promise = std::make_shared<std::promise<WriteResult>>();
    start([promise](const std::optional<std::string>& url, const std::optional<Error>& error) {
        promise->set_value(WriteResult{url, error, isMainThread()});
    });
    auto future = promise->get_future();
    if (future.wait_for(kAnswerTimeout) != std::future_status::ready) {
        ADD_FAILURE() << "the write never completed";
        return {};
    }
    return future.get();
}

} // namespace photos::testing
