#pragma once
// A fake of the Drive API v3 and of Google's OAuth 2 endpoints for tests, over HTTPS with the test CA: a stateful tree
// of items by id under "root" (Drive allows several items of one name), listings by the query forms the client sends
// ("trashed=false", "mimeType = '…'", "name = '…'", "'…' in parents" joined by " and "), the fields mask honoured
// (no "nextPageToken" unless asked for), a configurable page size and listing order, folder creation, resumable
// uploads in chunks (308 with the range held, a status query, new contents for an existing file), "alt=media"
// downloads, deletion with everything inside, renames, the account's quota, the service's error bodies, 401 for an
// expired token, and the authorisation page that redirects with a code or with "access_denied".
#include "fakes/FakeHttpsServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

class GoogleDriveServiceFake {
public:
    enum class ListingOrder { Created, NameAscending, NameDescending };
    static constexpr int64_t kQuotaLimit = int64_t{15} << 30;
    static constexpr char kUserEmail[] = "tester@example.com";

    GoogleDriveServiceFake(const TestCertificateAuthority& authority, std::string clientId, std::string clientSecret);

    FakeHttpsServer& server() { return server_; }
    std::string origin() const { return server_.origin(); }

    // Whether the authorisation page grants the access (redirects with a code) or not ("access_denied").
    void setGrantsAccess(bool grants);
    std::string accessToken() const;
    std::string refreshToken() const;
    // The access token stops working; the refresh token still works.
    void expireAccessToken();
    size_t refreshCount() const;
    void setPageSize(int size);
    void setListingOrder(ListingOrder order);
    void setUnlimitedQuota(bool unlimited);

    // The store. Paths are names from the root joined by "/"; the first item of a name counts.
    std::string putFile(const std::string& path, const std::string& bytes);
    std::string putFolder(const std::string& path);
    bool exists(const std::string& path) const;
    std::optional<std::string> fileContents(const std::string& path) const;
    std::vector<std::string> childNames(const std::string& path) const;
    // Items of that name anywhere in the store.
    size_t countNamed(const std::string& name) const;

private:
    struct Item {
        std::string id;
        std::string name;
        std::string mimeType;
        std::string parent;
        std::string bytes;
        int serial = 0;
    };
    struct Upload {
        std::optional<std::string> fileId;
        std::string name;
        std::string parent;
        uint64_t total = 0;
        std::string received;
    };
    bool authorized(const httplib::Request& request, httplib::Response& response) const;
    void addOAuthRoutes();
    void addFileRoutes();
    void addUploadRoutes();
    void list(const httplib::Request& request, httplib::Response& response);
    void answerUpload(Upload& upload, httplib::Response& response);
    // Locked helpers.
    const Item* childLocked(const std::string& parent, const std::string& name) const;
    std::optional<std::string> idOfLocked(const std::string& path) const;
    std::string makeFoldersLocked(const std::string& path);
    std::string newItemLocked(const std::string& name, const std::string& mimeType, const std::string& parent);
    void removeLocked(const std::string& id);
    static std::string describe(const Item& item);

    FakeHttpsServer server_;
    std::string clientId_;
    std::string clientSecret_;
    mutable std::mutex lock_;
    std::map<std::string, Item> items_;
    std::map<std::string, Upload> uploads_;
    int serial_ = 0;
    bool grantsAccess_ = true;
    int pageSize_ = 100;
    ListingOrder order_ = ListingOrder::Created;
    bool unlimited_ = false;
    std::vector<std::string> codes_;
    std::string accessToken_;
    std::string refreshToken_;
    size_t refreshes_ = 0;
};

} // namespace tessaly::testing
