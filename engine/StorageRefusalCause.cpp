#include "engine/StorageRefusalCause.h"

#include "engine/ArchiveLayout.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "model/StorageAnswer.h"
#include "storage/AbstractStorageWrapper.h"
#include "storage/AbstractStorageHelper.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kWrongPasswordKey[] = "BACKUP_WRONG_PASSWORD";
constexpr char kStorageFullKey[] = "BACKUP_STORAGE_FULL";
constexpr char kStorageNotAnsweringKey[] = "BACKUP_STORAGE_NOT_ANSWERING";
constexpr char kStorageFailedKey[] = "BACKUP_STORAGE_FAILED";
constexpr char kRestoreStorageLostKey[] = "RESTORE_STORAGE_LOST";
constexpr char kRestoreStorageFailedKey[] = "RESTORE_STORAGE_FAILED";

// What the backends' error texts hold when the server refused the login: libcurl's words and the FTP reply 530, the
// HTTP status 401 as the WebDAV client reports it, the services' refused authorisation.
constexpr const char* kLoginRefusedTexts[] = {"Access denied: 530", "Server reply: 530", "(401)",
                                              "Authentication failed"};

} // namespace

bool tellsLoginRefused(std::string_view storageError) {
    return std::any_of(std::begin(kLoginRefusedTexts), std::end(kLoginRefusedTexts),
                       [&](const char* text) { return storageError.find(text) != std::string_view::npos; });
}

std::optional<std::string> storageFailureText(const std::shared_ptr<StorageHelperProtocol>& engine) {
    auto helper = std::dynamic_pointer_cast<AbstractStorageHelper>(engine);
    // Only a wrapper's alert text is written for a person; a backend's own error text may be a library's.
    if (!helper || !helper->wrapper() || !helper->hasError()) return std::nullopt;
    std::optional<std::string> text = helper->wrapper()->alertMessage();
    if (text && fnd::trimmed(*text).empty()) text.reset();
    return text;
}

std::string storageRefusalCause(const std::shared_ptr<StorageHelperProtocol>& engine, uint64_t bytes,
                                const std::optional<std::string>& storageName) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string name = storageName.value_or(supervisor.storageEngineName());
    if (!engine) return fnd::localizedFormat(kStorageNotAnsweringKey, name);
    if (auto helper = std::dynamic_pointer_cast<AbstractStorageHelper>(engine)) {
        if (tellsLoginRefused(helper->errorMessage().value_or(""))) return fnd::localizedFormat(kWrongPasswordKey, name);
        // A server that said it has no room is full, whatever free space it reports (an FTP server reports none).
        if (helper->hasError() && helper->wrapper() && helper->wrapper()->tellsStorageFull()) {
            return fnd::localizedFormat(kStorageFullKey, name);
        }
    }
    const std::optional<std::string> text = storageFailureText(engine);
    // A storage that reports its free room and has less than the file took it as far as it could.
    engine->setSuccessSelector(nullptr, nullptr, {});
    engine->refreshFreeSpace();
    const double free = engine->freeSpace();
    const bool full = free >= 0 &&
                      free * static_cast<double>(archive_layout::kBytesPerMegaByte) < static_cast<double>(bytes) &&
                      (free > 0 || supervisor.isStorageLocal());
    if (full) return fnd::localizedFormat(kStorageFullKey, name);
    return text ? fnd::localizedFormat(kStorageFailedKey, name, *text) : fnd::localizedFormat(kStorageNotAnsweringKey, name);
}

std::optional<std::string> restoreStorageLostCause(const std::shared_ptr<StorageHelperProtocol>& engine) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string name = supervisor.storageEngineName();
    // The local folder is the device's own: a file missing there is only missing. A server that was lost may have
    // handed over to the local folder since; the engine asked is then no longer the current one.
    if (supervisor.isCanceled()) return std::nullopt;
    if (supervisor.isStorageLocal() && engine && supervisor.currentStorageEngine() == engine) return std::nullopt;
    if (!engine) return fnd::localizedFormat(kRestoreStorageLostKey, name);
    // Read before the listing, which sets the storage's text anew.
    std::optional<std::string> text = storageFailureText(engine);
    if (askStorage(*engine, [](StorageHelperProtocol& storage) { storage.loadAvailableDeviceBackups(); }).succeeded) {
        return std::nullopt;
    }
    if (supervisor.isCanceled()) return std::nullopt;
    if (!text) text = storageFailureText(engine);
    return text ? fnd::localizedFormat(kRestoreStorageFailedKey, name, *text)
                : fnd::localizedFormat(kRestoreStorageLostKey, name);
}

} // namespace tessaly
