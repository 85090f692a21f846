#pragma once
// A caller of storage operations for tests: registers itself and records every selector it receives.
#include "StorageTestFiles.h"

#include "contracts/StorageHelperProtocol.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"

#include <chrono>
#include <future>

#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// A cause by its name in a test's messages.
inline void PrintTo(StorageFailureCause cause, std::ostream* out) { *out << storageFailureCauseName(cause); }

} // namespace tessaly

namespace tessaly::testing {

class StorageCallRecorder : public std::enable_shared_from_this<StorageCallRecorder> {
public:
    static std::shared_ptr<StorageCallRecorder> make() { return std::make_shared<StorageCallRecorder>(); }
    // A new recorder that registers on a worker thread and sends `operation` from there; what it received.
    static std::shared_ptr<StorageCallRecorder> callOnWorker(StorageHelperProtocol& backend,
                                                             const std::function<void()>& operation) {
        auto recorder = make();
        onWorker([&] {
            recorder->registerOn(backend);
            operation();
        });
        return recorder;
    }

    // Registers this recorder as the caller of the next operation sent from the calling thread.
    void registerOn(StorageHelperProtocol& backend) {
        backend.setSuccessSelector([this](const StorageResult& result) { record(successes_, result); },
                                   [this](const StorageResult& result) { record(failures_, result); },
                                   weak_from_this());
    }

    size_t successCount() const {
        std::lock_guard guard(lock_);
        return successes_.size();
    }
    size_t failureCount() const {
        std::lock_guard guard(lock_);
        return failures_.size();
    }
    size_t answerCount() const { return successCount() + failureCount(); }
    // The path of the last success, when it carried one.
    std::optional<std::string> lastSuccessPath() const {
        std::lock_guard guard(lock_);
        if (successes_.empty()) return std::nullopt;
        return successes_.back().path;
    }
    // The text the last failure carried.
    std::optional<std::string> lastFailureText() const {
        std::lock_guard guard(lock_);
        if (failures_.empty()) return std::nullopt;
        return failures_.back().errorText();
    }
    // The failure the last failure answer carried.
    std::optional<StorageFailure> lastFailure() const {
        std::lock_guard guard(lock_);
        if (failures_.empty()) return std::nullopt;
        return failures_.back().failure;
    }
    // The cause the last failure carried.
    std::optional<StorageFailureCause> lastFailureCause() const {
        std::lock_guard guard(lock_);
        if (failures_.empty() || !failures_.back().failure) return std::nullopt;
        return failures_.back().failure->cause;
    }
    std::optional<std::vector<std::string>> lastSuccessFileNames() const {
        std::lock_guard guard(lock_);
        if (successes_.empty()) return std::nullopt;
        return successes_.back().fileNames;
    }
    void clear() {
        std::lock_guard guard(lock_);
        successes_.clear();
        failures_.clear();
    }

private:
    void record(std::vector<StorageResult>& list, const StorageResult& result) {
        std::lock_guard guard(lock_);
        list.push_back(result);
    }

    mutable std::mutex lock_;
    std::vector<StorageResult> successes_;
    std::vector<StorageResult> failures_;
};

// Sends `operation` from a worker registered as its caller while the main queue runs (and a virtual clock moves on
// with every wait); what the caller received and the clock time it took.
inline std::pair<std::shared_ptr<StorageCallRecorder>, double> callWhileTheMainQueueRuns(
    StorageHelperProtocol& backend, const std::function<void()>& operation) {
    auto recorder = StorageCallRecorder::make();
    fnd::Clock& clock = fnd::Clock::shared();
    const double started = clock.now();
    auto done = std::async(std::launch::async, [&] {
        recorder->registerOn(backend);
        operation();
    });
    fnd::MainQueue::runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             7200, 30);
    done.get();
    return {recorder, clock.now() - started};
}

} // namespace tessaly::testing
