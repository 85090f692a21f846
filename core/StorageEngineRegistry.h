#pragma once
// Where the storage backends make themselves known to the core. The storage interface itself lives with the
// backends; the core holds them by handle and asks them, through the functions each registers with its type, the few
// things that the choice of storage, the free-space gate, the cache flush and the settings reset need.
//
// A backend's create operation (such as createLocalStorageHelper) stores its shared instance and registers it:
//
//     StorageEngineRegistry::shared().registerBackend(kStorageLocal, {
//         .sharedInstance = [] { return std::static_pointer_cast<StorageHelperProtocol>(sharedLocalStorageHelper()); },
//         .freeSpace = [](StorageHelperProtocol& engine) { return asLocal(engine).freeSpace(); },
//         .fileSizeUploadLimit = [](StorageHelperProtocol& engine) { return asLocal(engine).fileSizeUploadLimit(); },
//     });
//
// Until a type is registered, or while its shared instance is empty, the core answers as for a missing backend:
// no engine, free space 0, upload limit 0, nothing flushed or unlinked.
#include "core/StorageType.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaly {

class StorageHelperProtocol;

struct StorageBackendEntry {
    // The backend's shared instance; empty until its create operation has run.
    std::function<std::shared_ptr<StorageHelperProtocol>()> sharedInstance;
    // Free space of the account in MiB as last read, and the largest file it takes in MiB.
    std::function<double(StorageHelperProtocol&)> freeSpace;
    std::function<int64_t(StorageHelperProtocol&)> fileSizeUploadLimit;
    // Forgets cached listings (remote backends).
    std::function<void(StorageHelperProtocol&)> flushCache;
    // Forgets the stored account (account-based backends); runs whether or not an instance exists.
    std::function<void()> unlink;
};

class StorageEngineRegistry {
public:
    static StorageEngineRegistry& shared();

    // Registers or replaces the entry of a type (0 to 8).
    void registerBackend(StorageType type, StorageBackendEntry entry);
    // Tests: forgets every entry.
    void clear();

    std::shared_ptr<StorageHelperProtocol> engine(StorageType type) const;
    // The entry's functions for a type, if registered.
    std::optional<StorageBackendEntry> entry(StorageType type) const;

    // Answers of a type's engine; those of a missing backend when it is not there.
    double freeSpace(StorageType type) const;
    int64_t fileSizeUploadLimit(StorageType type) const;
    void flushCache(StorageType type) const;
    void unlink(StorageType type) const;

private:
    StorageEngineRegistry() = default;
    struct Live {
        StorageBackendEntry entry;
        std::shared_ptr<StorageHelperProtocol> engine;
    };
    std::optional<Live> live(StorageType type) const;
    mutable std::mutex lock_;
    std::optional<StorageBackendEntry> entries_[kStorageTypeCount];
};

} // namespace tessaly
