/*
 * Keeps at most one backend entry per storage type and forwards questions to it. A call copies the
 * entry out under the lock, gets the engine from its sharedInstance, then runs the entry's
 * function with the lock released, so slow backend work does not hold up other lookups.
 */
#include "core/StorageEngineRegistry.h"

namespace tessaly {

StorageEngineRegistry& StorageEngineRegistry::shared() {
    static StorageEngineRegistry registry;
    return registry;
}

void StorageEngineRegistry::registerBackend(StorageType type, StorageBackendEntry entry) {
    // A type outside the table is dropped silently, which keeps the index below in range.
    if (type < 0 || type >= kStorageTypeCount) return;
    std::lock_guard guard(lock_);
    entries_[type] = std::move(entry);
}

void StorageEngineRegistry::clear() {
    std::lock_guard guard(lock_);
    for (auto& entry : entries_) entry.reset();
}

std::optional<StorageBackendEntry> StorageEngineRegistry::entry(StorageType type) const {
    std::lock_guard guard(lock_);
    return entries_[resolvedStorageType(type)];
}

std::shared_ptr<StorageHelperProtocol> StorageEngineRegistry::engine(StorageType type) const {
    auto backend = live(type);
    return backend ? backend->engine : nullptr;
}

// Empty when the type has no entry, the entry has no sharedInstance, or that returns null; the
// forwarding calls then give 0 or do nothing.
std::optional<StorageEngineRegistry::Live> StorageEngineRegistry::live(StorageType type) const {
    auto found = entry(type);
    if (!found || !found->sharedInstance) return std::nullopt;
    auto engine = found->sharedInstance();
    if (!engine) return std::nullopt;
    return Live{std::move(*found), std::move(engine)};
}

double StorageEngineRegistry::freeSpace(StorageType type) const {
    auto backend = live(type);
    return backend && backend->entry.freeSpace ? backend->entry.freeSpace(*backend->engine) : 0.0;
}

int64_t StorageEngineRegistry::fileSizeUploadLimit(StorageType type) const {
    auto backend = live(type);
    return backend && backend->entry.fileSizeUploadLimit ? backend->entry.fileSizeUploadLimit(*backend->engine) : 0;
}

void StorageEngineRegistry::flushCache(StorageType type) const {
    auto backend = live(type);
    if (backend && backend->entry.flushCache) backend->entry.flushCache(*backend->engine);
}

void StorageEngineRegistry::unlink(StorageType type) const {
    // Uses entry rather than live, so unlinking works without asking for an engine.
    auto found = entry(type);
    if (found && found->unlink) found->unlink();
}

} // namespace tessaly
