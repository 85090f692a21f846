/*
 * Sends a file to Dropbox piece by piece and turns each server answer into one event for the
 * upload's receiver. The public calls only queue work; sendChunk() and commit() then run on a
 * worker, build a request, pass it through performDropboxRequest() and read the JSON answer. The
 * client does not loop over the file: the receiver learns the upload id and next offset from
 * uploadedFileChunk() and has to ask for the next chunk, and for the commit once the whole file is
 * held. Each job holds the client strongly and its receiver weakly until it starts.
 */
#include "storage/dropbox/DropboxUploadClient.h"

#include "fnd/Localization.h"
#include "fnd/files/File.h"
#include "storage/web/WebFailure.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Queue.h"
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
constexpr char kNoOffsetFormat[] = "The Dropbox service answered the chunk at %lu without a usable offset";
constexpr char kStatusFormat[] = "responseStatusCode: %d | responseStatusMessage: %@ | Error: %@";
constexpr char kErrorAtFormat[] = "%@ @ %@";
constexpr char kNoErrorText[] = "(null)";
constexpr long kBadRequest = 400;

} // namespace

// The lambda refers to `authorization` rather than copying it, which holds because the exchange is
// used up before this function returns. Without a value no authorize step is set and the request
// goes out without a credential.
net::HttpResponse performDropboxRequest(net::HttpRequest request, const std::optional<std::string>& authorization,
                                        const RepeatPolicy& policy) {
    WebExchange exchange;
    if (authorization) {
        exchange.authorize = [&authorization](net::HttpRequest& signed_) {
            signed_.credential = serviceCredential(*authorization, signed_.url);
            return true;
        };
    }
    WebOutcome outcome = performWebRequest(std::move(request), exchange, policy);
    if (outcome.canceled || !outcome.answer) {
        // Ended in a wait between two tries: as the transfer a cancel ends.
        net::HttpResponse canceled;
        // A run cancelled between tries has no answer of its own, so one is made up: callers then
        // need to test only `failure` for Canceled.
        canceled.failure = net::HttpFailure::Canceled;
        canceled.error = kCanceledText;
        return canceled;
    }
    return std::move(*outcome.answer);
}

// An exchange without an answer gives "timed out @ /a.txt" for the error "timed out" and the last
// field "/a.txt". With an answer the last field wins over the answer's error, and "(null)" stands
// in when both are missing: "responseStatusCode: 404 | responseStatusMessage: Not Found | Error:
// (null)".
std::string dropboxErrorText(const net::HttpResponse& answer, const std::optional<std::string>& lastField) {
    if (!answer.answered()) return lastField ? fnd::format(kErrorAtFormat, answer.error, *lastField) : answer.error;
    const std::string error = lastField.value_or(answer.error.empty() ? kNoErrorText : answer.error);
    return fnd::format(kStatusFormat, answer.status, answer.statusMessage, error);
}

StorageFailure dropboxFailure(const net::HttpResponse& answer, const std::optional<std::string>& lastField) {
    // Tested first, so that a cancel keeps its own failure and is not described as trouble with
    // the service.
    if (answer.failure == net::HttpFailure::Canceled) return canceledStorageFailure();
    return webStorageFailure(kDropboxServiceName, answer, dropboxErrorText(answer, lastField));
}

DropboxUploadClient::DropboxUploadClient(std::string contentEndpoint, std::string authorization)
    : contentEndpoint_(std::move(contentEndpoint)), authorization_(std::move(authorization)) {}

net::HttpRequest DropboxUploadClient::requestTo(const std::string& pathAndQuery, const std::string& method) const {
    net::HttpRequest request;
    request.method = method;
    request.url = contentEndpoint_ + pathAndQuery;
    return request;
}

net::HttpResponse DropboxUploadClient::send(net::HttpRequest request) const {
    // A chunk or a commit that may pass later goes again by the storages' one rule; the whole part is not sent once
    // more.
    return performDropboxRequest(std::move(request), authorization_);
}

void DropboxUploadClient::uploadFileChunk(const std::string& sourcePath, uint64_t offset,
                                          const std::optional<std::string>& uploadId,
                                          std::weak_ptr<DropboxUploadEvents> receiver) {
    // The queued block owns the client, so the caller may drop its own reference right after the
    // call. The receiver is captured weakly: an upload dropped before its job starts is not kept
    // alive by the queue.
    auto self = shared_from_this();
    fnd::globalQueue(fnd::QueuePriority::Default).async([self, sourcePath, offset, uploadId, receiver] {
        self->sendChunk(sourcePath, offset, uploadId, receiver);
    });
}

void DropboxUploadClient::uploadFile(const std::string& name, const std::string& destinationFolder,
                                     const std::string& uploadId, const std::string& sourcePath,
                                     std::weak_ptr<DropboxUploadEvents> receiver) {
    auto self = shared_from_this();
    fnd::globalQueue(fnd::QueuePriority::Default)
        .async([self, name, destinationFolder, uploadId, sourcePath, receiver] {
            self->commit(name, destinationFolder, uploadId, sourcePath, receiver);
        });
}

// Ends with one uploadedFileChunk() or one uploadFileChunkFailed(), after any number of progress
// events. If the receiver is gone before the start, nothing is sent and nobody is told.
void DropboxUploadClient::sendChunk(const std::string& sourcePath, uint64_t offset,
                                    std::optional<std::string> uploadId,
                                    const std::weak_ptr<DropboxUploadEvents>& weakReceiver) {
    // Locked once for the whole transfer: the strong reference keeps the receiver alive for the
    // progress events and the final one.
    auto receiver = weakReceiver.lock();
    if (!receiver) return;
    // The size is read anew for each chunk and serves twice: for the length of this chunk and for
    // judging the offset the service answers.
    const auto size = fnd::fileSize(sourcePath);
    if (!size) {
        return receiver->uploadFileChunkFailed(
            StorageFailure::of(StorageFailureCause::NotFound, kUnreadableText + sourcePath), sourcePath);
    }
    std::string query = kChunkPathFormat + std::to_string(offset);
    if (uploadId) query += "&upload_id=" + net::percentEncoded(*uploadId);
    net::HttpRequest request = requestTo(query, "PUT");
    request.bodyFile = sourcePath;
    request.bodyFileOffset = offset;
    // The last chunk is shorter: in a file of 25000000 bytes with chunks of 10485760, the one at
    // 20971520 has 4028480 bytes. The subtraction is unsigned, so `offset` must not exceed the
    // file's size.
    request.bodyFileLength = std::min<uint64_t>(chunkSize_, *size - offset);
    // Captures the locals by reference, which is enough because send() below returns only with the
    // final answer. A negative fraction is not passed on.
    request.onProgress = [&](const net::TransferProgress& progress) {
        if (progress.fraction >= 0) receiver->uploadProgress(progress.fraction, sourcePath);
    };
    const net::HttpResponse answer = send(std::move(request));
    if (answer.failure == net::HttpFailure::Canceled) {
        return receiver->uploadFileChunkFailed(canceledStorageFailure(), sourcePath);
    }
    const auto body = net::jsonObject(answer.body);
    // A 400 that names the offset the service holds (an earlier try arrived after all): go on from there.
    const bool resumable = answer.status == kBadRequest && body && (*body)[kOffsetKey].isInteger() &&
                           (*body)[kUploadIdKey].isString();
    // A usable 400 takes the same way as a success. Either way the upload id must be there, since
    // the next chunk and the commit have to name it.
    if ((answer.succeeded() || resumable) && body && (*body)[kUploadIdKey].isString()) {
        // The next chunk goes from the offset the service names; an answer without one, or one that names no
        // progress (short of the whole file) or more than the file, is no answer to go on from: taken as 0 it sent
        // the upload back to its start, and round again without end.
        const fnd::Value& held = (*body)[kOffsetKey];
        // -1 stands for "no offset given" and fails both halves of the test below.
        const int64_t next = held.isInteger() ? held.asInteger() : -1;
        // For a chunk at 10485760 in a file of 25000000 bytes, an answer of 20971520 goes on and
        // 10485760 is refused. The second half lets an offset equal to the size pass without
        // progress: an empty file, sent at 0 and answered with 0, is complete.
        const bool onward = next > static_cast<int64_t>(offset) || (next >= 0 && static_cast<uint64_t>(next) == *size);
        if (onward && static_cast<uint64_t>(next) <= *size) {
            return receiver->uploadedFileChunk((*body)[kUploadIdKey].asString(), static_cast<uint64_t>(next),
                                               sourcePath);
        }
        return receiver->uploadFileChunkFailed(
            StorageFailure::of(StorageFailureCause::Other, fnd::localizedFormat("STORAGE_REFUSED", kDropboxServiceName),
                               fnd::format(kNoOffsetFormat, offset)),
            sourcePath);
    }
    // Reached by a failed exchange and also by a success whose body is no JSON object or lacks the
    // upload id.
    receiver->uploadFileChunkFailed(dropboxFailure(answer), sourcePath);
}

void DropboxUploadClient::commit(const std::string& name, const std::string& destinationFolder,
                                 const std::string& uploadId, const std::string& sourcePath,
                                 const std::weak_ptr<DropboxUploadEvents>& weakReceiver) {
    auto receiver = weakReceiver.lock();
    if (!receiver) return;
    std::string remote = destinationFolder;
    // The folder may come with or without its closing slash: "/a" and "/a/" both give "/a/b" for
    // the name "b", and an empty folder gives "/b". Nothing else is put between the commit path
    // and this one.
    if (remote.empty() || remote.back() != '/') remote.push_back('/');
    remote += name;
    const net::HttpResponse answer = send(requestTo(kCommitPathFormat + net::percentEncoded(remote) +
                                                        "?overwrite=true&upload_id=" + net::percentEncoded(uploadId),
                                                    "POST"));
    if (answer.failure == net::HttpFailure::Canceled) return receiver->uploadFileFailed(canceledStorageFailure(), sourcePath);
    const auto body = net::jsonObject(answer.body);
    // A success without a JSON object counts as a failure, because uploadedFile() has to hand the
    // metadata on. The path reported is the joined remote path, not the bare name.
    if (answer.succeeded() && body) return receiver->uploadedFile(remote, sourcePath, *body);
    receiver->uploadFileFailed(dropboxFailure(answer), sourcePath);
}

} // namespace tessaly
