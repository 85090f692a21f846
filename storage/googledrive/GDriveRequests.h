#pragma once
// GDriveRequests: the one way the Google Drive client's parts reach the Drive API: a request made cancellable by
// "OPERATION_CANCELED", sent with the bearer credential, refreshed once on a refused token and repeated while what
// failed may pass later; and where a failure's text goes: the person's operation's error text (the client's
// errorMessage), or, while the structure load runs, the load's own, so that the load never overwrites what an
// operation left for its caller.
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

inline constexpr char kGDriveUnreadableAnswer[] = "The Google Drive service gave an answer that could not be read";

// A text put between single quotes in a Drive query: "\\" and "'" escaped.
std::string driveQueryText(std::string_view text);

class GDriveRequests {
public:
    static constexpr char kFolderMimeType[] = "application/vnd.google-apps.folder";
    static constexpr char kFilesPath[] = "/drive/v3/files";
    // Longest waits between repeats of a request, and of a download.
    static constexpr double kRetryCap = 5;
    static constexpr double kDownloadRetryCap = 15;

    GDriveRequests(GDriveAuthorization& authorization, AbstractStorageWrapper& errors);

    // A file or folder of the service's answer (it needs an "id" and a "name").
    static std::optional<RemoteItem> itemOf(const fnd::Value& entry);
    // The API's address followed by `path`.
    static std::string apiUrl(const std::string& path);
    // The log line of a repeat after `wait` seconds.
    static void logRepeat(double wait, const std::string& reason);

    // Ends the requests in flight with "Operation canceled!" (those of the structure load go on).
    void cancel() { ++cancelGeneration_; }
    // While set, the requests made go on through a cancellation and failures are the load's (structureError()).
    void setLoadingStructure(bool loading) { loadingStructure_ = loading; }
    bool loadingStructure() const { return loadingStructure_; }

    net::HttpRequest request(const std::string& method, const std::string& url) const;
    // Sends with the bearer credential, refreshing once on 401 and repeating what may pass later; none when the
    // request failed (the error text is set).
    std::optional<net::HttpResponse> send(net::HttpRequest request, double retryCap);
    // Whether the answer is a success; else its error is recorded.
    bool succeeded(const net::HttpResponse& answer);
    // Records the service's error: the alert "Error" when it sent its error object, and the error text.
    void checkGDriveError(const net::HttpResponse& answer);

    // The error text of the running operation, or of the structure load while it runs.
    void fail(const std::string& text);
    void clearError();
    std::optional<std::string> currentError() const;
    // Why the last structure load stopped short; none when it got through, or when the folders were read since.
    std::optional<std::string> structureError() const;
    void clearStructureError();

private:
    GDriveAuthorization& authorization_;
    AbstractStorageWrapper& errors_;
    mutable std::mutex lock_;
    std::optional<std::string> structureError_;
    // Set while the structure load runs: a cancellation of the user's operation does not stop it.
    std::atomic<bool> loadingStructure_{false};
    std::atomic<uint64_t> cancelGeneration_{0};
};

} // namespace tessaly
