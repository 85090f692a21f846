// The Dropbox backend's chunked upload (its events turned back into a blocking call) and the transfer bar.
#include "storage/dropbox/DropboxHelperUpload.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "gui/NoticeBar.h"
#include "storage/StorageLayout.h"

namespace tessaly {

namespace {

constexpr char kErrorFormat[] = "Error: %@";
constexpr char kFailedAfterFormat[] = "Error: %@ | Failed to upload after %fs";
constexpr char kUploadedInFormat[] = "<%@> uploaded in %fs";
constexpr char kFreeSpaceFormat[] = "Freespace: %@Mb";
constexpr char kChunksFormat[] = "%@\n%lu chunks of ~%luMb [%lu/%lu]";
constexpr char kNotLinked[] = "No Dropbox account is linked!";
constexpr double kAlmostDone = 0.99;
// Every exchange of an upload ends by its own time-outs (a connection, a stall, three tries of each chunk), well
// within this; an upload that gives no word of itself for longer is given up, so that its caller never waits without
// end.
constexpr double kUploadSilenceSeconds = 300;
constexpr char kSilentFormat[] = "The upload of <%@> gave no word for %.0fs";

// No account to store with.
StorageFailure notLinked() {
    return StorageFailure::of(StorageFailureCause::SignInRefused,
                              fnd::localizedFormat("STORAGE_LOGIN_REFUSED", kDropboxServiceName), kNotLinked);
}

} // namespace

DropboxHelper::Outcome<void> DropboxHelper::uploadFromPath(const std::string& localPath, const std::string& remotePath) {
    const auto size = fnd::fileSize(localPath);
    if (!size || !fnd::isRegularFile(localPath)) {
        FND_LOG(fnd::format(kErrorFormat, localPath));
        return fnd::failure(StorageFailure::of(StorageFailureCause::NotFound, fnd::format(kErrorFormat, localPath)));
    }
    std::shared_ptr<DropboxUploadClient> client;
    {
        std::lock_guard guard(fieldLock_);
        client = restClient_;
    }
    if (!client) return fnd::failure(notLinked());
    const uint64_t chunk = client->chunkSize();
    {
        std::lock_guard guard(fieldLock_);
        upload_->semaphore = std::make_unique<fnd::Semaphore>(0);
        upload_->sourcePath = localPath;
        upload_->destinationPath = fnd::deletingLastPathComponent(remotePath);
        upload_->statusMessage = Supervisor::sharedSupervisor().progressMessage();
        upload_->fileSize = *size;
        upload_->numberOfChunks = std::max<uint64_t>(1, (*size + chunk - 1) / chunk);
        upload_->currentChunk = 1;
        upload_->timing = fnd::Clock::shared().now();
        upload_->lastHeard = upload_->timing;
        upload_->failure.reset();
    }
    client->uploadFileChunk(localPath, 0, std::nullopt);
    fnd::Semaphore* ended = upload_->semaphore.get();
    while (!ended->wait(kUploadSilenceSeconds)) {
        std::lock_guard guard(fieldLock_);
        const double silent = fnd::Clock::shared().now() - upload_->lastHeard;
        if (silent < kUploadSilenceSeconds) continue;
        const std::string text = fnd::format(kSilentFormat, localPath, silent);
        FND_LOG(text);
        upload_->failure = StorageFailure::of(StorageFailureCause::NotAnswering,
                                              fnd::localizedFormat("STORAGE_NOT_REACHED", kDropboxServiceName), text);
        break;
    }
    std::optional<StorageFailure> failure;
    {
        std::lock_guard guard(fieldLock_);
        failure = upload_->failure;
        // Events of an upload given up on find no upload of theirs.
        upload_->semaphore.reset();
        upload_->sourcePath.clear();
    }
    if (failure) return fnd::failure(*failure);
    return {};
}

bool DropboxHelper::heardOfUpload(const std::string& sourcePath) {
    std::lock_guard guard(fieldLock_);
    if (!upload_->semaphore || upload_->sourcePath != sourcePath) return false;
    upload_->lastHeard = fnd::Clock::shared().now();
    return true;
}

void DropboxHelper::notifyUploadEnded(std::optional<StorageFailure> failure) {
    std::lock_guard guard(fieldLock_);
    if (!upload_->semaphore) return;
    upload_->failure = std::move(failure);
    if (upload_->semaphore) upload_->semaphore->signal();
}

void DropboxHelper::uploadProgress(double fraction, const std::string& sourcePath) {
    if (!heardOfUpload(sourcePath)) return;
    std::optional<std::string> text;
    {
        std::lock_guard guard(fieldLock_);
        if (upload_->numberOfChunks >= 2) {
            const uint64_t chunkMiB = (restClient_ ? restClient_->chunkSize() : DropboxUploadClient::kDefaultChunkSize) /
                                      static_cast<uint64_t>(kBytesPerMiB);
            text = fnd::format(kChunksFormat, upload_->statusMessage, upload_->numberOfChunks, chunkMiB,
                               upload_->currentChunk, upload_->numberOfChunks);
        }
    }
    Supervisor::sharedSupervisor().notifyProgress(std::min(fraction, kAlmostDone), text);
    if (Supervisor::sharedSupervisor().isCanceled()) hideProgress();
}

void DropboxHelper::uploadedFileChunk(const std::string& uploadId, uint64_t offset, const std::string& sourcePath) {
    if (!heardOfUpload(sourcePath)) return;
    std::shared_ptr<DropboxUploadClient> client;
    std::string destination;
    bool whole = false;
    {
        std::lock_guard guard(fieldLock_);
        client = restClient_;
        destination = upload_->destinationPath;
        whole = offset >= upload_->fileSize;
        if (!whole) ++upload_->currentChunk;
    }
    if (!client) return notifyUploadEnded(notLinked());
    if (whole) {
        client->uploadFile(fnd::lastPathComponent(sourcePath), destination, uploadId, sourcePath);
    } else {
        client->uploadFileChunk(sourcePath, offset, uploadId);
    }
}

void DropboxHelper::uploadFileChunkFailed(const StorageFailure& failure, const std::string& sourcePath) {
    if (!heardOfUpload(sourcePath)) return;
    double started = 0;
    {
        std::lock_guard guard(fieldLock_);
        started = upload_->timing;
    }
    FND_LOG(fnd::format(kErrorFormat, failure.logText));
    FND_LOG(fnd::format(kFailedAfterFormat, failure.logText, fnd::Clock::shared().now() - started));
    notifyUploadEnded(failure);
}

void DropboxHelper::uploadFileFailed(const StorageFailure& failure, const std::string& sourcePath) {
    uploadFileChunkFailed(failure, sourcePath);
}

void DropboxHelper::uploadedFile(const std::string& destinationPath, const std::string& sourcePath,
                                 const fnd::Value& metadata) {
    if (!heardOfUpload(sourcePath)) return;
    double started = 0;
    {
        std::lock_guard guard(fieldLock_);
        started = upload_->timing;
    }
    Supervisor::sharedSupervisor().deleteFileAtPath(sourcePath);
    FND_LOG(fnd::format(kUploadedInFormat, destinationPath, fnd::Clock::shared().now() - started));
    const std::string name = fnd::lastPathComponent(sourcePath);
    if (isHistoryFileName(name)) addExistingFile(name);
    const double free = freeSpace_ - static_cast<double>(metadata["bytes"].asInteger()) / kBytesPerMiB;
    freeSpace_ = free;
    FND_LOG(fnd::format(kFreeSpaceFormat, fnd::Value(free)));
    notifyUploadEnded(std::nullopt);
}

void DropboxHelper::requestProgress(double fraction, double bytesPerSecond) {
    if (!transferBar_.isNewStep(fraction)) return;
    const bool downloading = fDownloading_;
    const std::string text = TransferBar::progressText(downloading, fraction, bytesPerSecond);
    transferBar_.whenShown([fraction, downloading, text](gui::NoticeBar& bar) {
        if (!downloading && fraction >= 0 && fraction < 1) Supervisor::sharedSupervisor().notifyProgress(fraction, std::nullopt);
        TransferBar::showText(bar, fraction >= 1 ? std::string() : text);
        if (fraction >= 1) Supervisor::sharedSupervisor().notifyProgress(0.0, std::nullopt);
    });
    if (Supervisor::sharedSupervisor().isCanceled()) hideProgress();
}

void DropboxHelper::showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_.showOnView(view); }

void DropboxHelper::hideProgress() { transferBar_.hide(); }

} // namespace tessaly
