#pragma once
// A fake of the Drive API v3 and of Google's OAuth 2 endpoints for tests, over HTTPS with the test CA: a stateful tree
// of items by id under "root" (Drive allows several items of one name), listings by the query forms the client sends
// ("trashed=false", "mimeType = '…'", "name = '…'", "'…' in parents" joined by " and "), the fields mask honoured
// (no "nextPageToken" unless asked for), a configurable page size and listing order, folder creation, resumable
// uploads in chunks (308 with the range held, a status query, new contents for an existing file), "alt=media"
// downloads, deletion with everything inside, renames, the account's quota, the service's error bodies (injected faults
// too), 401 for an expired token, and the authorisation page that returns to the program's address with a code or
// with "access_denied", at once or once a person has followed its "Allow" link. It
// holds the client to the service's rules: chunks of a multiple of 256 KiB but the last, a Content-Range that
// matches the chunk, the registered redirect address, and the code exchanged with the address it was issued for.
#include "fakes/FakeHttpsServer.h"
#include "fakes/FakeItemTree.h"
#include "fakes/ServedFake.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

class GoogleDriveServiceFake : public FakeItemStore {
public:
    enum class ListingOrder { Created, NameAscending, NameDescending };
    static constexpr int64_t kQuotaLimit = int64_t{15} << 30;
    static constexpr char kUserEmail[] = "tester@example.com";

    // Resumable uploads take chunks of a multiple of this size, all but the last.
    static constexpr size_t kChunkGranularity = 256 * 1024;

    // `redirectUri` is the one registered for the client: the sign-in page refuses any other, and a code is exchanged
    // only with the address it was given for.
    GoogleDriveServiceFake(const TestCertificateAuthority& authority, std::string clientId, std::string clientSecret,
                           std::string redirectUri);
    ~GoogleDriveServiceFake() { server_.stop(); }

    FakeHttpsServer& server() { return server_; }
    std::string origin() const { return server_.origin(); }

    // Whether the authorisation page asks the person (a page with an "Allow" link) or returns at once, as for an
    // account that has let the program in before (the default).
    void setAsksConsent(bool asks);
    // Whether the sign-in grants the access (returns with a code) or not ("access_denied").
    void setGrantsAccess(bool grants);
    std::string accessToken() const;
    std::string refreshToken() const;
    // The access token stops working; the refresh token still works.
    void expireAccessToken();
    // Both tokens stop working, as after the user revoked the program's access.
    void revokeTokens();
    // How the token endpoint fails from now on: the connection cut half-way, or a server in trouble (503).
    enum class TokenTrouble { None, CutConnection, Unavailable };
    void setTokenTrouble(TokenTrouble trouble);
    size_t refreshCount() const;
    void setPageSize(int size);
    void setListingOrder(ListingOrder order);
    void setUnlimitedQuota(bool unlimited);
    // The next `times` chunks of resumable uploads are dropped: answered 308 with the range held before them (-1:
    // every chunk from now on).
    void dropChunks(int times);

    // The store (putFile, putFolder, exists, fileContents, childNames): paths are names from the root joined by "/";
    // the first item of a name counts. Items of that name anywhere in the store:
    size_t countNamed(const std::string& name) const;

private:
    using Item = FakeItem;
    struct Upload {
        std::optional<std::string> fileId;
        std::string name;
        std::string parent;
        uint64_t total = 0;
        std::string received;
    };
    bool authorized(const httplib::Request& request, httplib::Response& response) const;
    // Whether a sign-in page's request (or its approval) names this client, its redirect address and a state; else
    // answered 400.
    bool validSignInRequest(const httplib::Request& request, httplib::Response& response) const;
    // Returns to the program's address with a new code (or the refusal).
    void approveLocked(const httplib::Request& request, httplib::Response& response);
    void addOAuthRoutes();
    void addFileRoutes();
    void addUploadRoutes();
    void list(const httplib::Request& request, httplib::Response& response);
    void answerUpload(Upload& upload, httplib::Response& response);
    std::string newItemLocked(const std::string& name, const std::string& mimeType, const std::string& parent);
    static std::string describe(const Item& item);

    FakeHttpsServer server_;
    std::string clientId_;
    std::string clientSecret_;
    std::string redirectUri_;
    std::map<std::string, Upload> uploads_;
    int serial_ = 0;
    bool grantsAccess_ = true;
    TokenTrouble tokenTrouble_ = TokenTrouble::None;
    bool asksConsent_ = false;
    int pageSize_ = 100;
    ListingOrder order_ = ListingOrder::Created;
    bool unlimited_ = false;
    // Each code with the redirect address its sign-in was given.
    std::map<std::string, std::string> codes_;
    int droppedChunks_ = 0;
    std::string accessToken_;
    std::string refreshToken_;
    size_t refreshes_ = 0;
};

// The fake of the build's client for tessaly-service-fake; its sign-in page asks the person.
ServedFake serveGoogleDriveFake(const TestCertificateAuthority& authority);

} // namespace tessaly::testing
