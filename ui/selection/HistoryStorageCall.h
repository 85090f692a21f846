#pragma once
// One blocking storage operation sent from a screen: it runs on a queue off the main thread, registered for its
// answer on that thread, and the screen hears its outcome on the main queue exactly once. A storage that returned
// without an answer has failed where the operation must answer (`answerRequired`); an operation that may tell its
// end otherwise (a notification, a list) has not failed then. A failure hands the screen its own cause and text
// (StorageResult::failure), never a field of the storage that another call may have changed.
#include "contracts/StorageHelperProtocol.h"

#include "fnd/threads/Queue.h"

#include <functional>
#include <memory>

namespace tessaly {

enum class StorageOutcome { Succeeded, Failed };

using StorageOutcomeHandler = std::function<void(StorageOutcome outcome, const StorageResult& result)>;

// `onMain` runs only while `caller` is alive.
void callStorage(fnd::Queue& queue, const std::shared_ptr<StorageHelperProtocol>& engine, std::weak_ptr<void> caller,
                 std::function<void(StorageHelperProtocol& engine)> operation, StorageOutcomeHandler onMain,
                 bool answerRequired = false);

} // namespace tessaly
