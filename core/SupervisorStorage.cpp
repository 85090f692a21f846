// Supervisor: which storage is current, its keep-count and its upload limit.
#include "core/Supervisor.h"

#include "core/SizeText.h"

#include "core/Alerts.h"
#include "core/PreferenceKeys.h"
#include "contracts/StorageBackendClass.h"
#include "contracts/StorageHelperProtocol.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/NumberFormatter.h"

#include <cmath>

namespace tessaly {

namespace {

constexpr char kStorageIsNowFormat[] = "Storage is now: %@";
constexpr char kUnnamedFile[] = "[N/A]";
constexpr char kFellBackFormat[] = "%@ can't be used (%@): the local folder serves this run";
constexpr char kFallBackHeldFormat[] = "%@ can't be used (%@), but the running backup or restore keeps it";

// The order in which a keep-count change looks for the current type.
constexpr StorageType kKeepCountOrder[] = {kStorageAddressbook, kStorageBox,      kStorageDropbox,
                                           kStorageFTP,         kStorageGDrive,   kStorageLocal,
                                           kStorageOwnCloud,    kStorageSkyDrive, kStorageSugarSync};

} // namespace

// A type outside 0 to kStorageTypeCount - 1 is ignored, which keeps the index inside the table. A
// null backend empties the slot, and lookups of that type then return null.
void Supervisor::setStorageBackendClass(StorageType type, std::shared_ptr<StorageBackendClass> backend) {
    if (type < 0 || type >= kStorageTypeCount) return;
    std::lock_guard guard(lock_);
    backendClasses_[type] = std::move(backend);
}

// The type goes through resolvedStorageType() before it is used as an index, while registration
// uses it as given. The returned shared_ptr keeps the backend alive for the caller even if another
// thread replaces it in the table.
std::shared_ptr<StorageBackendClass> Supervisor::storageBackendClass(StorageType type) const {
    std::lock_guard guard(lock_);
    return backendClasses_[resolvedStorageType(type)];
}

// storageBackendClass() has let go of lock_ by the time sharedInstance() is called, so the
// backend's code does not run under the lock. Without a registered backend the result is null.
std::shared_ptr<StorageHelperProtocol> Supervisor::storageEngine(StorageType type) const {
    auto backend = storageBackendClass(type);
    return backend ? backend->sharedInstance() : nullptr;
}

// Only a weak reference is kept: the receiver's owner decides how long it lives, and
// historyReceiver() returns null once it is gone.
void Supervisor::setHistoryReceiver(std::weak_ptr<BackupHistoryReceiver> receiver) {
    std::lock_guard guard(lock_);
    historyReceiver_ = std::move(receiver);
}

std::shared_ptr<BackupHistoryReceiver> Supervisor::historyReceiver() const {
    std::lock_guard guard(lock_);
    return historyReceiver_.lock();
}

std::string Supervisor::storageEngineName() const {
    return storageTypeInfo(currentStorageType()).shownName;
}

bool Supervisor::isStorageAddressbook() const { return currentStorageType() == kStorageAddressbook; }
bool Supervisor::isStorageDropbox() const { return currentStorageType() == kStorageDropbox; }
bool Supervisor::isStorageSugarSync() const { return currentStorageType() == kStorageSugarSync; }
bool Supervisor::isStorageSkyDrive() const { return currentStorageType() == kStorageSkyDrive; }
bool Supervisor::isStorageBox() const { return currentStorageType() == kStorageBox; }
// Compares the resolved type, unlike the tests around it, so a current type that resolves to the
// local folder counts as local too.
bool Supervisor::isStorageLocal() const { return resolvedStorageType(currentStorageType()) == kStorageLocal; }
bool Supervisor::isStorageFTP() const { return currentStorageType() == kStorageFTP; }
bool Supervisor::isStorageGDrive() const { return currentStorageType() == kStorageGDrive; }
bool Supervisor::isStorageOwnCloud() const { return currentStorageType() == kStorageOwnCloud; }
// Everything but the address book counts here, the local folder and FTP included.
bool Supervisor::isCloudStorage() const { return currentStorageType() != kStorageAddressbook; }

// The setStorageTo... methods below all end here. A refusal by the run's hold leaves the type as
// it was and is not returned, so a caller that depends on the switch has to look at the current
// type afterwards. The change is in memory until persistStorageType() stores it.
void Supervisor::setStorageTo(StorageType type) {
    if (!mayChangeStorageTo(type)) return;
    currentStorageType_ = type;
    FND_LOG(fnd::format(kStorageIsNowFormat, storageTypeInfo(type).logWord));
}

void Supervisor::setStorageToAddressbook() { setStorageTo(kStorageAddressbook); }
void Supervisor::setStorageToDropbox() { setStorageTo(kStorageDropbox); }
void Supervisor::setStorageToSugarSync() { setStorageTo(kStorageSugarSync); }
void Supervisor::setStorageToSkyDrive() { setStorageTo(kStorageSkyDrive); }
void Supervisor::setStorageToBox() { setStorageTo(kStorageBox); }
void Supervisor::setStorageToLocal() { setStorageTo(kStorageLocal); }
void Supervisor::setStorageToFTP() { setStorageTo(kStorageFTP); }
void Supervisor::setStorageToGDrive() { setStorageTo(kStorageGDrive); }
void Supervisor::setStorageToOwnCloud() { setStorageTo(kStorageOwnCloud); }

// Without a stored choice the local folder is the default. A stored number is returned without a
// range check, so it may lie outside the known types.
StorageType Supervisor::storedStorageType() const {
    if (!lowLevelKeyExists(kCurrentStorageType)) return kStorageLocal;
    return lowLevelGetNumberPreferencesDataForKey(kCurrentStorageType).asInteger();
}

bool Supervisor::isStorageSameAsDefault() const {
    return currentStorageType() == storedStorageType();
}

// Returns to the stored choice after a switch that was not persisted. It is bound by the run's
// hold in the same way as setStorageTo().
void Supervisor::resetStorageToDefault() {
    if (!mayChangeStorageTo(storedStorageType())) return;
    currentStorageType_ = storedStorageType();
    FND_LOG(fnd::format(kStorageIsNowFormat, storageEngineName()));
}

// Changes only the type in memory. The stored choice stays, so resetStorageToDefault() can bring
// the user's storage back later.
void Supervisor::fallBackToLocal(const std::string& cause) {
    if (isStorageLocal()) return;
    // Taken before the switch, because storageEngineName() names whatever is current and would say
    // local afterwards.
    const std::string storage = storageEngineName();
    setStorageToLocal();
    // A run's hold keeps the storage it started with: nothing changed, and the run's end alert tells what failed.
    if (!isStorageLocal()) {
        FND_LOG(fnd::format(kFallBackHeldFormat, storage, cause));
        return;
    }
    FND_LOG(fnd::format(kFellBackFormat, storage, cause));
    showAlert(fnd::localizedString("WARNING"), fnd::localizedFormat("STORAGE_FELL_BACK_TO_LOCAL", storage, cause));
}

void Supervisor::persistStorageType() {
    lowLevelStorePreferencesData(fnd::Value(currentStorageType()), kCurrentStorageType);
}

// Fills the counters that the storageTypeInfo() entries point to. maximumBackupsToKeep() and
// setMaximumBackupToKeep() work on these same counters, not on the settings.
void Supervisor::readKeepCounts() {
    for (StorageType type = 0; type < kStorageTypeCount; ++type) {
        const StorageTypeInfo& info = storageTypeInfo(type);
        // Read with 64 bits so that the range can be tested before narrowing: a stored 3000000000
        // is above INT32_MAX and becomes 0, where a plain cast would turn it into a negative
        // count.
        const int64_t stored = lowLevelGetNumberPreferencesDataForKey(info.keepCountKey).asInteger();
        // A negative count cannot mean anything but "keep all".
        *info.keepCount = stored < 0 || stored > INT32_MAX ? 0 : static_cast<int32_t>(stored);
    }
}

// 0 stands for "keep all". The test keeps a negative counter from becoming a huge limit: -1 would
// otherwise convert to 4294967295.
uint32_t Supervisor::maximumBackupsToKeep() const {
    const int32_t count = *storageTypeInfo(currentStorageType()).keepCount;
    return count < 0 ? 0 : static_cast<uint32_t>(count);
}

// Changes the counter of the current type in memory, with a negative count taken as 0. A type that
// is not in kKeepCountOrder leaves every counter alone.
void Supervisor::setMaximumBackupToKeep(int32_t count) {
    const StorageType current = resolvedStorageType(currentStorageType());
    for (StorageType type : kKeepCountOrder) {
        if (type == current) {
            *storageTypeInfo(type).keepCount = count < 0 ? 0 : count;
            return;
        }
    }
}

// Each type has its own settings key, and both the count and the key follow the current type. A
// new count therefore has to be persisted before the storage is switched, or another type's count
// is written instead.
void Supervisor::persistMaximumBackupsToKeep() {
    lowLevelStorePreferencesData(fnd::Value(maximumBackupsToKeep()), storageTypeInfo(currentStorageType()).keepCountKey);
}

// Sizes and limits are in MiB. The address book has no limit, and the alert is shown only on
// request; the result is the same with or without it.
bool Supervisor::isFileWithinUploadLimit(double size, bool displayAlert, const std::optional<std::string>& name) {
    if (isStorageAddressbook()) return true;
    // The local folder takes what fits on the file system that holds it (not the one of the temporary folder).
    const auto engine = currentStorageEngine();
    // Free space is cut to whole MiB: with 100.9 free the limit is 100. When no engine is
    // available, the local folder falls back to the Supervisor's own freeSpace(), while another
    // storage gets the limit 0 and so refuses even an empty file.
    const double limit = isStorageLocal() ? std::trunc(engine ? engine->freeSpace() : freeSpace())
                                          : static_cast<double>(engine ? engine->fileSizeUploadLimit() : 0);
    // The limit itself is already too much: with a limit of 100, a size of 99.9 passes and 100
    // does not.
    if (size < limit) return true;
    if (!displayAlert) return false;
    showAlert(fnd::localizedString("UPLOAD_LIMIT_WARNING_TITLE"),
              fnd::localizedFormat("UPLOAD_LIMIT_WARNING_MESSAGE", name.value_or(kUnnamedFile), sizeTextFromMiB(size),
                                   sizeTextFromMiB(static_cast<double>(static_cast<int64_t>(limit)))));
    return false;
}

// Covers these storages whether or not they are current; a type without an engine is passed over.
void Supervisor::cloudStorageFlushCache() {
    for (StorageType type : {kStorageBox, kStorageDropbox, kStorageFTP, kStorageGDrive, kStorageOwnCloud,
                             kStorageSugarSync, kStorageSkyDrive}) {
        if (auto engine = storageEngine(type)) engine->flushCache();
    }
}

} // namespace tessaly
