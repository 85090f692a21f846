#pragma once
// One blocking storage operation sent from a screen: it runs on a queue off the main thread, registered for its
// answer on that thread, and the screen hears its outcome on the main queue exactly once, whether the storage sent
// a selector or returned without one (then its error text decides).
#include "contracts/StorageHelperProtocol.h"

#include "fnd/threads/Queue.h"

#include <functional>
#include <memory>

namespace tessaly {

enum class StorageOutcome { Succeeded, Failed };

using StorageOutcomeHandler = std::function<void(StorageOutcome outcome, const StorageResult& result)>;

// `caller` is registered as the operation's caller; `onMain` runs only while it is alive.
void callStorage(fnd::Queue& queue, const std::shared_ptr<StorageHelperProtocol>& engine, std::weak_ptr<void> caller,
                 std::function<void(StorageHelperProtocol& engine)> operation, StorageOutcomeHandler onMain);

} // namespace tessaly
