#pragma once
// BoxContentClient: the requests of the Box content API 2.0 that the Box backend uses, each run on the calling
// thread by the web layer's request runner: folder information, a folder's items (every page), the current user,
// folder creation and rename, multipart uploads from a file (a new version when the name is taken), downloads into a
// file through the service's redirect to a signed link, and deletion (a folder with everything in it). The token goes
// to the origin of the request alone; a refused one is refreshed once and the request sent again. What may pass later
// (no answer, a 5xx, a 429) is repeated by the web layer's one loop; a refusal is sent once. Requests in flight
// end when cancelAll() is called or the cancellation flag is set.
#include "core/StorageType.h"
#include "storage/box/BoxOAuth2Session.h"

#include "contracts/StorageFailure.h"
#include "fnd/Result.h"
#include "fnd/values/Value.h"
#include "net/HttpResponse.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// The service's name in the texts a person reads.
inline constexpr const auto& kBoxServiceName = kBoxShownName;

template <class T>
using BoxOutcome = fnd::Result<T, StorageFailure>;

// What the program looked for on Box and did not find there; `logText` says what.
StorageFailure boxNotFound(const std::string& logText);

struct BoxItem {
    std::string id;
    std::string name;
    bool isFolder = false;
};

struct BoxUser {
    std::string login;
    double spaceAmount = 0;
    double spaceUsed = 0;
    double maxUploadSize = 0;
};

class BoxContentClient {
public:
    static constexpr char kRootFolderId[] = "0";
    static constexpr int kPageSize = 1000;
    // Bytes done, bytes expected.
    using Progress = std::function<void(double done, double expected)>;

    explicit BoxContentClient(BoxOAuth2Session& session) : session_(session) {}

    BoxOutcome<BoxItem> folderInfo(const std::string& id);
    BoxOutcome<std::vector<BoxItem>> folderItems(const std::string& id);
    BoxOutcome<BoxUser> currentUser();
    // A taken name answers the folder that has it, when it is a folder.
    BoxOutcome<BoxItem> createFolder(const std::string& name, const std::string& parentId);
    BoxOutcome<BoxItem> renameFolder(const std::string& id, const std::string& name);
    BoxOutcome<BoxItem> uploadFile(const std::string& localPath, const std::string& name, const std::string& folderId,
                                    const Progress& progress);
    BoxOutcome<void> downloadFile(const std::string& id, const std::string& localPath, const Progress& progress);
    BoxOutcome<void> deleteItem(const std::string& id, bool isFolder);
    void cancelAll() { ++generation_; }

    // Readers of the service's answers: an item (it needs an "id" and a "name"), the item a conflict answer names,
    // the text of a failure.
    static BoxOutcome<BoxItem> itemOf(const fnd::Value& entry);
    static BoxOutcome<BoxItem> itemOf(const std::optional<fnd::Value>& body);
    static std::optional<BoxItem> conflictingItem(const net::HttpResponse& answer);
    static std::string describe(const net::HttpResponse& answer);
    // The failure of an answer, in plain words (its description in the log), and of an answer that cannot be read.
    static StorageFailure failureOf(const net::HttpResponse& answer);
    static StorageFailure unreadable();

private:
    net::HttpResponse send(net::HttpRequest request);
    net::HttpRequest request(const std::string& method, const std::string& url) const;

    BoxOAuth2Session& session_;
    std::atomic<uint64_t> generation_{0};
};

} // namespace tessaly
