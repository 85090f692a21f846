#include "ui/selection/HistoryStorageCall.h"

#include "fnd/threads/MainQueue.h"
#include "model/StorageAnswer.h"

namespace tessaly {

void callStorage(fnd::Queue& queue, const std::shared_ptr<StorageHelperProtocol>& engine, std::weak_ptr<void> caller,
                 std::function<void(StorageHelperProtocol& engine)> operation, StorageOutcomeHandler onMain) {
    queue.async([engine, caller = std::move(caller), operation = std::move(operation), onMain = std::move(onMain)] {
        // A storage that sent no answer has not done it: the screen shows the session as still there.
        const StorageAnswer answer = engine ? askStorage(*engine, operation, caller) : StorageAnswer{};
        const StorageOutcome outcome = answer.succeeded ? StorageOutcome::Succeeded : StorageOutcome::Failed;
        fnd::MainQueue::async([caller, onMain, outcome, result = answer.result] {
            if (caller.lock()) onMain(outcome, result);
        });
    });
}

} // namespace tessaly
