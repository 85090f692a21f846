#include "ui/selection/HistoryStorageCall.h"

#include "fnd/threads/MainQueue.h"

#include <mutex>
#include <optional>

namespace tessaly {

namespace {

// What the storage sent on the operation's thread; the first answer counts.
struct Answer {
    std::mutex lock;
    std::optional<StorageOutcome> outcome;
    StorageResult result;

    void set(StorageOutcome value, const StorageResult& data) {
        std::lock_guard guard(lock);
        if (outcome) return;
        outcome = value;
        result = data;
    }
};

} // namespace

void callStorage(fnd::Queue& queue, const std::shared_ptr<StorageHelperProtocol>& engine, std::weak_ptr<void> caller,
                 std::function<void(StorageHelperProtocol& engine)> operation, StorageOutcomeHandler onMain) {
    queue.async([engine, caller = std::move(caller), operation = std::move(operation), onMain = std::move(onMain)] {
        auto answer = std::make_shared<Answer>();
        if (engine) {
            engine->setSuccessSelector(
                [answer](const StorageResult& result) { answer->set(StorageOutcome::Succeeded, result); },
                [answer](const StorageResult& result) { answer->set(StorageOutcome::Failed, result); }, caller);
            operation(*engine);
            // A late answer must reach nobody.
            engine->setSuccessSelector({}, {}, {});
        }
        StorageOutcome outcome;
        StorageResult result;
        {
            std::lock_guard guard(answer->lock);
            // Some backends send no selector at all: then the error text alone tells a failure.
            outcome = answer->outcome.value_or(engine && !engine->hasError() ? StorageOutcome::Succeeded
                                                                            : StorageOutcome::Failed);
            result = answer->result;
        }
        fnd::MainQueue::async([caller, onMain, outcome, result] {
            if (caller.lock()) onMain(outcome, result);
        });
    });
}

} // namespace tessaly
