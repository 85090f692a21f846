/*
 * Answers library requests asynchronously: the calls that take blocks pack their work with copies
 * of the store pointer and the access file's path and put it on a global queue. There the access
 * setting is read first, then the store is asked, and the result or an error goes to the caller's
 * blocks. Look-ups, listings and album creation share answer() for this, while saves have their
 * own route because one completion takes both outcomes. Media formats and an empty album name are
 * checked on the calling thread, but their refusals are queued like other answers.
 */
#include "photos/AssetsLibrary.h"

#include "photos/MediaFormat.h"

#include "fnd/Log.h"
#include "fnd/files/SettingFile.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Queue.h"
#include "fnd/values/PropertyList.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace photos {

namespace {

constexpr char kUserDeniedReason[] = "The user has denied the application access to the photo library";
constexpr char kGloballyDeniedReason[] = "Access to the photo library is denied for every application";
constexpr char kNotAnImageReason[] = "The data is no image that the photo library can hold";
constexpr char kNotAMovieFormat[] = "<%@> is no movie that the photo library can hold";
constexpr char kUnreadableMovieFormat[] = "Couldn't read <%@>";
constexpr size_t kHeadLength = 16;
constexpr size_t kMaxAccessFileBytes = 64 * 1024;

fnd::Queue& callbackQueue() {
    return fnd::globalQueue(fnd::QueuePriority::Default);
}

// The first bytes of a plain file; none when it cannot be read.
std::optional<std::string> headOfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> head;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::array<char, kHeadLength> bytes{};
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        // An empty file gives an empty head rather than none, so callers can tell it from a file
        // that cannot be read.
        if (got >= 0) head = std::string(bytes.data(), static_cast<size_t>(got));
    }
    ::close(fd);
    return head;
}

} // namespace

AssetsLibrary::AssetsLibrary() : AssetsLibrary(LibraryOptions{}) {}

// store_ is built from options_, so options_ must stay declared before it: members are initialized
// in declaration order.
AssetsLibrary::AssetsLibrary(LibraryOptions options)
    : options_(std::move(options)), store_(std::make_shared<LibraryStore>(options_.mediaFolder, options_.reader)) {}

namespace {

// The setting read through its folder (fnd::SettingFile): a link or anything but a plain file in the place of the
// file or of its folder is no answer, and access is denied.
AuthorizationStatus authorizationStatusOf(const std::string& accessFile) {
    fnd::Value access;
    try {
        fnd::PlistLimits limits;
        limits.maxBytes = kMaxAccessFileBytes;
        const std::optional<fnd::Value> setting = fnd::SettingFile(accessFile).read(limits);
        // No setting means access is allowed, but one that cannot be read means it is denied.
        if (!setting) return AuthorizationStatus::Authorized;
        access = (*setting)[kAccessKey];
    } catch (const std::exception& error) {
        FND_LOG(fnd::format("<%@> unreadable (%s); access is denied", accessFile, error.what()));
        return AuthorizationStatus::Denied;
    }
    // A setting whose access entry is null also counts as allowed.
    if (access.isNull() || access.asString() == kAccessAllowed) return AuthorizationStatus::Authorized;
    if (access.asString() == kAccessRestricted) return AuthorizationStatus::Restricted;
    // An unknown word is logged and then handled as denied, so a misspelt setting closes access
    // instead of opening it.
    if (access.asString() != kAccessDenied)
        FND_LOG(fnd::format("<%@>: unknown access %@; access is denied", accessFile, access));
    return AuthorizationStatus::Denied;
}

std::optional<Error> accessErrorOf(const std::string& accessFile) {
    switch (authorizationStatusOf(accessFile)) {
    case AuthorizationStatus::Authorized:
    case AuthorizationStatus::NotDetermined: return std::nullopt;
    case AuthorizationStatus::Restricted: return Error(error_code::kAccessGloballyDenied, kGloballyDeniedReason);
    case AuthorizationStatus::Denied: break;
    }
    return Error(error_code::kAccessUserDenied, kUserDeniedReason);
}

// The object of the store's record with that id; none without an id or a record.
template <class Object, class Find>
std::shared_ptr<Object> lookUp(const std::shared_ptr<LibraryStore>& store, const std::optional<std::string>& id,
                               Find find) {
    // The id is missing when the URL was not of the expected form; the caller then hears none, the
    // same as for an unknown id, and not a failure.
    if (!id) return nullptr;
    auto record = ((*store).*find)(*id);
    return record ? std::make_shared<Object>(store, *record) : nullptr;
}

} // namespace

AuthorizationStatus AssetsLibrary::authorizationStatus() const {
    return authorizationStatusOf(options_.accessFile);
}

void AssetsLibrary::answer(std::function<void()> work, FailureBlock failure) {
    // Captures copies and not this, so queued work still runs after the handle is destroyed.
    callbackQueue().async([accessFile = options_.accessFile, work = std::move(work), failure = std::move(failure)] {
        // Checked when the work runs, so a setting changed after the call was made still counts.
        if (auto refused = accessErrorOf(accessFile)) {
            if (failure) failure(*refused);
            return;
        }
        try {
            work();
        } catch (const StoreError& error) {
            if (failure) failure(Error(error.code(), error.what()));
        }
    });
}

void AssetsLibrary::enumerateGroupsWithTypes(GroupTypes types, GroupBlock block, FailureBlock failure) {
    answer(
        [store = store_, types, block = std::move(block)] {
            // The whole list is read before the first report, so an album that the block creates
            // does not show up in this run.
            const std::vector<GroupRecord> records = store->groups(types);
            bool stop = false;
            for (const GroupRecord& record : records) {
                block(std::make_shared<AssetsGroup>(store, record), stop);
                if (stop) return;
            }
            // Reached only when no report asked to stop; the value it leaves in stop is not read.
            block(nullptr, stop);
        },
        std::move(failure));
}

void AssetsLibrary::groupForURL(const std::string& url, GroupResultBlock result, FailureBlock failure) {
    answer(
        [store = store_, url, result = std::move(result)] {
            if (result) result(lookUp<AssetsGroup>(store, groupIdInURL(url), &LibraryStore::groupWithUUID));
        },
        std::move(failure));
}

void AssetsLibrary::assetForURL(const std::string& url, AssetResultBlock result, FailureBlock failure) {
    answer(
        [store = store_, url, result = std::move(result)] {
            if (result) result(lookUp<Asset>(store, assetIdInURL(url), &LibraryStore::assetWithUUID));
        },
        std::move(failure));
}

void AssetsLibrary::assetWithContentsOfFile(const std::string& path, AssetResultBlock result, FailureBlock failure) {
    answer(
        [store = store_, path, result = std::move(result)] {
            const std::optional<AssetRecord> record = store->assetWithContentsOf(path);
            if (result) result(record ? std::make_shared<Asset>(store, *record) : nullptr);
        },
        std::move(failure));
}

void AssetsLibrary::addAssetsGroupAlbumWithName(const std::string& name, GroupResultBlock result,
                                                FailureBlock failure) {
    // Refused before the access check, yet through the queue, so the answer comes the same way as
    // for any other name.
    if (name.empty()) {
        callbackQueue().async([failure = std::move(failure)] {
            if (failure) failure(Error(error_code::kWriteInvalidData, "An album needs a name"));
        });
        return;
    }
    answer(
        [store = store_, name, result = std::move(result)] {
            std::shared_ptr<AssetsGroup> group;
            // Without a record, group stays null and goes to result, not to failure: that is how a
            // name already taken is told.
            if (auto record = store->createAlbum(name)) group = std::make_shared<AssetsGroup>(store, *record);
            if (result) result(group);
        },
        std::move(failure));
}

void AssetsLibrary::saveMedia(AssetType type, std::string extension, std::string data,
                              std::optional<std::string> sourcePath, WriteCompletion completion) {
    // Does not use answer(), since completion has to be called for success, refusal and store
    // error alike. It gets either a URL or an error: access denied by the user, for example, gives
    // no URL and -3311.
    callbackQueue().async([store = store_, accessFile = options_.accessFile, type, extension = std::move(extension), data = std::move(data),
                           sourcePath = std::move(sourcePath), completion = std::move(completion)] {
        std::optional<std::string> url;
        std::optional<Error> failure = accessErrorOf(accessFile);
        if (!failure) {
            try {
                url = assetURL(store->saveMedia(type, extension, data, sourcePath));
            } catch (const StoreError& error) {
                failure = Error(error.code(), error.what());
            }
        }
        if (completion) completion(url, failure);
    });
}

void AssetsLibrary::writeImageDataToSavedPhotosAlbum(std::string imageData, WriteCompletion completion) {
    // Data shorter than the limit is judged by what it has; substr cuts a view, so nothing is
    // copied.
    const auto format = imageFormatOf(std::string_view(imageData).substr(0, kHeadLength));
    if (!format) {
        callbackQueue().async([completion = std::move(completion)] {
            if (completion) completion(std::nullopt, Error(error_code::kWriteInvalidData, kNotAnImageReason));
        });
        return;
    }
    // The extension comes from the bytes, as raw data has no file name to go by.
    saveMedia(AssetType::Photo, format->extension, std::move(imageData), std::nullopt, std::move(completion));
}

// Reads the file on the calling thread and does not look at the access setting.
bool AssetsLibrary::videoAtPathIsCompatibleWithSavedPhotosAlbum(const std::string& path) const {
    const auto head = headOfFile(path);
    return head && videoFormatOf(*head, upperExtension(path));
}

void AssetsLibrary::writeVideoAtPathToSavedPhotosAlbum(const std::string& path, WriteCompletion completion) {
    const auto head = headOfFile(path);
    const auto format = head ? videoFormatOf(*head, upperExtension(path)) : std::nullopt;
    if (!format) {
        // A plain file whose head passes for no movie gives -3303; a missing file or a folder has
        // no head and gives -3302.
        Error error = head ? Error(error_code::kWriteIncompatibleData, fnd::format(kNotAMovieFormat, path))
                           : Error(error_code::kWriteInvalidData, fnd::format(kUnreadableMovieFormat, path));
        callbackQueue().async([completion = std::move(completion), error = std::move(error)] {
            if (completion) completion(std::nullopt, error);
        });
        return;
    }
    // Only the path is handed on, with empty data, so the source file must stay in place until
    // completion is called.
    saveMedia(AssetType::Video, format->extension, {}, path, std::move(completion));
}

} // namespace photos
