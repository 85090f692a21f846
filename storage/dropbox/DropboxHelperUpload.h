#pragma once
// The running upload of the Dropbox backend: what its events need and the semaphore its caller waits on.
#include "contracts/StorageFailure.h"
#include "storage/dropbox/DropboxHelper.h"

#include "fnd/threads/Semaphore.h"

namespace tessaly {

struct DropboxHelper::Upload {
    std::unique_ptr<fnd::Semaphore> semaphore;
    std::string sourcePath;
    std::string destinationPath;
    std::string statusMessage;
    uint64_t fileSize = 0;
    uint64_t numberOfChunks = 0;
    uint64_t currentChunk = 0;
    double timing = 0;
    // When the upload last gave word of itself (a chunk's progress or its end), on the shared clock.
    double lastHeard = 0;
    // How it ended.
    // Why it failed; none while it runs or when it passed.
    std::optional<StorageFailure> failure;
};

} // namespace tessaly
