#pragma once
// Why the storage refused what a backup stored, in words a user reads: it refused the account's password, it has no
// room left for the file, or it stopped answering. Read from what the storage reports right after its refusal.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

class StorageHelperProtocol;

// Whether a storage's error text says that the server refused the login: an FTP server's 530 ("not logged in"), a
// WebDAV server's 401, a service that refused the account's authorisation.
bool tellsLoginRefused(std::string_view storageError);

// The words a person reads of the last failure of `engine` on the calling thread, as its alert would show them;
// none when the storage gave none. Raw protocol text stays in the log.
std::optional<std::string> storageFailureText(const std::shared_ptr<StorageHelperProtocol>& engine);

// The cause for the current storage `engine` that just refused a file of `bytes` (0 for a small one such as the
// history file). Reads the storage's error text first: the free-space query that follows may replace it. A storage
// whose server said it has no room for the file is full, whatever free space it reports.
// `storageName` names the storage as it was asked (a storage that lost its server may have handed the run over to
// the local folder since); the current storage's name when none.
std::string storageRefusalCause(const std::shared_ptr<StorageHelperProtocol>& engine, uint64_t bytes,
                                const std::optional<std::string>& storageName = std::nullopt);

// After a fetch of a restore failed: none when the storage still answers (the file alone is missing), otherwise
// why the restore stops asking it, in words a person reads (the failure's own text when it gave one). Asks the
// storage once for its device folders; the local folder (the device's own) is never taken as lost.
std::optional<std::string> restoreStorageLostCause(const std::shared_ptr<StorageHelperProtocol>& engine);

} // namespace tessaly
