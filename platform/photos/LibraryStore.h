#pragma once
// LibraryStore: the photo library on disk. The media files lie in the camera folders under the media folder
// (DCIM/100APPLE/IMG_0001.JPG); a small SQLite database (PhotoData/Albums.sqlite) lists them as assets and names the
// groups: the saved-photos group, which holds every asset, and the user's albums, which hold assets in an order of
// their own. A missing database is made anew from the camera folders. Every method is safe from any thread; the
// groups and assets of a library share its store.
#include "photos/FileReader.h"
#include "photos/PhotoTypes.h"

#include "fnd/files/OwnerThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;

namespace photos {

// The store cannot be opened, read or written; the text says why.
class StoreError : public std::runtime_error {
public:
    StoreError(int64_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int64_t code() const { return code_; }

private:
    int64_t code_;
};

struct AssetRecord {
    int64_t id = 0;
    std::string uuid;
    AssetType type = AssetType::Photo;
    std::string path;      // relative to the media folder
    double added = 0;      // seconds since 2001-01-01 UTC
};

struct GroupRecord {
    int64_t id = 0;
    std::string uuid;
    GroupTypes type = group_type::kAlbum;
    std::string name;
    bool editable = false;
};

class LibraryStore {
public:
    LibraryStore(std::string mediaFolder, std::shared_ptr<FileReader> reader);
    ~LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    const std::string& mediaFolder() const { return mediaFolder_; }
    std::string storePath() const;
    FileReader& reader() const { return *reader_; }
    // The file of an asset on disk.
    std::string absolutePath(const AssetRecord& asset) const;

    // The groups whose type is in the mask, saved photos first, then the albums in the order they were made.
    std::vector<GroupRecord> groups(GroupTypes types);
    std::optional<GroupRecord> groupWithUUID(std::string_view uuid);
    std::optional<AssetRecord> assetWithUUID(std::string_view uuid);
    // The assets of a group under a filter, in the group's order. Rows whose path could leave the media folder are
    // left out.
    std::vector<AssetRecord> assetsOf(const GroupRecord& group, AssetsFilter filter);
    // Appends the asset to the album (an asset already in it stays where it is). False for a group that is not an
    // editable album.
    bool addAssetToAlbum(const GroupRecord& album, const AssetRecord& asset);
    // An asset of the library whose file holds the same bytes as the file at `path`; none when there is none.
    std::optional<AssetRecord> assetWithContentsOf(const std::string& path);
    // A new, empty, editable album; none when an album of exactly that name exists.
    std::optional<GroupRecord> createAlbum(const std::string& name);

    // Writes a new media file into the camera folder under the next camera file name (IMG_0005.JPG) and lists it.
    // The bytes come from `data`, or, when `sourcePath` is given, from that file. Throws StoreError.
    AssetRecord saveMedia(AssetType type, const std::string& extension, std::string_view data,
                          const std::optional<std::string>& sourcePath);

    // A path relative to the media folder made only of plain components (no "", ".", "..", "\", NUL, CR or LF).
    static bool isSafeRelativePath(std::string_view path);

private:
    sqlite3* openLocked();
    void createLocked(sqlite3* db);
    void indexCameraFoldersLocked(sqlite3* db);
    std::string nextCameraFileLocked(const std::string& extension, int& fileNumber, int& directoryNumber);
    // Everything the store reads and writes lies in the mobile user's folders, where that user may put a link in any
    // place at any time: its work runs on the thread kept for the media folder's owner, with that owner's rights
    // (fnd::runAs), so a link leads only where the owner could write anyway, and what is made is the owner's.
    // Answers what `work` answers and throws what it throws, and StoreError when the media folder is not there or
    // its owner's rights cannot be taken on; called from that thread, it runs `work` at once.
    template <class Work> std::invoke_result_t<Work&> asMediaOwner(Work&& work) {
        return fnd::answerOf([&](const std::function<void()>& run) { runAsMediaOwner(run); }, work);
    }
    void runAsMediaOwner(const std::function<void()>& work);

    const std::string mediaFolder_;
    const std::shared_ptr<FileReader> reader_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    // The store file the handle was opened on.
    uint64_t storeDevice_ = 0;
    uint64_t storeInode_ = 0;
};

// A new random identifier in the platform's upper-case 8-4-4-4-12 form.
std::string makeUUID();

} // namespace photos
