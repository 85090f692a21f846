#pragma once
// A fake of the Live Connect REST API 5.0 (OneDrive) and of its OAuth 2 pages for tests, over HTTPS with the test CA:
// the authorisation page (returning to the desktop page with a code, or with "access_denied", at once or once a person
// has followed its "Allow" link), the desktop page and
// the token endpoint (a form POST; codes and refresh tokens, expiry); the API under "/v5.0/me/" and the item paths
// "/v5.0//<id>" with their double slashes; items whose names are unique among their siblings with case ignored;
// folder creation, renames, deletion with everything inside, uploads by PUT that replace a file of the name, and
// downloads answered directly or by a 302 to a second server on another port. Chosen requests can be throttled (420
// with or without a wait in the message), cut off, or answered with an empty or a non-JSON body. Every API request
// needs "bearer <access token>", else 401 with the service's error object ("request_token_expired" for a token that
// ran out, "request_token_invalid" for any other).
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

class OneDriveServiceFake : public FakeItemStore {
public:
    static constexpr int64_t kAvailableBytes = int64_t{5} << 30;
    static constexpr char kAccountName[] = "Test User";
    enum class Fault { Throttle, CloseConnection, EmptyBody, NotJson };

    OneDriveServiceFake(const TestCertificateAuthority& authority, std::string clientId, std::string clientSecret);
    ~OneDriveServiceFake() { api_.stop(); content_.stop(); }

    // The sign-in and API server, and the server of download links.
    FakeHttpsServer& api() { return api_; }
    FakeHttpsServer& content() { return content_; }

    // Whether the authorisation page asks the person (a page with an "Allow" link) or returns at once, as for an
    // account that has let the program in before (the default).
    void setAsksConsent(bool asks);
    // Whether the sign-in grants the access (returns with a code) or not ("access_denied").
    void setGrantsAccess(bool grants);
    void setExpiresIn(int seconds);
    // Downloads answer with a 302 to the content server (else directly).
    void setRedirectsDownloads(bool redirects);
    std::string accessToken() const;
    std::string refreshToken() const;
    size_t refreshCount() const;
    // The access token runs out: requests with it are answered 401 "request_token_expired" until the client renews
    // it; the refresh token still works.
    void expireAccessToken();
    // Both tokens stop working, as after the user revoked the program's access.
    void revokeTokens();
    // The next `times` requests of the method to paths containing `pathPart` get the fault; a throttle carries
    // `message` as its error message.
    void injectFault(const std::string& method, const std::string& pathPart, Fault fault, int times = 1,
                     const std::string& message = {});

    // As a service slow to list what it has just stored: a file uploaded from now on is left out of the next
    // `listings` listings of its folder.
    void setStoredFileListingDelay(int listings);

    // The store (putFile, putFolder, exists, fileContents, childNames): paths are names from the root joined by "/",
    // compared with case ignored.

private:
    using Item = FakeItem;
    struct Injected {
        std::string method;
        std::string pathPart;
        Fault fault;
        int remaining;
        std::string message;
    };
    bool authorized(const httplib::Request& request, httplib::Response& response);
    bool faulted(const httplib::Request& request, httplib::Response& response);
    // Whether a sign-in page's request (or its approval) names this client, its scopes and the desktop page; else
    // sent to the desktop page with "invalid_request".
    bool validSignInRequest(const httplib::Request& request, httplib::Response& response);
    // Returns to the desktop page with a new code (or the refusal).
    void approveLocked(const httplib::Request& request, httplib::Response& response);
    void addSignInRoutes();
    void addApiRoutes();
    void addItemRoutes();
    void answerChildren(const std::string& id, httplib::Response& response);
    std::string describe(const Item& item) const;
    void issueTokensLocked(httplib::Response& response);

    FakeHttpsServer api_;
    FakeHttpsServer content_;
    std::string clientId_;
    std::string clientSecret_;
    std::vector<Injected> faults_;
    int serial_ = 0;
    bool grantsAccess_ = true;
    bool asksConsent_ = false;
    int expiresIn_ = 3600;
    bool redirectsDownloads_ = true;
    std::vector<std::string> codes_;
    std::string accessToken_;
    std::string refreshToken_;
    std::string expiredToken_;
    size_t refreshes_ = 0;
    int storedFileListingDelay_ = 0;
    // Uploaded files still to leave out of that many listings of their folder, by id.
    std::map<std::string, int> unlistedFor_;
};

// The fake of the build's client for tessaly-service-fake; its sign-in page asks the person.
ServedFake serveOneDriveFake(const TestCertificateAuthority& authority);

} // namespace tessaly::testing
