#pragma once
// One storage operation sent and waited for on the calling thread, as the storage's call protocol has it: a caller
// of its own registered, the operation sent, the registration emptied again so that a late answer reaches nobody.
// A storage call ends with exactly one answer; one that got none (a cancelled transfer, a backend that returned
// without a word) has failed. Silence is never read as success. A failure says why in its own text: the caller reads
// it here, never from a field of the storage that another thread's call may have changed since.
#include "contracts/StorageHelperProtocol.h"

#include <functional>
#include <memory>

namespace tessaly {

struct StorageAnswer {
    bool succeeded = false;
    // Whether the storage sent either answer at all.
    bool answered = false;
    // The success's object, where it carried one.
    StorageResult result;
    // Why it failed, as the failure answer carried it (a storage that answered nothing failed with cause Other and
    // no text). None on a success.
    std::optional<StorageFailure> failure;

    // The failure's plain words; none on a success or a failure without words.
    std::optional<std::string> errorText() const {
        if (!failure || failure->text.empty()) return std::nullopt;
        return failure->text;
    }
    StorageFailureCause cause() const { return failure ? failure->cause : StorageFailureCause::Other; }
};

// Runs `operation` on `engine` from the calling thread (never the main thread: the operation blocks). `caller` is
// registered as the operation's caller where the storage needs one (a screen to present its sign-in over); the
// answer then counts only while it is alive. Without one the call is its own caller.
StorageAnswer askStorage(StorageHelperProtocol& engine, const std::function<void(StorageHelperProtocol&)>& operation,
                         std::weak_ptr<void> caller = {});

} // namespace tessaly
