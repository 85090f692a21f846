#pragma once
// A fake of the Box content API 2.0 for tests, over HTTPS with the test CA: items by id under the root folder "0"
// whose names are unique among their siblings with case ignored (409 otherwise), listings paged by "offset" and
// "limit" (100 a page unless asked, 1000 at the most: a larger limit is refused), the current user
// with its space and largest upload, folder creation, rename and recursive deletion, multipart uploads (a new
// version for a name that exists), downloads answered with a 302 to a second path, and the OAuth 2 token endpoint
// with refresh-token rotation, expiry and revocation. Every API request needs the current bearer token, else 401
// with the reason in "WWW-Authenticate" and no body; other failures carry the service's error object. The web
// sign-in ("/api/oauth2/authorize") for the client and its registered return address shows a page whose "Allow"
// sends the browser back there with a new code and the state the program gave.
#include "fakes/FakeHttpsServer.h"
#include "fakes/ServedFake.h"
#include "fakes/FakeItemTree.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

class BoxServiceFake : public FakeItemStore {
public:
    static constexpr int64_t kSpaceAmount = int64_t{10} << 30;
    static constexpr int64_t kMaxUploadSize = int64_t{250} << 20;

    BoxServiceFake(const TestCertificateAuthority& authority, std::string clientId, std::string clientSecret);
    ~BoxServiceFake() { server_.stop(); }

    FakeHttpsServer& server() { return server_; }
    std::string origin() const { return server_.origin(); }
    // The program's address settings that point it at this fake.
    AddressSettings addressSettings() const;

    // A code the sign-in page would hand back; exchanging it gives the first tokens.
    std::string issueAuthorizationCode();
    // Tokens as the service holds them now; the access token stops working, the refresh token still works.
    std::string accessToken() const;
    std::string refreshToken() const;
    void expireAccessToken();
    // Both tokens stop working, as after a revocation elsewhere.
    void revokeTokens();
    size_t refreshCount() const;
    // Listings answer at most this many entries a page.
    void setPageLimit(int limit);

    // The store (putFile, putFolder, exists, fileContents, childNames): paths are names from the root joined by "/"
    // ("Tessaly/iPhone/x.tessarc").
    std::optional<std::string> idOf(const std::string& path) const;
    bool isFolder(const std::string& path) const;

private:
    using Item = FakeItem;
    bool authorized(const httplib::Request& request, httplib::Response& response) const;
    void addTokenRoutes();
    void addSignInRoutes();
    void addFolderRoutes();
    void addFileRoutes();
    // Locked helpers.
    std::string conflictLocked(const Item& existing) const;
    static std::string describe(const Item& item);
    void issueTokensLocked(httplib::Response& response);

    FakeHttpsServer server_;
    std::string clientId_;
    std::string clientSecret_;
    int pageLimit_ = 1000;
    std::vector<std::string> codes_;
    std::string accessToken_;
    std::string refreshToken_;
    size_t refreshes_ = 0;
    int tokenSerial_ = 0;
};

// The fake of one account that a program with the client identifier and secret signs in to through the fake's
// sign-in page (tessaly-service-fake).
ServedFake serveBoxFake(const TestCertificateAuthority& authority, const std::string& clientId,
                        const std::string& clientSecret);

} // namespace tessaly::testing
