#include "engine/StorageRefusalCause.h"

#include "engine/ArchiveLayout.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"

namespace tessaly {

namespace {

constexpr char kWrongPasswordKey[] = "BACKUP_WRONG_PASSWORD";
constexpr char kStorageFullKey[] = "BACKUP_STORAGE_FULL";
constexpr char kStorageNotAnsweringKey[] = "BACKUP_STORAGE_NOT_ANSWERING";
constexpr char kStorageFailedKey[] = "BACKUP_STORAGE_FAILED";
constexpr char kRestoreStorageLostKey[] = "RESTORE_STORAGE_LOST";
constexpr char kRestoreStorageFailedKey[] = "RESTORE_STORAGE_FAILED";

// Whether a storage that failed for no named cause has less room than a file of `bytes`. A service that reports no
// room at all reports nothing it knows (FTP has no quota to tell), unless it is the device's own folder.
bool reportsLessRoomThan(StorageHelperProtocol& engine, uint64_t bytes) {
    engine.setSuccessSelector(nullptr, nullptr, {});
    engine.refreshFreeSpace();
    const double free = engine.freeSpace();
    return free >= 0 &&
           free * static_cast<double>(archive_layout::kBytesPerMegaByte) < static_cast<double>(bytes) &&
           (free > 0 || Supervisor::sharedSupervisor().isStorageLocal());
}

} // namespace

bool tellsLoginRefused(const StorageAnswer& answer) {
    return !answer.succeeded && answer.cause() == StorageFailureCause::SignInRefused;
}

std::optional<std::string> storageFailureText(const StorageAnswer& answer) {
    std::optional<std::string> text = answer.errorText();
    if (text && fnd::trimmed(*text).empty()) text.reset();
    return text;
}

std::string storageRefusalCause(const StorageAnswer& answer, const std::shared_ptr<StorageHelperProtocol>& engine,
                                uint64_t bytes, const std::optional<std::string>& storageName) {
    const std::string name = storageName.value_or(Supervisor::sharedSupervisor().storageEngineName());
    if (!engine) return fnd::localizedFormat(kStorageNotAnsweringKey, name);
    const std::optional<std::string> text = storageFailureText(answer);
    switch (answer.cause()) {
    case StorageFailureCause::SignInRefused:
        return fnd::localizedFormat(kWrongPasswordKey, name);
    case StorageFailureCause::StorageFull:
        return fnd::localizedFormat(kStorageFullKey, name);
    case StorageFailureCause::NotAnswering:
        // A storage that stopped answering is not asked for its room: the question would only wait again.
        return text ? fnd::localizedFormat(kStorageFailedKey, name, *text)
                    : fnd::localizedFormat(kStorageNotAnsweringKey, name);
    case StorageFailureCause::Other:
        if (reportsLessRoomThan(*engine, bytes)) return fnd::localizedFormat(kStorageFullKey, name);
        break;
    case StorageFailureCause::NotFound:
    case StorageFailureCause::Canceled:
    case StorageFailureCause::Refused:
        break;
    }
    return text ? fnd::localizedFormat(kStorageFailedKey, name, *text) : fnd::localizedFormat(kStorageNotAnsweringKey, name);
}

std::optional<std::string> restoreStorageLostCause(const StorageAnswer& fetch,
                                                   const std::shared_ptr<StorageHelperProtocol>& engine) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string name = supervisor.storageEngineName();
    if (fetch.succeeded || supervisor.isCanceled()) return std::nullopt;
    // The storage answered that the file is not there: the storage itself still answers.
    if (fetch.cause() == StorageFailureCause::NotFound || fetch.cause() == StorageFailureCause::Canceled) {
        return std::nullopt;
    }
    // The local folder is the device's own: a file missing there is only missing. A server that was lost may have
    // handed over to the local folder since; the engine asked is then no longer the current one.
    if (supervisor.isStorageLocal() && engine && supervisor.currentStorageEngine() == engine) return std::nullopt;
    if (!engine) return fnd::localizedFormat(kRestoreStorageLostKey, name);
    std::optional<std::string> text = storageFailureText(fetch);
    if (fetch.cause() != StorageFailureCause::SignInRefused) {
        const StorageAnswer listing =
            askStorage(*engine, [](StorageHelperProtocol& storage) { storage.loadAvailableDeviceBackups(); });
        if (listing.succeeded || supervisor.isCanceled()) return std::nullopt;
        if (!text) text = storageFailureText(listing);
    }
    return text ? fnd::localizedFormat(kRestoreStorageFailedKey, name, *text)
                : fnd::localizedFormat(kRestoreStorageLostKey, name);
}

} // namespace tessaly
