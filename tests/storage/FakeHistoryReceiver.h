#pragma once
// A data manager for storage tests: takes the history files that backends hand over, keeps their texts (in the order
// received) and removes each file, as the real reader does.
#include "StorageTestFiles.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/Supervisor.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tessaly::testing {

class FakeHistoryReceiver : public BackupHistoryReceiver {
public:
    struct Decoded : DecodedBackupHistory {
        explicit Decoded(std::string text) : text(std::move(text)) {}
        std::string text;
    };

    // Hands a new receiver to the control centre for the life of the returned pointer.
    static std::shared_ptr<FakeHistoryReceiver> install() {
        auto receiver = std::make_shared<FakeHistoryReceiver>();
        Supervisor::sharedSupervisor().setHistoryReceiver(receiver);
        return receiver;
    }

    std::shared_ptr<DecodedBackupHistory> retrieveBackupDataFromPath(const std::string& path) override {
        auto text = readFile(path);
        if (!text) return nullptr;
        std::filesystem::remove(path);
        return std::make_shared<Decoded>(*text);
    }
    void processBackupData(const std::shared_ptr<DecodedBackupHistory>& data, bool) override {
        std::lock_guard guard(lock_);
        if (const auto* decoded = dynamic_cast<const Decoded*>(data.get())) texts_.push_back(decoded->text);
    }
    bool hasBackupSessionDatedOn(fnd::Date date) override {
        std::lock_guard guard(lock_);
        return known_.count(date.timeIntervalSinceReferenceDate()) > 0;
    }

    void know(fnd::Date date) {
        std::lock_guard guard(lock_);
        known_.insert(date.timeIntervalSinceReferenceDate());
    }
    std::vector<std::string> texts() const {
        std::lock_guard guard(lock_);
        return texts_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
    std::set<double> known_;
};

} // namespace tessaly::testing
