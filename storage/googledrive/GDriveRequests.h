#pragma once
// GDriveRequests: the one way the Google Drive client's parts reach the Drive API: a request made cancellable by
// "OPERATION_CANCELED", sent with the bearer credential, refreshed once on a refused token and repeated while what
// failed may pass later. Each request hands back its own outcome: the service's answer, or the failure it met (a
// StorageFailure with its cause), which its caller decides from and answers with. Nothing of one request's outcome is
// kept for another.
#include "core/StorageType.h"
#include "contracts/StorageFailure.h"
#include "storage/googledrive/GDriveAuthorization.h"
#include "storage/web/RemoteItemIndex.h"

#include "fnd/values/Value.h"
#include "net/HttpResponse.h"

#include <atomic>
#include <optional>
#include <string>

namespace tessaly {

// The service's name in the texts a person reads.
inline constexpr const auto& kGDriveServiceName = kGDriveShownName;
inline constexpr char kGDriveUnreadableAnswer[] = "The Google Drive service gave an answer that could not be read";

// What the program looked for on Google Drive and did not find there; `logText` says what.
StorageFailure notFoundFailure(const std::string& logText);
// A request the service or the program refused for a reason of its own (an answer that cannot be read, a name taken):
// cause Other; `logText` says what.
StorageFailure refusedFailure(const std::string& logText);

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
    // Whether a request repeats what may pass later by the storages' one rule, or leaves that to its caller (a chunk
    // of an upload, whose repeat asks the service where to go on first).
    enum class Repeats { ByTheRule, None };
    // Sends with the bearer credential, refreshing once on 401 and repeating what may pass later: the service's last
    // answer, whatever its status, or the failure that left none (no credential, a refused refresh, a cancel).
    GDriveOutcome<net::HttpResponse> exchange(net::HttpRequest request, Repeats repeats = Repeats::ByTheRule);
    // The same, where only a success is an answer: any other is the failure its status and the service's error say.
    GDriveOutcome<net::HttpResponse> send(net::HttpRequest request, Repeats repeats = Repeats::ByTheRule);
    // The same, for an answer whose body is a JSON object.
    GDriveOutcome<fnd::Value> sendForObject(net::HttpRequest request);
    // The failure an answer that is no success stands for (the service's whole error object goes to the log).
    static StorageFailure failureOf(const net::HttpResponse& answer);

private:
    GDriveAuthorization& authorization_;
    std::atomic<bool> clientWork_{false};
    std::atomic<uint64_t> cancelGeneration_{0};
};

} // namespace tessaly
