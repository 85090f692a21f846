#pragma once
// Why the storage refused what a run stored or fetched, in words a user reads: it refused the account's password,
// it has no room left for the file, it stopped answering, or it refused the request. Decided from the failed
// answer's own cause (StorageAnswer::failure), never from a field of the storage that another call may have set.
#include "model/StorageAnswer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

class StorageHelperProtocol;

// Whether the answer says the storage refused the account (a wrong password, a token it no longer takes).
bool tellsLoginRefused(const StorageAnswer& answer);

// The words a person reads of the answer's failure; none when it gave none. Raw protocol text stays in the log.
std::optional<std::string> storageFailureText(const StorageAnswer& answer);

// The cause of a backup's end for the current storage `engine` that answered `answer` to a file of `bytes` (0 for a
// small one such as the history file). A storage whose answer says it has no room is full, whatever free space it
// reports; one that failed for no named cause is full when it reports less room than the file (a local folder that
// reports none is full). `storageName` names the storage as it was asked (a storage that lost its server may have
// handed the run over to the local folder since); the current storage's name when none.
std::string storageRefusalCause(const StorageAnswer& answer, const std::shared_ptr<StorageHelperProtocol>& engine,
                                uint64_t bytes, const std::optional<std::string>& storageName = std::nullopt);

// After the fetch of a restore answered `fetch`, a failure: none when the storage still answers (the file alone is
// missing, or the person cancelled), otherwise why the restore stops asking it, in words a person reads (the
// failure's own text when it gave one). A storage that refused the account is lost at once; one that failed
// otherwise is asked once for its device folders. The local folder (the device's own) is never taken as lost.
std::optional<std::string> restoreStorageLostCause(const StorageAnswer& fetch,
                                                   const std::shared_ptr<StorageHelperProtocol>& engine);

} // namespace tessaly
