#pragma once
// A fake of the Dropbox REST API version 1 for tests: an API server (metadata, account, file operations) and a
// content server (file downloads with ranges, chunked uploads and their commit) over HTTPS with the test CA, on one
// store of files and folders whose paths compare case-insensitively and keep the case they were made with. Every
// request needs the OAuth 1.0 PLAINTEXT header of the one linked account, else it gets 401. Chunks must come at the
// offset the service holds (else 400 naming that offset and the upload) and in the program's chunk size; failures
// carry the service's error object ({"error": text}). The API server also serves the web sign-in: "/1/connect" for
// the application key shows a page whose "Allow" sends the browser back to the program ("db-<key>://1/connect")
// with the account's token, its secret, the user id and the state the program gave.
#include "fakes/FakeHttpsServer.h"
#include "fakes/ServedFake.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

class DropboxServiceFake {
public:
    static constexpr uint64_t kQuotaBytes = uint64_t{2} << 30;

    DropboxServiceFake(const TestCertificateAuthority& authority, std::string appKey, std::string appSecret,
                       std::string token, std::string tokenSecret);
    ~DropboxServiceFake() { api_.stop(); content_.stop(); }

    FakeHttpsServer& api() { return api_; }
    FakeHttpsServer& content() { return content_; }
    // The header value every request must carry.
    const std::string& expectedAuthorization() const { return authorization_; }
    // The program's address settings that point it at this fake.
    AddressSettings addressSettings() const;

    // The store, by absolute path ("/Tessaly/iPhone/x"); folders on the way are made.
    void putFile(const std::string& path, const std::string& bytes);
    void putFolder(const std::string& path);
    bool exists(const std::string& path) const;
    // Moves the item (a folder with everything in it) to `to`, as another device does; whether it was there.
    bool movePath(const std::string& path, const std::string& to);
    bool isFolder(const std::string& path) const;
    std::optional<std::string> fileContents(const std::string& path) const;
    // The path as stored (its case), when it exists.
    std::optional<std::string> storedPath(const std::string& path) const;
    // Direct children's stored names.
    std::vector<std::string> childNames(const std::string& path) const;
    // Bytes of the chunks received so far, per upload id.
    size_t openUploadSessions() const;
    // The next `times` chunks sent at `offset` of any upload (chunk size × n: the (n+1)th chunk) get `status`
    // instead of being taken; -1 times for good. With `afterTaking` the chunk is taken first and only its answer
    // fails, as when an answer is lost on the way: the service then holds the bytes the client thinks it lacks.
    void failChunksAt(uint64_t offset, int status, int times = 1, bool afterTaking = false);
    // Chunks answered with an injected failure so far.
    int failedChunks() const;
    // The next `times` chunks taken are answered without their "offset", as a broken answer would be.
    void answerChunksWithoutOffset(int times);
    // The largest chunk taken (10 MiB, the program's chunk size, unless a test sets its own): a larger chunk is
    // refused with 400. Within one upload every chunk but the last has the size of the first: a larger one, or
    // one after a short one, is refused too.
    void setChunkSize(uint64_t bytes);
    // Sizes of the chunks taken, in the order they came (every upload).
    std::vector<uint64_t> takenChunkSizes() const;

private:
    struct Entry {
        std::string path;
        bool isFolder = false;
        std::string bytes;
    };
    static std::string keyOf(const std::string& path);
    static std::string parentOf(const std::string& path);
    bool authorized(const httplib::Request& request, httplib::Response& response) const;
    void addApiRoutes();
    void addSignInRoutes();
    void addContentRoutes();
    // Locked helpers.
    void makeFoldersLocked(const std::string& path);
    std::string metadataLocked(const Entry& entry, bool withContents) const;
    std::vector<const Entry*> childrenLocked(const std::string& path) const;
    void removeLocked(const std::string& path);
    void copyLocked(const std::string& from, const std::string& to);

    FakeHttpsServer api_;
    FakeHttpsServer content_;
    std::string authorization_;
    std::string appKey_;
    std::string token_;
    std::string tokenSecret_;
    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, std::string> uploads_;
    int nextUpload_ = 1;
    uint64_t chunkFaultOffset_ = 0;
    int chunkFaultStatus_ = 0;
    int chunkFaultsLeft_ = 0;
    bool chunkFaultAfterTaking_ = false;
    int failedChunks_ = 0;
    int offsetlessAnswers_ = 0;
    uint64_t chunkSize_ = uint64_t{10} << 20;
    std::vector<uint64_t> takenChunks_;
    struct ChunkRule {
        uint64_t firstChunk = 0;
        bool shortChunkTaken = false;
    };
    std::map<std::string, ChunkRule> chunkRules_;
};

// The fake of one account that a program linked with the application key and secret signs in to through the
// fake's sign-in page (tessaly-service-fake).
ServedFake serveDropboxFake(const TestCertificateAuthority& authority, const std::string& appKey,
                            const std::string& appSecret);

} // namespace tessaly::testing
