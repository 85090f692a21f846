#pragma once
// A caller of storage operations for tests: registers itself and records every selector it receives.
#include "storage/StorageHelperProtocol.h"

#include <any>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

class StorageCallRecorder : public std::enable_shared_from_this<StorageCallRecorder> {
public:
    static std::shared_ptr<StorageCallRecorder> make() { return std::make_shared<StorageCallRecorder>(); }

    // Registers this recorder as the caller of the backend's next operation.
    void registerOn(StorageHelperProtocol& backend) {
        backend.setSuccessSelector([this](const std::any& object) { record(successes_, object); },
                                   [this](const std::any& object) { record(failures_, object); }, weak_from_this());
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
    // The object of the last success, when it is a text.
    std::optional<std::string> lastSuccessText() const {
        std::lock_guard guard(lock_);
        if (successes_.empty()) return std::nullopt;
        const auto* text = std::any_cast<std::string>(&successes_.back());
        return text ? std::optional(*text) : std::nullopt;
    }
    void clear() {
        std::lock_guard guard(lock_);
        successes_.clear();
        failures_.clear();
    }

private:
    void record(std::vector<std::any>& list, const std::any& object) {
        std::lock_guard guard(lock_);
        list.push_back(object);
    }

    mutable std::mutex lock_;
    std::vector<std::any> successes_;
    std::vector<std::any> failures_;
};

} // namespace tessaly::testing
