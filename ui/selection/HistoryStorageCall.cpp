/*
 * Runs one blocking storage operation on the given queue and carries its outcome over to the main
 * queue. The answer is judged on the worker queue and copied into the main-queue block, so the
 * handler has its own copy to read.
 */
#include "ui/selection/HistoryStorageCall.h"

#include "fnd/threads/MainQueue.h"
#include "model/StorageAnswer.h"

namespace tessaly {

void callStorage(fnd::Queue& queue, const std::shared_ptr<StorageHelperProtocol>& engine, std::weak_ptr<void> caller,
                 std::function<void(StorageHelperProtocol& engine)> operation, StorageOutcomeHandler onMain,
                 bool answerRequired) {
    queue.async([engine, caller = std::move(caller), operation = std::move(operation), onMain = std::move(onMain),
                 answerRequired] {
        StorageOutcome outcome = StorageOutcome::Failed;
        StorageResult result;
        // Without an engine the outcome stays Failed and the result as first made; a living caller
        // is still told.
        if (engine) {
            const StorageAnswer answer = askStorage(*engine, operation, caller);
            result = answer.result;
            // Some operations tell their end otherwise (a notification, a list): an operation that answered nothing
            // there has not failed.
            const bool toldOtherwise = !answerRequired && !answer.answered;
            if (!answer.succeeded && !toldOtherwise) result.failure = answer.failure;
            if (answer.succeeded || toldOtherwise) outcome = StorageOutcome::Succeeded;
        }
        fnd::MainQueue::async([caller, onMain, outcome, result] {
            if (caller.lock()) onMain(outcome, result);
        });
    });
}

} // namespace tessaly
