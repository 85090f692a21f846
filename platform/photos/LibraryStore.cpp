/*
 * Keeps a photo library as media files in numbered camera folders plus an SQLite store that lists
 * them as assets and albums. A call that needs the store first moves to the media folder owner's
 * thread through asMediaOwner, then takes mutex_, then gets the shared handle from openLocked,
 * which opens, checks or builds the store on demand. Rows pass through Statement into groupFrom
 * and assetFrom, which drop those they can't accept. Album changes run inside inTransaction, while
 * saveMedia writes the file before its row and removes it if a later step throws. Source files are
 * opened before the switch of rights.
 */
#include "photos/LibraryStore.h"

#include "photos/Error.h"
#include "photos/MediaFormat.h"
#include "photos/StoreSchema.h"

#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/OwnerThread.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/values/PropertyList.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace photos {

namespace {

// openLocked accepts an existing store only if all three of these are among its tables; further
// tables do no harm.
constexpr std::array<std::string_view, 3> kTables = {"asset", "album", "album_asset"};

constexpr char kLastFileNumberKey[] = "LastFileNumber";
constexpr char kLastDirectoryNumberKey[] = "LastDirectoryNumber";
constexpr int kFirstDirectoryNumber = 100;
// Also bounds the search in saveMedia, which tries at most one full turn of the numbers.
constexpr int kLastFileNumber = 9999;
constexpr char kCameraDirectoryFormat[] = "%d" "APPLE";
// File number 7 with extension JPG gives IMG_0007.JPG.
constexpr char kCameraFileFormat[] = "IMG_%04d.%@";
// How long SQLite keeps retrying while another connection holds a lock, before the call fails as
// busy.
constexpr int kBusyTimeoutMilliseconds = 5000;
// Two media files are compared this much at a time.
constexpr size_t kCompareChunkBytes = size_t{1} << 20;
constexpr size_t kCopyBufferLength = 1u << 20;
constexpr size_t kCountersFileLimit = 1u << 20;
// Seconds from the 1970 epoch to the 2001 one: a modification time of 978307260 is stored as 60.
constexpr double kUnixTimeOf2001 = 978307200.0;

// One prepared statement; steps and reads columns, turning every SQLite failure into a StoreError.
class Statement {
public:
    // The length is passed along, so the SQL needs no terminating NUL. If preparing fails the
    // destructor won't run, but SQLite has then left statement_ null and there is nothing to
    // finalize.
    Statement(sqlite3* db, std::string_view sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK)
            fail("prepare");
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, while the columns read below count from 0. Returning the statement
    // lets a temporary be bound and run in one expression.
    Statement& bind(int index, int64_t value) {
        check(sqlite3_bind_int64(statement_, index, value), "bind");
        return *this;
    }
    Statement& bind(int index, double value) {
        check(sqlite3_bind_double(statement_, index, value), "bind");
        return *this;
    }
    Statement& bind(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy during the call, so the text may be a
        // temporary.
        check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
              "bind");
        return *this;
    }
    // True while a row is there.
    bool step() {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail("step");
    }
    // For statements whose rows don't matter: steps to the end, and a failure on the way throws as
    // in step.
    void run() {
        while (step()) {
        }
    }
    int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    double real(int column) const { return sqlite3_column_double(statement_, column); }
    // Ask this before calling text on the same column: reading a column as text may convert it,
    // after which its reported type means nothing.
    bool isText(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_TEXT; }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        if (!bytes) return {};
        // The byte count is asked for after the text, so it is the length of the UTF-8 form. Using
        // it keeps embedded NULs in the string, where isSafeRelativePath can see and refuse them.
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
    }

private:
    void check(int rc, const char* what) {
        if (rc != SQLITE_OK) fail(what);
    }
    // The message is that of the connection's latest failure, so this must be called before
    // anything else uses the handle.
    [[noreturn]] void fail(const char* what) {
        throw StoreError(error_code::kUnknown,
                         fnd::format("The photo library's store failed (%s): %s", what, sqlite3_errmsg(db_)));
    }
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Runs all the statements in the string, not just the first. SQLite allocates the message, so it
// is copied before being freed and the exception owns its text.
void execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw StoreError(error_code::kUnknown, "The photo library's store failed: " + text);
    }
}

// Runs a block inside one transaction; an exception rolls it back.
template <class Block> auto inTransaction(sqlite3* db, Block&& block) {
    // IMMEDIATE takes the write lock at once, so what the block reads can't be changed by another
    // connection before it writes. SQLite refuses a BEGIN inside a transaction, so these calls
    // must not be nested on one handle.
    execute(db, "BEGIN IMMEDIATE");
    try {
        // A void result can't be held in a variable across the COMMIT, hence the two branches.
        // Statements local to the block are finalized before the COMMIT, and a COMMIT that fails
        // is rolled back too. A block that returns false or nothing still commits; only an
        // exception undoes its work.
        if constexpr (std::is_void_v<decltype(block())>) {
            block();
            execute(db, "COMMIT");
        } else {
            auto result = block();
            execute(db, "COMMIT");
            return result;
        }
    } catch (...) {
        // The result is ignored on purpose: SQLite may have rolled back by itself already, and the
        // first exception is the one worth passing on.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// groupFrom reads these by position, so a change of order here must be made there too.
constexpr char kGroupColumns[] = "SELECT id, uuid, type, name, editable FROM album";
// Read by position in assetFrom. The names carry their table because assetsOf joins album_asset to
// this query.
constexpr char kAssetColumns[] = "SELECT asset.id, asset.uuid, asset.kind, asset.path, asset.added FROM asset";

std::optional<GroupRecord> groupFrom(const Statement& row) {
    if (!row.isText(1) || !row.isText(3)) return std::nullopt;
    const int64_t type = row.integer(2);
    // Checked on the 64-bit value, before the cast to GroupTypes could cut an odd number down to
    // one that looks valid.
    if (type <= 0 || type > static_cast<int64_t>(group_type::kAll)) return std::nullopt;
    return GroupRecord{row.integer(0), row.text(1), static_cast<GroupTypes>(type), row.text(3), row.integer(4) != 0};
}

std::optional<AssetRecord> assetFrom(const Statement& row) {
    if (!row.isText(1) || !row.isText(3)) return std::nullopt;
    const int64_t kind = row.integer(2);
    if (kind != static_cast<int64_t>(AssetType::Photo) && kind != static_cast<int64_t>(AssetType::Video))
        return std::nullopt;
    AssetRecord asset{row.integer(0), row.text(1), static_cast<AssetType>(kind), row.text(3), row.real(4)};
    // Callers join this path to the media folder and open the result, so a row that fails the
    // check is dropped here, before it becomes a record. The rest of the listing goes on.
    if (!LibraryStore::isSafeRelativePath(asset.path)) {
        FND_LOG(fnd::format("Asset <%@> skipped: its path <%@> is not inside the media folder", asset.uuid, asset.path));
        return std::nullopt;
    }
    return asset;
}

bool typeMatches(AssetType type, AssetsFilter filter) {
    switch (filter) {
    case AssetsFilter::AllAssets: return true;
    case AssetsFilter::AllPhotos: return type == AssetType::Photo;
    case AssetsFilter::AllVideos: return type == AssetType::Video;
    }
    // Reached only by a value that is none of the enumerators; it matches nothing.
    return false;
}

// One write may take only part of the bytes: if 6 of 10 are taken, the pointer moves on by 6 and
// the loop goes round for the other 4. An interrupted call is repeated, and a full disk gets a
// code of its own.
void writeAll(int fd, const char* bytes, size_t length, const std::string& path) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            // Saved at once, since building the message may change errno.
            const int error = errno;
            throw StoreError(error == ENOSPC ? error_code::kWriteDiskSpace : error_code::kWriteFailed,
                             systemError(0, "Couldn't write <" + path + ">", error).reason);
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

// A file of the program's own (a restored photo in its private temporary folder), opened with root's rights before
// the library is reached with the media owner's: never a link, never a FIFO waited on.
class SourceFile {
public:
    explicit SourceFile(const std::string& path) : path_(path) {
        // O_NOFOLLOW fails on a link in the last component, and O_NONBLOCK keeps the open of a
        // FIFO from waiting for a writer. The type is then checked on the descriptor, so the file
        // that was checked is the one that is read.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat status {};
        if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
            // When the open itself worked, errno may say nothing useful (a folder opens without
            // error), so EINVAL takes its place.
            const int error = fd_ < 0 ? errno : EINVAL;
            // The destructor doesn't run for an object whose constructor throws, so the descriptor
            // must be closed here.
            if (fd_ >= 0) ::close(fd_);
            throw StoreError(error_code::kWriteInvalidData, systemError(0, "Couldn't read <" + path + ">", error).reason);
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        // The size at the time of opening; sameBytes compares against it, while copyFileInto reads
        // to the real end of the file.
        size_ = static_cast<uint64_t>(status.st_size);
    }
    ~SourceFile() { ::close(fd_); }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    int get() const { return fd_; }
    uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

void copyFileInto(int fd, const SourceFile& source, const std::string& targetPath) {
    std::vector<char> buffer(kCopyBufferLength);
    // The copy reads from the descriptor's own offset, so it is put back to the start to get the
    // whole file whatever was read before.
    if (::lseek(source.get(), 0, SEEK_SET) != 0)
        throw StoreError(error_code::kWriteFailed, systemError(0, "Couldn't read <" + source.path() + ">", errno).reason);
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw StoreError(error_code::kWriteFailed,
                             systemError(0, "Couldn't read <" + source.path() + ">", errno).reason);
        }
        if (got == 0) break;
        writeAll(fd, buffer.data(), static_cast<size_t>(got), targetPath);
    }
}

// Whether a file of the camera's number exists in its folder under any extension (IMG_0006.JPG takes IMG_0006.MOV).
bool cameraNumberTaken(const fs::path& target) {
    // The dot ends the number: "IMG_0006." matches IMG_0006.MOV but not IMG_00061.JPG.
    const std::string stem = target.stem().string() + ".";
    std::error_code ec;
    // A folder that can't be opened gives no entries and so the answer false; the exclusive create
    // in saveMedia still refuses a name that exists.
    for (const auto& entry : fs::directory_iterator(target.parent_path(), ec))
        if (entry.path().filename().string().starts_with(stem)) return true;
    return false;
}

} // namespace

// Four 32-bit words give the 32 hex digits, the middle two being split in halves: 0x1234ABCD
// prints as 1234-ABCD. With four hyphens and the NUL that fills the 37 bytes exactly. All the
// digits are random; no version bits are set. The lock is there because the threads share one
// random_device.
std::string makeUUID() {
    static std::mutex mutex;
    static std::random_device device;
    std::array<unsigned, 4> words{};
    {
        std::lock_guard guard(mutex);
        for (unsigned& word : words) word = device();
    }
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", words[0], words[1] >> 16, words[1] & 0xFFFF,
                  words[2] >> 16, words[2] & 0xFFFF, words[3]);
    return text;
}

// A null reader is replaced by a SystemFileReader, so reader() always has an object to refer to.
LibraryStore::LibraryStore(std::string mediaFolder, std::shared_ptr<FileReader> reader)
    : mediaFolder_(std::move(mediaFolder)),
      reader_(reader ? std::move(reader) : std::make_shared<SystemFileReader>()) {}

// Takes no lock: no other thread may still be using the library by now. If the owner's rights
// can't be taken on, for instance because the media folder is gone, the handle is closed on the
// calling thread instead of being leaked.
LibraryStore::~LibraryStore() {
    // The handle goes on the thread that used it, with the rights it was used with.
    try {
        runAsMediaOwner([&] {
            if (db_) sqlite3_close(db_);
            db_ = nullptr;
        });
    } catch (const StoreError&) {
        if (db_) sqlite3_close(db_);
    }
}

std::string LibraryStore::storePath() const {
    return (fs::path(mediaFolder_) / kStoreFile).string();
}

std::string LibraryStore::absolutePath(const AssetRecord& asset) const {
    // Joining an absolute path would throw the media folder away and keep the path alone;
    // assetFrom lets no such path into a record.
    return (fs::path(mediaFolder_) / asset.path).string();
}

// Judges the text alone and never looks at the disk, so it says nothing about links.
// "DCIM/100APPLE/IMG_0001.JPG" passes as three components, while "DCIM/../x" fails at the second.
bool LibraryStore::isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    // The <= gives a trailing slash its empty last component: for "DCIM/" the second round starts
    // at 5, the path's length, finds "" and refuses it. Without that slash, start ends up one past
    // the length and the loop stops.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        // The length of 4 is spelled out because the set holds a NUL, where a plain literal would
        // be cut off.
        if (component.find_first_of(std::string_view("\\\0\r\n", 4)) != std::string_view::npos) return false;
        start = end + 1;
    }
    return true;
}

// The owner of the media folder's entry itself, never of what a link there leads to (a link of the mobile user's is
// the mobile user's), looked at again before each piece of work.
void LibraryStore::runAsMediaOwner(const std::function<void()>& work) {
    // lstat runs on each call and nothing is cached, so a folder replaced by one with another
    // owner is handled with the new owner's rights.
    struct stat media {};
    if (::lstat(mediaFolder_.c_str(), &media) != 0)
        throw StoreError(error_code::kDataUnavailable,
                         systemError(0, "Couldn't find <" + mediaFolder_ + ">", errno).reason);
    if (auto ran = fnd::runAs({media.st_uid, media.st_gid}, work); !ran)
        throw StoreError(error_code::kDataUnavailable,
                         "Couldn't reach <" + mediaFolder_ + "> as its owner: " + ran.error().text);
}

namespace {

// What a read of up to `length` bytes at `offset` got; none on an error.
std::optional<size_t> readAt(int fd, char* into, size_t length, off_t offset) {
    size_t got = 0;
    while (got < length) {
        // pread leaves the descriptor's own offset alone. Short reads are gathered up, so a count
        // below `length` means the end of the file, which sameBytes relies on.
        const ssize_t n = ::pread(fd, into + got, length - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Whether the library's file at `path` holds the bytes of `source`, read a chunk at a time. The file is opened as a
// plain file only (a link or a FIFO in its place is no match).
bool sameBytes(const SourceFile& source, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    // Files of different sizes are told apart here, without reading either.
    bool same = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<uint64_t>(status.st_size) == source.size();
    std::vector<char> left(kCompareChunkBytes), right(kCompareChunkBytes);
    for (off_t offset = 0; same;) {
        const auto first = readAt(source.get(), left.data(), left.size(), offset);
        const auto second = readAt(fd, right.data(), right.size(), offset);
        // The counts are compared again because either file may have changed length since its size
        // was taken; std::equal needs them equal to stay within what was read.
        same = first && second && *first == *second && std::equal(left.begin(), left.begin() + *first, right.begin());
        // A chunk that isn't full is the last one. A 2.5 MiB file takes three rounds; one of
        // exactly 2 MiB also takes three, the last reading 0 bytes from both.
        if (!same || *first < left.size()) break;
        offset += static_cast<off_t>(*first);
    }
    ::close(fd);
    return same;
}

} // namespace

// Compares the file with the assets in id order and answers the first match. The source is opened
// before the switch to the media owner, with the caller's rights, and one that can't be opened
// counts as no match.
std::optional<AssetRecord> LibraryStore::assetWithContentsOf(const std::string& path) {
    std::optional<SourceFile> source;
    try {
        source.emplace(path);
    } catch (const StoreError&) {
        return std::nullopt;
    }
    return asMediaOwner([&]() -> std::optional<AssetRecord> {
        // mutex_ is not held here, because groups and assetsOf lock it themselves and it is not
        // recursive. Their own asMediaOwner calls run at once, as this is already the owner's
        // thread. The store is therefore free to change while the files are being compared.
        for (const GroupRecord& saved : groups(group_type::kSavedPhotos)) {
            for (const AssetRecord& asset : assetsOf(saved, AssetsFilter::AllAssets)) {
                if (sameBytes(*source, absolutePath(asset))) return asset;
            }
        }
        return std::nullopt;
    });
}

// Call with mutex_ held and on the media owner's thread. The handle stays owned by the library and
// is good until the next call, which may close it and open another, so it must not be kept once
// the lock is released.
sqlite3* LibraryStore::openLocked() {
    const std::string path = storePath();
    if (db_) {
        // A restore may put another store file in place while the program runs: the old handle would go on reading
        // and writing the file that was replaced.
        struct stat now{};
        // Device and inode together identify the file. A store file that has gone missing counts
        // as replaced too, and a new one is then made below.
        if (::lstat(path.c_str(), &now) == 0 && now.st_dev == storeDevice_ && now.st_ino == storeInode_) return db_;
        // db_ is cleared at once, so if the opening below throws, the next call starts afresh and
        // not with a closed handle.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) throw StoreError(error_code::kDataUnavailable, "Couldn't make <" + folder.string() + ">: " + ec.message());
    }
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        // SQLite usually hands back a handle even when opening fails. It holds the message read
        // above and must still be closed; closing null does nothing.
        sqlite3_close(db);
        throw StoreError(error_code::kDataUnavailable, "Couldn't open <" + path + ">: " + message);
    }
    try {
        sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
        // SQLite keeps this setting per connection and ignores it inside a transaction, so it is
        // set on each open and before createLocked begins one.
        execute(db, "PRAGMA foreign_keys = ON");
        Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
        size_t known = 0, all = 0;
        while (tables.step()) {
            ++all;
            if (std::find(kTables.begin(), kTables.end(), tables.text(0)) != kTables.end()) ++known;
        }
        // No tables at all means a file just made, or an empty one, and it is filled in. A store
        // with two of the three known tables is refused and left as it is; one with all three and
        // two others (known 3, all 5) is accepted.
        if (all == 0) {
            createLocked(db);
        } else if (known != kTables.size()) {
            throw StoreError(error_code::kDataUnavailable, "<" + path + "> is not a photo library store");
        }
    } catch (const StoreError& error) {
        // `tables` went out of scope with the try block and is finalized by now; sqlite3_close
        // refuses a handle that still has statements.
        sqlite3_close(db);
        throw StoreError(error_code::kDataUnavailable, error.what());
    }
    struct stat opened{};
    // Looked up after the open, since the open may have just created the file.
    if (::lstat(path.c_str(), &opened) == 0) {
        storeDevice_ = opened.st_dev;
        storeInode_ = opened.st_ino;
    }
    // Set last, so a handle that failed a check above is never kept.
    db_ = db;
    return db_;
}

// Schema, saved-photos row and index go in as one transaction. If any of it fails the file is left
// without tables, and the next openLocked finds none and begins again.
void LibraryStore::createLocked(sqlite3* db) {
    inTransaction(db, [&] {
        execute(db, kStoreSchema);
        // Stored as not editable, which makes addAssetToAlbum refuse it; its contents come from
        // the asset table itself.
        Statement(db, "INSERT INTO album (uuid, type, name, editable) VALUES (?, ?, ?, 0)")
            .bind(1, makeUUID())
            .bind(2, static_cast<int64_t>(group_type::kSavedPhotos))
            .bind(3, kSavedPhotosName)
            .run();
        indexCameraFoldersLocked(db);
    });
}

// Directory entries come in no set order, so folders and then files are sorted by name. Ids follow
// that order, and the saved-photos listing, sorted by id, shows 100APPLE before 101APPLE. A
// missing camera folder gives an empty library, not an error.
void LibraryStore::indexCameraFoldersLocked(sqlite3* db) {
    std::error_code ec;
    const fs::path camera = fs::path(mediaFolder_) / kCameraFolder;
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(camera, ec)) {
        const std::string name = entry.path().filename().string();
        // is_directory follows links, so links are ruled out separately; the same goes for the
        // files below.
        if (!name.starts_with(".") && entry.is_directory(ec) && !entry.is_symlink(ec)) folders.push_back(name);
    }
    std::sort(folders.begin(), folders.end());
    for (const std::string& folder : folders) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(camera / folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(".") && entry.is_regular_file(ec) && !entry.is_symlink(ec)) files.push_back(name);
        }
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            const auto type = assetTypeForFileName(file);
            const std::string relative = std::string(kCameraFolder) + "/" + folder + "/" + file;
            if (!type || !isSafeRelativePath(relative)) continue;
            struct stat info {};
            // The file's modification time stands for the time it was added; if it can't be read,
            // the current time is used.
            const double added = ::stat((camera / folder / file).c_str(), &info) == 0
                                     ? static_cast<double>(info.st_mtime) - kUnixTimeOf2001
                                     : fnd::Clock::shared().wallTime();
            // OR IGNORE passes over a row that would break a uniqueness rule, so one such file
            // doesn't undo the whole index.
            Statement(db, "INSERT OR IGNORE INTO asset (uuid, kind, path, added) VALUES (?, ?, ?, ?)")
                .bind(1, makeUUID())
                .bind(2, static_cast<int64_t>(*type))
                .bind(3, relative)
                .bind(4, added)
                .run();
        }
    }
}

std::vector<GroupRecord> LibraryStore::groups(GroupTypes types) {
    return asMediaOwner([&]() -> std::vector<GroupRecord> {
        std::lock_guard guard(mutex_);
        sqlite3* db = openLocked();
        // The comparison is 1 for saved photos and 0 for the rest, so descending order puts that
        // group first and id settles the others.
        Statement rows(db, std::string(kGroupColumns) + " ORDER BY type = " +
                               std::to_string(group_type::kSavedPhotos) + " DESC, id");
        std::vector<GroupRecord> groups;
        while (rows.step()) {
            auto group = groupFrom(rows);
            if (group && (group->type & types) != 0) groups.push_back(std::move(*group));
        }
        return groups;
    });
}

// None means either that no row has this uuid or that groupFrom turned the row down.
std::optional<GroupRecord> LibraryStore::groupWithUUID(std::string_view uuid) {
    return asMediaOwner([&]() -> std::optional<GroupRecord> {
        std::lock_guard guard(mutex_);
        Statement row(openLocked(), std::string(kGroupColumns) + " WHERE uuid = ?");
        row.bind(1, uuid);
        if (!row.step()) return std::nullopt;
        return groupFrom(row);
    });
}

// As with groups, a row that assetFrom refuses, such as one with an unacceptable path, looks the
// same as no row.
std::optional<AssetRecord> LibraryStore::assetWithUUID(std::string_view uuid) {
    return asMediaOwner([&]() -> std::optional<AssetRecord> {
        std::lock_guard guard(mutex_);
        Statement row(openLocked(), std::string(kAssetColumns) + " WHERE uuid = ?");
        row.bind(1, uuid);
        if (!row.step()) return std::nullopt;
        return assetFrom(row);
    });
}

std::vector<AssetRecord> LibraryStore::assetsOf(const GroupRecord& group, AssetsFilter filter) {
    return asMediaOwner([&]() -> std::vector<AssetRecord> {
        std::lock_guard guard(mutex_);
        sqlite3* db = openLocked();
        // Saved photos are read straight from the asset table, so a new asset belongs to them
        // without a row in album_asset. The type is taken from the caller's record and isn't
        // looked up again.
        const bool everything = (group.type & group_type::kSavedPhotos) != 0;
        Statement rows(db, everything ? std::string(kAssetColumns) + " ORDER BY asset.id"
                                      : std::string(kAssetColumns) +
                                            " JOIN album_asset ON album_asset.asset = asset.id"
                                            " WHERE album_asset.album = ? ORDER BY album_asset.position, asset.id");
        // Only the album query has a parameter; binding to the other one would be an error and
        // throw.
        if (!everything) rows.bind(1, group.id);
        std::vector<AssetRecord> assets;
        while (rows.step()) {
            auto asset = assetFrom(rows);
            if (asset && typeMatches(asset->type, filter)) assets.push_back(std::move(*asset));
        }
        return assets;
    });
}

bool LibraryStore::addAssetToAlbum(const GroupRecord& album, const AssetRecord& asset) {
    return asMediaOwner([&]() -> bool {
        std::lock_guard guard(mutex_);
        sqlite3* db = openLocked();
        return inTransaction(db, [&] {
            Statement current(db, "SELECT type, editable FROM album WHERE id = ?");
            current.bind(1, album.id);
            // Type and editability are read afresh by id, because the caller's record may be older
            // than the store. An album or asset no longer there gives false, with nothing written.
            if (!current.step() || current.integer(0) != group_type::kAlbum || current.integer(1) == 0) return false;
            Statement known(db, "SELECT 1 FROM asset WHERE id = ?");
            known.bind(1, asset.id);
            if (!known.step()) return false;
            // The new position is one past the highest: an empty album starts at 1, and positions
            // 1, 2 and 5 give 6. An ignored duplicate still ends in true.
            Statement(db, "INSERT OR IGNORE INTO album_asset (album, asset, position) VALUES (?, ?, "
                          "(SELECT IFNULL(MAX(position), 0) + 1 FROM album_asset WHERE album = ?))")
                .bind(1, album.id)
                .bind(2, asset.id)
                .bind(3, album.id)
                .run();
            return true;
        });
    });
}

std::optional<GroupRecord> LibraryStore::createAlbum(const std::string& name) {
    return asMediaOwner([&]() -> std::optional<GroupRecord> {
        std::lock_guard guard(mutex_);
        sqlite3* db = openLocked();
        return inTransaction(db, [&]() -> std::optional<GroupRecord> {
            // Only names of ordinary albums are compared, so an album may share its name with the
            // saved-photos group. The write lock is already held, so no other connection can add
            // the same name before the insert.
            Statement existing(db, "SELECT 1 FROM album WHERE type = ? AND name = ?");
            existing.bind(1, static_cast<int64_t>(group_type::kAlbum)).bind(2, name);
            if (existing.step()) return std::nullopt;
            GroupRecord album{0, makeUUID(), group_type::kAlbum, name, true};
            Statement(db, "INSERT INTO album (uuid, type, name, editable) VALUES (?, ?, ?, 1)")
                .bind(1, album.uuid)
                .bind(2, static_cast<int64_t>(album.type))
                .bind(3, name)
                .run();
            // The row id belongs to the connection, which mutex_ keeps other threads from
            // inserting through in between.
            album.id = sqlite3_last_insert_rowid(db);
            return album;
        });
    });
}

// Moves the caller's counters on and names the file, without touching the disk. 100 and 41 become
// 100 and 42; 100 and 9999 become 101 and 1, in a new folder.
std::string LibraryStore::nextCameraFileLocked(const std::string& extension, int& fileNumber, int& directoryNumber) {
    if (++fileNumber > kLastFileNumber) {
        fileNumber = 1;
        ++directoryNumber;
    }
    return std::string(kCameraFolder) + "/" + fnd::format(kCameraDirectoryFormat, directoryNumber) + "/" +
           fnd::format(kCameraFileFormat, fileNumber, extension);
}

// Picks a free name, writes the file, inserts its row and last records the counters. The order
// means a row never names a half-written file. When a source path is given, `data` is ignored.
AssetRecord LibraryStore::saveMedia(AssetType type, const std::string& extension, std::string_view data,
                                    const std::optional<std::string>& sourcePath) {
    // The file to copy is the program's own and is opened with root's rights; all else with the media owner's.
    std::optional<SourceFile> source;
    if (sourcePath) source.emplace(*sourcePath);
    return asMediaOwner([&]() -> AssetRecord {
        std::lock_guard guard(mutex_);
        sqlite3* db = openLocked();

        const std::string countersPath = (fs::path(mediaFolder_) / kCameraCountersFile).string();
        // The dictionary read here is the one written back later, so other keys in it are kept. A
        // counters file that can't be read is only logged: numbering may then start low, and the
        // search below steps over names in use.
        fnd::Value counters = fnd::Value::dictionary();
        std::error_code ec;
        if (auto bytes = fnd::readFile(countersPath, kCountersFileLimit); bytes) {
            try {
                counters = fnd::readPropertyList(bytes.value());
                if (!counters.isDictionary()) counters = fnd::Value::dictionary();
            } catch (const std::exception& error) {
                FND_LOG(fnd::format("Couldn't read <%@>: %s", countersPath, error.what()));
            }
        } else if (bytes.error().failure != fnd::FileFailure::NotFound) {
            FND_LOG(fnd::format("Couldn't read <%@>: %@", countersPath, bytes.error().text));
        }
        // Values out of range are pulled in: a stored file number of 12000 becomes 9999, so the
        // next file is number 1 in the following folder.
        int fileNumber = static_cast<int>(std::clamp<int64_t>(counters[kLastFileNumberKey].asInteger(), 0, kLastFileNumber));
        int directoryNumber = static_cast<int>(
            std::clamp<int64_t>(counters[kLastDirectoryNumberKey].asInteger(), kFirstDirectoryNumber, 999));

        // The next free camera name; a file already there (left by someone else) is never overwritten.
        std::string relative;
        std::string target;
        int fd = -1;
        // Attempts 0 to 9999 cover one full turn of the numbers. A taken number leaves fd at -1
        // and the loop goes on.
        for (int attempt = 0; fd < 0 && attempt <= kLastFileNumber; ++attempt) {
            relative = nextCameraFileLocked(extension, fileNumber, directoryNumber);
            target = (fs::path(mediaFolder_) / relative).string();
            const fs::path folder = fs::path(target).parent_path();
            if (!fs::is_directory(folder, ec)) {
                fs::create_directories(folder, ec);
                if (ec)
                    throw StoreError(error_code::kWriteFailed, "Couldn't make <" + folder.string() + ">: " + ec.message());
            }
            if (cameraNumberTaken(fs::path(target))) continue;
            // O_EXCL lets the create succeed only if the name is new. A file that appeared since
            // the check above gives EEXIST, which moves on to the next number; other errors end
            // the save.
            fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST)
                throw StoreError(errno == ENOSPC ? error_code::kWriteDiskSpace : error_code::kWriteFailed,
                                 systemError(0, "Couldn't create <" + target + ">", errno).reason);
        }
        if (fd < 0) throw StoreError(error_code::kWriteBusy, "No free camera file name is left");

        // From here the target exists and is this call's own, so the handler below may delete it.
        try {
            if (source) {
                copyFileInto(fd, *source, target);
            } else {
                writeAll(fd, data.data(), data.size(), target);
            }
            if (::close(fd) != 0) {
                // The descriptor is gone even when close reports an error, so it is marked closed
                // to keep the handler from closing it a second time.
                fd = -1;
                throw StoreError(error_code::kWriteFailed, systemError(0, "Couldn't write <" + target + ">", errno).reason);
            }
            fd = -1;
            AssetRecord asset{0, makeUUID(), type, relative, fnd::Clock::shared().wallTime()};
            Statement(db, "INSERT INTO asset (uuid, kind, path, added) VALUES (?, ?, ?, ?)")
                .bind(1, asset.uuid)
                .bind(2, static_cast<int64_t>(type))
                .bind(3, relative)
                .bind(4, asset.added)
                .run();
            asset.id = sqlite3_last_insert_rowid(db);

            // These are the numbers just used, not the next ones, since nextCameraFileLocked adds
            // one before naming a file.
            counters.set(kLastFileNumberKey, fileNumber);
            counters.set(kLastDirectoryNumberKey, directoryNumber);
            // Failures are caught here because the asset is already listed: if one reached the
            // outer handler, the file would be deleted and its row left behind. With stale
            // counters, the next save just passes over the taken number.
            try {
                fs::create_directories(fs::path(countersPath).parent_path(), ec);
                fnd::writePropertyListFile(countersPath, counters, fnd::PlistFormat::Binary);
            } catch (const std::exception& error) {
                FND_LOG(fnd::format("Couldn't write <%@>: %s", countersPath, error.what()));
            }
            return asset;
        } catch (...) {
            if (fd >= 0) ::close(fd);
            ::unlink(target.c_str());
            throw;
        }
    });
}

} // namespace photos
