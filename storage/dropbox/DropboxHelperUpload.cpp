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
// Filled with the status message, the number of chunks, the chunk size in MiB, the current chunk
// and the number of chunks again.
constexpr char kChunksFormat[] = "%@\n%lu chunks of ~%luMb [%lu/%lu]";
constexpr char kNotLinked[] = "No Dropbox account is linked!";
// The limit for progress shown during the chunks: when the last byte is sent, uploadFile still has
// to put the file in place.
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

// Turns the client's events into one blocking call: it starts the first chunk and then waits until
// an event ends the upload or silence does. Failures are returned, not answered, so the calling
// operation reports them.
DropboxHelper::Outcome<void> DropboxHelper::uploadFromPath(const std::string& localPath, const std::string& remotePath) {
    const auto size = fnd::fileSize(localPath);
    if (!size || !fnd::isRegularFile(localPath)) {
        FND_LOG(fnd::format(kErrorFormat, localPath));
        return fnd::failure(StorageFailure::of(StorageFailureCause::NotFound, fnd::format(kErrorFormat, localPath)));
    }
    std::shared_ptr<DropboxUploadClient> client;
    {
        // The copied shared_ptr keeps the client alive for this call, even if restClient_ is
        // replaced meanwhile.
        std::lock_guard guard(fieldLock_);
        client = restClient_;
    }
    if (!client) return fnd::failure(notLinked());
    // Its events go to this upload alone; once its caller has the answer, a late event of it changes nothing.
    const std::string folder = fnd::deletingLastPathComponent(remotePath);
    // Only the folder part of remotePath is handed on: the stored file is named after the local
    // one in uploadedFileChunk. Both paths must therefore end in the same name.
    const auto upload = std::make_shared<Upload>(weak_from_this(), localPath, folder, *size, client->chunkSize());
    // No upload id yet: the service gives one with the first chunk, and uploadedFileChunk passes
    // it on from there.
    client->uploadFileChunk(localPath, 0, std::nullopt, upload);
    return upload->waitForEnd(kUploadSilenceSeconds);
}

// The number of chunks is rounded up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3, and 8 bytes
// give 2. An empty file would give 0 and is raised to 1. chunkSize must not be 0. lastHeard_
// starts from timing_, which therefore has to be declared before it.
DropboxHelper::Upload::Upload(std::weak_ptr<DropboxHelper> helper, std::string sourcePath,
                              std::string destinationPath, uint64_t fileSize, uint64_t chunkSize)
    : helper_(std::move(helper)), sourcePath_(std::move(sourcePath)), destinationPath_(std::move(destinationPath)),
      statusMessage_(Supervisor::sharedSupervisor().progressMessage()), fileSize_(fileSize),
      numberOfChunks_(std::max<uint64_t>(1, (fileSize + chunkSize - 1) / chunkSize)),
      timing_(fnd::Clock::shared().now()), lastHeard_(timing_) {}

DropboxHelper::Outcome<void> DropboxHelper::Upload::waitForEnd(double silenceSeconds) {
    // A wait that runs out is no proof of silence, as events move lastHeard_ without signalling.
    // With 300 seconds and the last word at 200, the check at 300 sees 100 and waits again; the
    // one at 600 sees 400 and gives up.
    while (!semaphore_.wait(silenceSeconds)) {
        std::lock_guard guard(lock_);
        // end() sets ended_ before it signals, so the wait can run out between the two; the result
        // already there is then kept.
        if (ended_) break;
        const double silent = fnd::Clock::shared().now() - lastHeard_;
        if (silent < silenceSeconds) continue;
        const std::string text = fnd::format(kSilentFormat, sourcePath_, silent);
        FND_LOG(text);
        failure_ = StorageFailure::of(StorageFailureCause::NotAnswering,
                                      fnd::localizedFormat("STORAGE_NOT_REACHED", kDropboxServiceName), text);
        // Set together with the failure under the lock, so that an event arriving now is turned
        // away by heard() and cannot replace it.
        ended_ = true;
        break;
    }
    std::lock_guard guard(lock_);
    ended_ = true;
    if (failure_) return fnd::failure(*failure_);
    return {};
}

// Each event handler passes through here first. It resets the measure of silence, and once the
// upload has ended it returns false, so that a late event is dropped.
bool DropboxHelper::Upload::heard() {
    std::lock_guard guard(lock_);
    if (ended_) return false;
    lastHeard_ = fnd::Clock::shared().now();
    return true;
}

// The first end wins; a later one changes neither the result nor signals again. Handlers call it
// without holding lock_, which it takes itself.
void DropboxHelper::Upload::end(std::optional<StorageFailure> failure) {
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
        ended_ = true;
        failure_ = std::move(failure);
    }
    // Signalled after the lock is released, so the woken waitForEnd does not run straight into it.
    semaphore_.signal();
}

void DropboxHelper::Upload::uploadProgress(double fraction, const std::string&) {
    if (!heard()) return;
    std::optional<std::string> text;
    const auto helper = helper_.lock();
    // The text with the chunk count is made only for two or more chunks; a single one reports its
    // fraction without a text.
    if (numberOfChunks_ >= 2) {
        std::shared_ptr<DropboxUploadClient> client;
        if (helper) {
            std::lock_guard guard(helper->fieldLock_);
            client = helper->restClient_;
        }
        // Whole MiB, rounded down: a chunk of 4194304 bytes shows as 4. If the client is gone, the
        // default size stands in, as the figure is only for display.
        const uint64_t chunkMiB = (client ? client->chunkSize() : DropboxUploadClient::kDefaultChunkSize) /
                                  static_cast<uint64_t>(kBytesPerMiB);
        uint64_t current = 0;
        {
            std::lock_guard guard(lock_);
            current = currentChunk_;
        }
        text = fnd::format(kChunksFormat, statusMessage_, numberOfChunks_, chunkMiB, current, numberOfChunks_);
    }
    Supervisor::sharedSupervisor().notifyProgress(std::min(fraction, kAlmostDone), text);
    if (helper && Supervisor::sharedSupervisor().isCanceled()) helper->hideProgress();
}

void DropboxHelper::Upload::uploadedFileChunk(const std::string& uploadId, uint64_t offset, const std::string&) {
    if (!heard()) return;
    // Fetched again for every chunk, so an account unlinked during the upload ends it at the next
    // chunk.
    std::shared_ptr<DropboxUploadClient> client;
    if (const auto helper = helper_.lock()) {
        std::lock_guard guard(helper->fieldLock_);
        client = helper->restClient_;
    }
    if (!client) return end(notLinked());
    // The offset is where the next chunk begins. A file of 10 bytes in chunks of 4 comes here with
    // 4, 8 and 10: the first two send another chunk, the last one completes the file. An empty
    // file is complete at offset 0.
    const bool whole = offset >= fileSize_;
    if (whole) return client->uploadFile(fnd::lastPathComponent(sourcePath_), destinationPath_, uploadId, sourcePath_,
                                         weak_from_this());
    {
        // Counted before the next chunk starts, so that its progress shows the right number. The
        // lock ends before the client is called, because the events it raises take lock_
        // themselves.
        std::lock_guard guard(lock_);
        ++currentChunk_;
    }
    client->uploadFileChunk(sourcePath_, offset, uploadId, weak_from_this());
}

void DropboxHelper::Upload::uploadFileChunkFailed(const StorageFailure& failure, const std::string&) {
    if (!heard()) return;
    FND_LOG(fnd::format(kErrorFormat, failure.logText));
    FND_LOG(fnd::format(kFailedAfterFormat, failure.logText, fnd::Clock::shared().now() - timing_));
    end(failure);
}

void DropboxHelper::Upload::uploadFileFailed(const StorageFailure& failure, const std::string& sourcePath) {
    // Both failures end the upload alike. heard() is left to the called method.
    uploadFileChunkFailed(failure, sourcePath);
}

void DropboxHelper::Upload::uploadedFile(const std::string& destinationPath, const std::string&,
                                         const fnd::Value& metadata) {
    if (!heard()) return;
    // The local file goes only now that it is stored; a failed upload leaves it in place.
    Supervisor::sharedSupervisor().deleteFileAtPath(sourcePath_);
    FND_LOG(fnd::format(kUploadedInFormat, destinationPath, fnd::Clock::shared().now() - timing_));
    if (const auto helper = helper_.lock()) {
        const std::string name = fnd::lastPathComponent(sourcePath_);
        if (isHistoryFileName(name)) helper->addExistingFile(name);
        // An estimate kept between account loads: 1536 MiB free less a file of 3145728 bytes gives
        // 1533.
        const double free = helper->freeSpace_ - static_cast<double>(metadata["bytes"].asInteger()) / kBytesPerMiB;
        helper->freeSpace_ = free;
        FND_LOG(fnd::format(kFreeSpaceFormat, fnd::Value(free)));
    }
    // Comes last because it wakes the waiting caller, who then finds the local file deleted and
    // the list and free space up to date.
    end(std::nullopt);
}

void DropboxHelper::requestProgress(double fraction, double bytesPerSecond) {
    if (!transferBar_.isNewStep(fraction)) return;
    // Copied, as the closure below may run after another request has changed fDownloading_.
    const bool downloading = fDownloading_;
    const std::string text = TransferBar::progressText(downloading, fraction, bytesPerSecond);
    transferBar_.whenShown([fraction, downloading, text](gui::NoticeBar& bar) {
        // Only uploads pass their fraction on to the supervisor, and only from 0 to below 1; a
        // finished transfer of either direction clears the bar's text and sets the progress back
        // to 0.
        if (!downloading && fraction >= 0 && fraction < 1) Supervisor::sharedSupervisor().notifyProgress(fraction, std::nullopt);
        TransferBar::showText(bar, fraction >= 1 ? std::string() : text);
        if (fraction >= 1) Supervisor::sharedSupervisor().notifyProgress(0.0, std::nullopt);
    });
    if (Supervisor::sharedSupervisor().isCanceled()) hideProgress();
}

void DropboxHelper::showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_.showOnView(view); }

void DropboxHelper::hideProgress() { transferBar_.hide(); }

} // namespace tessaly
