#include "storage/dropbox/DropboxUploadClient.h"

#include "core/Supervisor.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/Queue.h"
#include "net/HttpClient.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"

namespace tessaly {

namespace {

constexpr char kChunkPathFormat[] = "/1/chunked_upload?offset=";
constexpr char kCommitPathFormat[] = "/1/commit_chunked_upload/dropbox";
constexpr char kUploadIdKey[] = "upload_id";
constexpr char kOffsetKey[] = "offset";
constexpr char kCanceledText[] = "Canceled";
constexpr char kUnreadableText[] = "Can't read ";
constexpr char kStatusFormat[] = "responseStatusCode: %d | responseStatusMessage: %@ | Error: %@";
constexpr long kBadRequest = 400;

bool canceled() { return Supervisor::sharedSupervisor().isCanceled(); }

std::string describe(const net::HttpResponse& answer) {
    if (!answer.answered()) return answer.error;
    return fnd::format(kStatusFormat, answer.status, answer.statusMessage,
                       answer.error.empty() ? std::string("(null)") : answer.error);
}

} // namespace

DropboxUploadClient::DropboxUploadClient(std::string contentEndpoint, net::Credential credential,
                                         std::weak_ptr<DropboxUploadEvents> receiver)
    : contentEndpoint_(std::move(contentEndpoint)), credential_(std::move(credential)), receiver_(std::move(receiver)) {}

net::HttpRequest DropboxUploadClient::requestTo(const std::string& pathAndQuery, const std::string& method) const {
    net::HttpRequest request;
    request.method = method;
    request.url = contentEndpoint_ + pathAndQuery;
    request.credential = credential_;
    request.isCanceled = canceled;
    return request;
}

void DropboxUploadClient::uploadFileChunk(const std::string& sourcePath, uint64_t offset,
                                          const std::optional<std::string>& uploadId) {
    auto self = shared_from_this();
    fnd::globalQueue(fnd::QueuePriority::Default).async([self, sourcePath, offset, uploadId] {
        self->sendChunk(sourcePath, offset, uploadId);
    });
}

void DropboxUploadClient::uploadFile(const std::string& name, const std::string& destinationFolder,
                                     const std::string& uploadId, const std::string& sourcePath) {
    auto self = shared_from_this();
    fnd::globalQueue(fnd::QueuePriority::Default).async([self, name, destinationFolder, uploadId, sourcePath] {
        self->commit(name, destinationFolder, uploadId, sourcePath);
    });
}

void DropboxUploadClient::sendChunk(const std::string& sourcePath, uint64_t offset,
                                    std::optional<std::string> uploadId) {
    auto receiver = receiver_.lock();
    if (!receiver) return;
    const auto size = fnd::fileSize(sourcePath);
    if (!size) return receiver->uploadFileChunkFailed(kUnreadableText + sourcePath, false, sourcePath);
    for (int attempt = 1;; ++attempt) {
        if (canceled()) return receiver->uploadFileChunkFailed(kCanceledText, false, sourcePath);
        std::string query = kChunkPathFormat + std::to_string(offset);
        if (uploadId) query += "&upload_id=" + net::percentEncoded(*uploadId);
        net::HttpRequest request = requestTo(query, "PUT");
        request.bodyFile = sourcePath;
        request.bodyFileOffset = offset;
        request.bodyFileLength = std::min<uint64_t>(chunkSize_, *size - offset);
        request.onProgress = [&](const net::TransferProgress& progress) {
            if (progress.fraction >= 0) receiver->uploadProgress(progress.fraction, sourcePath);
        };
        const net::HttpResponse answer = net::HttpClient::perform(request);
        if (answer.failure == net::HttpFailure::Canceled) {
            return receiver->uploadFileChunkFailed(kCanceledText, false, sourcePath);
        }
        const auto body = net::jsonObject(answer.body);
        // A 400 that names the offset the service holds (an earlier try arrived after all): go on from there.
        const bool resumable = answer.status == kBadRequest && body && (*body)[kOffsetKey].isInteger() &&
                               (*body)[kUploadIdKey].isString();
        if ((answer.succeeded() || resumable) && body && (*body)[kUploadIdKey].isString()) {
            return receiver->uploadedFileChunk((*body)[kUploadIdKey].asString(),
                                               static_cast<uint64_t>((*body)[kOffsetKey].asInteger()), sourcePath);
        }
        if (!answer.isTransient() || attempt >= kChunkAttempts) {
            return receiver->uploadFileChunkFailed(describe(answer), answer.isTransient(), sourcePath);
        }
        fnd::Clock::shared().sleepFor(kChunkRetryDelay);
    }
}

void DropboxUploadClient::commit(const std::string& name, const std::string& destinationFolder,
                                 const std::string& uploadId, const std::string& sourcePath) {
    auto receiver = receiver_.lock();
    if (!receiver) return;
    std::string remote = destinationFolder;
    if (remote.empty() || remote.back() != '/') remote.push_back('/');
    remote += name;
    for (int attempt = 1;; ++attempt) {
        if (canceled()) return receiver->uploadFileFailed(kCanceledText, false, sourcePath);
        const net::HttpResponse answer = net::HttpClient::perform(
            requestTo(kCommitPathFormat + net::percentEncoded(remote) + "?overwrite=true&upload_id=" +
                          net::percentEncoded(uploadId),
                      "POST"));
        const auto body = net::jsonObject(answer.body);
        if (answer.succeeded() && body) return receiver->uploadedFile(remote, sourcePath, *body);
        if (!answer.isTransient() || attempt >= kChunkAttempts) {
            return receiver->uploadFileFailed(describe(answer), answer.isTransient(), sourcePath);
        }
        fnd::Clock::shared().sleepFor(kChunkRetryDelay);
    }
}

} // namespace tessaly
