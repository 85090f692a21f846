#pragma once
// One running upload of the Dropbox backend: it receives the events of its own chunks and commit (the client sends
// each upload's events to the upload that started them), and holds its outcome and the semaphore its caller waits
// on. An upload given up on takes no event any more.
#include "contracts/StorageFailure.h"
#include "storage/dropbox/DropboxHelper.h"

#include "fnd/threads/Semaphore.h"

#include <memory>
#include <mutex>

namespace tessaly {

class DropboxHelper::Upload final : public DropboxUploadEvents,
                                    public std::enable_shared_from_this<DropboxHelper::Upload> {
public:
    Upload(std::weak_ptr<DropboxHelper> helper, std::string sourcePath, std::string destinationPath,
           uint64_t fileSize, uint64_t chunkSize);

    // Waits for the end, or gives up after a silence of `silenceSeconds`: the upload's outcome.
    Outcome<void> waitForEnd(double silenceSeconds);

    void uploadProgress(double fraction, const std::string& sourcePath) override;
    void uploadedFileChunk(const std::string& uploadId, uint64_t offset, const std::string& sourcePath) override;
    void uploadFileChunkFailed(const StorageFailure& failure, const std::string& sourcePath) override;
    void uploadedFile(const std::string& destinationPath, const std::string& sourcePath,
                      const fnd::Value& metadata) override;
    void uploadFileFailed(const StorageFailure& failure, const std::string& sourcePath) override;

private:
    // Whether the upload still runs (an event then counts as word of it).
    bool heard();
    void end(std::optional<StorageFailure> failure);

    const std::weak_ptr<DropboxHelper> helper_;
    const std::string sourcePath_;
    const std::string destinationPath_;
    const std::string statusMessage_;
    const uint64_t fileSize_;
    const uint64_t numberOfChunks_;
    const double timing_;
    fnd::Semaphore semaphore_{0};
    std::mutex lock_;
    uint64_t currentChunk_ = 1;
    // When the upload last gave word of itself (a chunk's progress or its end), on the shared clock.
    double lastHeard_;
    bool ended_ = false;
    // Why it failed; none while it runs or when it passed.
    std::optional<StorageFailure> failure_;
};

} // namespace tessaly
