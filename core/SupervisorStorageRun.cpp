// Supervisor: the storage a running backup or restore keeps, and the release of the backends nobody has chosen.
#include "core/Supervisor.h"

#include "contracts/StorageBackendClass.h"
#include "contracts/StorageHelperProtocol.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"

namespace tessaly {

namespace {

constexpr char kStorageKeptFormat[] = "Storage stays %@ while a backup or restore runs (%@ refused)";

} // namespace

// The hold lasts as long as this object. The Supervisor has only a weak reference to it, so the
// storage is free again when the last holder drops the pointer from holdStorageForRun().
struct Supervisor::StorageRunHold {
    StorageType type;
    std::shared_ptr<StorageHelperProtocol> engine;
};

std::shared_ptr<const void> Supervisor::holdStorageForRun() {
    const StorageType type = currentStorageType();
    // Looked up before the lock is taken, because storageEngine() locks lock_ itself.
    auto engine = storageEngine(type);
    std::lock_guard guard(lock_);
    // A second run that starts during the first shares its hold, and with it the storage chosen
    // then.
    if (auto held = storageRunHold_.lock()) return held;
    auto hold = std::make_shared<StorageRunHold>(StorageRunHold{type, std::move(engine)});
    storageRunHold_ = hold;
    return hold;
}

bool Supervisor::isStorageHeldByRun() const {
    std::lock_guard guard(lock_);
    return !storageRunHold_.expired();
}

bool Supervisor::mayChangeStorageTo(StorageType type) const {
    std::shared_ptr<StorageRunHold> hold;
    {
        std::lock_guard guard(lock_);
        hold = storageRunHold_.lock();
    }
    if (!hold || hold->type == type) return true;
    FND_LOG(fnd::format(kStorageKeptFormat, storageTypeInfo(hold->type).logWord, storageTypeInfo(type).logWord));
    return false;
}

// During a run the engine it started with is returned, even if another has been registered since.
// A hold without an engine falls through to the normal lookup, made after the lock is released.
std::shared_ptr<StorageHelperProtocol> Supervisor::currentStorageEngine() const {
    {
        std::lock_guard guard(lock_);
        if (auto hold = storageRunHold_.lock(); hold && hold->engine) return hold->engine;
    }
    return storageEngine(currentStorageType());
}

// Spares the current storage, the local folder, the address book and the storage held by a run.
// The local `hold` keeps that hold from expiring while the loop runs.
void Supervisor::releaseStorageEnginesOtherThanCurrent() {
    const StorageType current = resolvedStorageType(currentStorageType());
    std::shared_ptr<StorageRunHold> hold;
    {
        std::lock_guard guard(lock_);
        hold = storageRunHold_.lock();
    }
    for (StorageType type = 0; type < kStorageTypeCount; ++type) {
        if (type == current || type == kStorageLocal || type == kStorageAddressbook) continue;
        if (hold && hold->type == type) continue;
        if (auto backend = storageBackendClass(type)) backend->release();
    }
}

} // namespace tessaly
