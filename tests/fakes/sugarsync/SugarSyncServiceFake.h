#pragma once
// A fake of the SugarSync REST API for tests, over HTTPS with the test CA: the authorisation request (an XML
// "authRequest" with the login, the password and the two access keys; 201 with the token in "Location" and an
// "authorization" body with the expiry and the user's address), the user record with its quota and Magic Briefcase,
// folder contents as "collectionContents", folders and file entries made by POST (their address in "Location"),
// folder renames by PUT, file data by PUT and by GET (with ranges), and DELETE. Every other request needs the
// "Authorization" header to equal the token, else 401. Names are kept exactly as the client sent them. Listings come
// a page at a time ("start", "max", "hasMore"); failures carry the service's plain-text body.
#include "fakes/FakeHttpsServer.h"
#include "fakes/ServedFake.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

class SugarSyncServiceFake {
public:
    static constexpr uint64_t kQuotaLimit = uint64_t{5368709120};
    static constexpr uint64_t kQuotaUsage = uint64_t{1073741824};
    static constexpr char kDefaultExpiration[] = "2100-11-18T19:10:08.404-08:00";
    // The account of the served fake (serveSugarSyncFake), which a person types into the program's login form.
    static constexpr char kServedLogin[] = "anna.and.ben@example.com";
    static constexpr char kServedPassword[] = "Sugar pw 42";

    SugarSyncServiceFake(const TestCertificateAuthority& authority, std::string login, std::string password,
                         std::string accessKey, std::string privateAccessKey);
    ~SugarSyncServiceFake() { server_.stop(); }

    FakeHttpsServer& server() { return server_; }
    std::string origin() const { return server_.origin(); }
    std::string token() const;
    // The expiration text of the next authorisation answers; none leaves the element out.
    void setExpiration(std::optional<std::string> text);
    // The next `times` authorisation answers carry no expiration.
    void omitExpiration(int times);
    // The body of the last authorisation request, as it came.
    std::string lastAuthorizationBody() const;
    size_t authorizationCount() const;
    // The next data download breaks off after `bytes` bytes.
    void cutNextDownloadAfter(size_t bytes);
    // The Magic Briefcase address the user record gives (an address elsewhere tests the client's refusal).
    void setMagicBriefcaseAddress(std::optional<std::string> address);

    // A listing answers at most this many items a page (whatever "max" asks), with "hasMore" when more follow.
    void setListingPageLimit(size_t items);
    // As a service slow to list what it has just stored: a file whose data is stored from now on is left out of the
    // next `listings` listings of its folder (each page counts).
    void setStoredFileListingDelay(int listings);

    // The store below the Magic Briefcase. Paths are decoded names joined by "/" ("Tessaly/iPhone/x.tessarc").
    void putFile(const std::string& path, const std::string& bytes);
    void putFolder(const std::string& path);
    bool exists(const std::string& path) const;
    // Removes the item and everything below it, as another device does; whether it was there.
    bool removePath(const std::string& path);
    // Gives the item a new name in its folder, as another device does; whether it was there.
    bool renamePath(const std::string& path, const std::string& newName);
    // The service drops the token it gave: requests with it are answered 401 until the client logs in again.
    void dropToken();
    std::optional<std::string> fileContents(const std::string& path) const;
    // Decoded names of a folder's children, in listing order.
    std::vector<std::string> childNames(const std::string& path) const;
    // How many items of that decoded name stand in the folder (the service allows several).
    size_t countNamed(const std::string& folderPath, const std::string& name) const;

private:
    struct Item {
        std::string id;
        // As the client sent it (percent-encoded).
        std::string displayName;
        bool isFolder = false;
        std::string parent;
        std::string bytes;
        bool presentOnServer = false;
        // Listings of its folder still to leave it out of.
        int unlistedFor = 0;
    };
    bool authorized(const httplib::Request& request, httplib::Response& response) const;
    void addAuthorizationRoutes();
    void addFolderRoutes();
    void addFileRoutes();
    std::string newIdLocked();
    std::optional<std::string> idOfLocked(const std::string& path) const;
    std::string makeFoldersLocked(const std::string& path);
    void removeLocked(const std::string& id);
    // One page of a folder's listing; it counts as one listing for the items left out of it.
    std::string contentsLocked(const std::string& folderId, size_t start, size_t max);
    std::string folderRef(const std::string& id) const;
    std::string fileRef(const std::string& id) const;

    FakeHttpsServer server_;
    std::string login_;
    std::string password_;
    std::string accessKey_;
    std::string privateAccessKey_;
    mutable std::mutex lock_;
    std::map<std::string, Item> items_;
    std::vector<std::string> order_;
    int nextId_ = 100;
    std::string token_;
    int tokenSerial_ = 0;
    std::optional<std::string> expiration_ = std::string(kDefaultExpiration);
    int omittedExpirations_ = 0;
    std::string lastAuthorizationBody_;
    size_t authorizations_ = 0;
    std::optional<size_t> cutAfter_;
    std::optional<std::string> briefcaseAddress_;
    size_t pageLimit_ = 500;
    int storedFileListingDelay_ = 0;
};

// The fake of the build's access keys for tessaly-service-fake, with the account kServedLogin, kServedPassword.
ServedFake serveSugarSyncFake(const TestCertificateAuthority& authority);

} // namespace tessaly::testing
