#include "model/StorageAnswer.h"

#include <memory>
#include <mutex>
#include <optional>

namespace tessaly {

namespace {

// The first answer counts; a backend may answer from another thread than the caller's.
struct FirstAnswer {
    std::mutex lock;
    std::optional<StorageAnswer> answer;

    void set(bool succeeded, const StorageResult& result) {
        std::lock_guard guard(lock);
        if (!answer) answer = StorageAnswer{succeeded, true, result, std::nullopt};
    }
};

} // namespace

StorageAnswer askStorage(StorageHelperProtocol& engine, const std::function<void(StorageHelperProtocol&)>& operation,
                         std::weak_ptr<void> caller) {
    auto first = std::make_shared<FirstAnswer>();
    // The selectors run only while their caller lives: without one given, this call is the caller.
    std::shared_ptr<void> ownCaller;
    if (caller.expired()) {
        ownCaller = std::make_shared<int>(0);
        caller = ownCaller;
    }
    engine.setSuccessSelector([first](const StorageResult& result) { first->set(true, result); },
                              [first](const StorageResult& result) { first->set(false, result); }, caller);
    operation(engine);
    engine.setSuccessSelector(nullptr, nullptr, {});
    StorageAnswer answer;
    {
        std::lock_guard guard(first->lock);
        answer = first->answer.value_or(StorageAnswer{});
    }
    if (!answer.succeeded) {
        // The failure is the answer's own; a storage that sent none (or answered nothing) failed for no named cause.
        answer.failure = answer.result.failure.value_or(StorageFailure{});
    }
    return answer;
}

} // namespace tessaly
