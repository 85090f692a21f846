#pragma once
// GDriveRequests: the one way the Google Drive client's parts reach the Drive API: a request made cancellable by
// "OPERATION_CANCELED", sent with the bearer credential, refreshed once on a refused token and repeated while what
// failed may pass later; and the failure of the work that holds the client's lock (an operation, the structure
// load, a quota read: one at a time), as a StorageFailure with its cause, which that work answers with. Each work
// starts with none (clearError()), so no work ever reads another's failure.
#include "core/StorageType.h"
#include "contracts/StorageFailure.h"
#include "storage/AbstractStorageWrapper.h"
#include "storage/web/RemoteItemIndex.h"

#include "fnd/values/Value.h"
#include "net/HttpResponse.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace tessaly {

class GDriveAuthorization;

// The service's name in the texts a person reads.
inline constexpr const auto& kGDriveServiceName = kGDriveShownName;
inline constexpr char kGDriveUnreadableAnswer[] = "The Google Drive service gave an answer that could not be read";

// What the program looked for on Google Drive and did not find there; `logText` says what.
StorageFailure notFoundFailure(const std::string& logText);

// A text put between single quotes in a Drive query: "\\" and "'" escaped.
std::string driveQueryText(std::string_view text);

class GDriveRequests {
public:
    static constexpr char kFolderMimeType[] = "application/vnd.google-apps.folder";
    static constexpr char kFilesPath[] = "/drive/v3/files";
    explicit GDriveRequests(GDriveAuthorization& authorization);

    // A file or folder of the service's answer (it needs an "id" and a "name").
    static std::optional<RemoteItem> itemOf(const fnd::Value& entry);
    // The API's address followed by `path`.
    static std::string apiUrl(const std::string& path);
    // The log line of a repeat after `wait` seconds.
    static void logRepeat(double wait, const std::string& reason);

    // Ends the requests in flight with "Operation canceled!" (those of the structure load go on).
    void cancel() { ++cancelGeneration_; }
    // While set (by the structure load, under the client's lock), the requests made go on through a cancellation of
    // the person's operation. It decides what a cancel ends, never where a failure goes.
    void setClientWork(bool clientWork) { clientWork_ = clientWork; }

    net::HttpRequest request(const std::string& method, const std::string& url) const;
    // Whether send() repeats what may pass later by the storages' one rule, or leaves that to its caller (a chunk of
    // an upload, whose repeat asks the service where to go on first).
    enum class Repeats { ByTheRule, None };
    // Sends with the bearer credential, refreshing once on 401 and repeating what may pass later; none when the
    // request failed (its failure is recorded).
    std::optional<net::HttpResponse> send(net::HttpRequest request, Repeats repeats = Repeats::ByTheRule);
    // Whether the answer is a success; else its failure is recorded.
    bool succeeded(const net::HttpResponse& answer);
    // Records the service's error: the alert "Error" when it sent its error object, and the failure.
    void checkGDriveError(const net::HttpResponse& answer);

    // Records the failure of the work that holds the client's lock (a text: cause Other).
    void fail(const StorageFailure& failure);
    void fail(const std::string& text);
    // The work holding the client's lock starts with no failure.
    void clearError();
    // Its failure, and that failure's log text.
    std::optional<StorageFailure> failure() const;
    std::optional<std::string> currentError() const;

private:
    GDriveAuthorization& authorization_;
    mutable std::mutex lock_;
    // The failure of the work holding the client's lock; only that work writes and reads it.
    std::optional<StorageFailure> failure_;
    std::atomic<bool> clientWork_{false};
    std::atomic<uint64_t> cancelGeneration_{0};
};

} // namespace tessaly
