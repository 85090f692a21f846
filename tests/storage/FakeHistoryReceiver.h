#pragma once
// A data manager for storage tests: takes the history files that backends hand over, keeps their texts (in the order
// received) and removes each file, as the real reader does.
#include "StorageTestFiles.h"

#include "storage/BackupHistoryReceiver.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>

namespace tessaly::testing {

class FakeHistoryReceiver : public BackupHistoryReceiver {
public:
    // Registers a new receiver as the shared one for the life of the returned pointer.
    static std::shared_ptr<FakeHistoryReceiver> install() {
        auto receiver = std::make_shared<FakeHistoryReceiver>();
        BackupHistoryReceiver::setShared(receiver);
        return receiver;
    }

    std::any retrieveBackupDataFromPath(const std::string& path) override {
        auto text = readFile(path);
        if (!text) return {};
        unlink(path.c_str());
        return *text;
    }
    void processBackupData(const std::any& data, bool) override {
        std::lock_guard guard(lock_);
        if (const auto* text = std::any_cast<std::string>(&data)) texts_.push_back(*text);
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
