#pragma once
// DropboxUploadClient: the chunked upload of the Dropbox session. A file goes up in chunks of `chunkSize` bytes
// ("/1/chunked_upload" with the upload id and offset the service answered), then a commit stores it under its name
// ("/1/commit_chunked_upload"). Each call returns at once; the work runs on a global queue and every event comes
// back to the receiver on that worker thread, never on the main queue, so a caller may block on it. A chunk that
// fails transiently is sent again from the offset the service holds; the cancellation flag ends a chunk in flight
// and the wait before its next try.
#include "core/StorageType.h"
#include "contracts/StorageFailure.h"
#include "storage/web/WebRequest.h"

#include "net/HttpResponse.h"

#include "fnd/values/Value.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

// Every exchange with Dropbox: the linked account's "Authorization" value (none: not linked) for the origin of the
// request alone, the run's cancellation ending the transfer in flight (the answer then fails as Canceled), and what
// may pass later sent again by `policy` (the runner's one repeat loop).
net::HttpResponse performDropboxRequest(net::HttpRequest request, const std::optional<std::string>& authorization,
                                        const RepeatPolicy& policy = {});
// The service's name in the texts a person reads.
inline constexpr const auto& kDropboxServiceName = kDropboxShownName;
// What a failed exchange means, in plain words; the raw answer (dropboxErrorText()) goes to the log only.
StorageFailure dropboxFailure(const net::HttpResponse& answer, const std::optional<std::string>& lastField = {});
// "responseStatusCode: %d | responseStatusMessage: %@ | Error: %@" for an answer, with `lastField` (or the request's
// error) as the last field; without an answer its error, "<error> @ <lastField>" when a last field is given.
std::string dropboxErrorText(const net::HttpResponse& answer, const std::optional<std::string>& lastField = {});

// The events of one upload, sent to the receiver that upload was started with: each upload answers its own.
class DropboxUploadEvents {
public:
    virtual ~DropboxUploadEvents() = default;
    // Fraction (0 to 1) of the chunk in flight.
    virtual void uploadProgress(double fraction, const std::string& sourcePath) = 0;
    virtual void uploadedFileChunk(const std::string& uploadId, uint64_t offset, const std::string& sourcePath) = 0;
    virtual void uploadFileChunkFailed(const StorageFailure& failure, const std::string& sourcePath) = 0;
    virtual void uploadedFile(const std::string& destinationPath, const std::string& sourcePath,
                              const fnd::Value& metadata) = 0;
    virtual void uploadFileFailed(const StorageFailure& failure, const std::string& sourcePath) = 0;
};

class DropboxUploadClient : public std::enable_shared_from_this<DropboxUploadClient> {
public:
    static constexpr uint64_t kDefaultChunkSize = 10485760;

    DropboxUploadClient(std::string contentEndpoint, std::string authorization);

    uint64_t chunkSize() const { return chunkSize_; }
    void setChunkSize(uint64_t size) { chunkSize_ = size; }

    // Sends the chunk of the file that starts at `offset` (a new upload without an id); its events go to `receiver`
    // (while it lives).
    void uploadFileChunk(const std::string& sourcePath, uint64_t offset, const std::optional<std::string>& uploadId,
                         std::weak_ptr<DropboxUploadEvents> receiver);
    // Stores the uploaded data as `name` in the remote folder `destinationFolder` (no parent revision).
    void uploadFile(const std::string& name, const std::string& destinationFolder, const std::string& uploadId,
                    const std::string& sourcePath, std::weak_ptr<DropboxUploadEvents> receiver);

private:
    void sendChunk(const std::string& sourcePath, uint64_t offset, std::optional<std::string> uploadId,
                   const std::weak_ptr<DropboxUploadEvents>& receiver);
    void commit(const std::string& name, const std::string& destinationFolder, const std::string& uploadId,
                const std::string& sourcePath, const std::weak_ptr<DropboxUploadEvents>& receiver);
    net::HttpRequest requestTo(const std::string& pathAndQuery, const std::string& method) const;
    net::HttpResponse send(net::HttpRequest request) const;

    std::string contentEndpoint_;
    std::string authorization_;
    std::atomic<uint64_t> chunkSize_{kDefaultChunkSize};
};

} // namespace tessaly
