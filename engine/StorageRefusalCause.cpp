#include "engine/StorageRefusalCause.h"

#include "engine/ArchiveLayout.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "storage/AbstractStorageHelper.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kWrongPasswordKey[] = "BACKUP_WRONG_PASSWORD";
constexpr char kStorageFullKey[] = "BACKUP_STORAGE_FULL";
constexpr char kStorageNotAnsweringKey[] = "BACKUP_STORAGE_NOT_ANSWERING";

// What the backends' error texts hold when the server refused the login: libcurl's words and the FTP reply 530, the
// HTTP status 401 as the WebDAV client reports it, the services' refused authorisation.
constexpr const char* kLoginRefusedTexts[] = {"Access denied: 530", "Server reply: 530", "(401)",
                                              "Authentication failed"};

} // namespace

bool tellsLoginRefused(std::string_view storageError) {
    return std::any_of(std::begin(kLoginRefusedTexts), std::end(kLoginRefusedTexts),
                       [&](const char* text) { return storageError.find(text) != std::string_view::npos; });
}

std::string storageRefusalCause(const std::shared_ptr<StorageHelperProtocol>& engine, uint64_t bytes) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string name = supervisor.storageEngineName();
    if (!engine) return fnd::localizedFormat(kStorageNotAnsweringKey, name);
    if (auto helper = std::dynamic_pointer_cast<AbstractStorageHelper>(engine)) {
        if (tellsLoginRefused(helper->errorMessage().value_or(""))) return fnd::localizedFormat(kWrongPasswordKey, name);
    }
    // A storage that reports its free room and has less than the file took it as far as it could.
    engine->setSuccessSelector(nullptr, nullptr, {});
    engine->refreshFreeSpace();
    const double free = engine->freeSpace();
    const bool full = free >= 0 &&
                      free * static_cast<double>(archive_layout::kBytesPerMegaByte) < static_cast<double>(bytes) &&
                      (free > 0 || supervisor.isStorageLocal());
    return fnd::localizedFormat(full ? kStorageFullKey : kStorageNotAnsweringKey, name);
}

} // namespace tessaly
