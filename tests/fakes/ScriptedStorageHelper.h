#pragma once
// A storage backend whose operations end as a test scripts them, for tests of the call protocol and of the
// callers of the storage interface. Each attempt of an operation is recorded; while failures are scripted it fails
// (with an error text in its client), then it succeeds; a scripted fault makes an attempt throw instead.
// uploadBackupHistory and createDirectoryDated run as the backends' repeatable operations did; the base repeats
// nothing, so every operation answers its first attempt.
#include "fnd/threads/Clock.h"
#include "storage/AbstractStorageHelper.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly::testing {

class ScriptedStorageHelper : public AbstractStorageHelper {
public:
    struct Attempt {
        std::string operation;
        double time; // on the shared clock
    };

    explicit ScriptedStorageHelper(bool withClient = true) {
        if (withClient) setWrapper(std::make_shared<AbstractStorageWrapper>());
    }

    // The next `count` attempts fail.
    void failNext(int count) {
        {
            std::lock_guard guard(lock_);
            scriptedFailure_.reset();
        }
        failuresLeft_ = count;
    }
    // The next `count` attempts fail with `failure`, as a backend sends its failure: its cause decides the repeats.
    void failNextWith(StorageFailure failure, int count) {
        {
            std::lock_guard guard(lock_);
            scriptedFailure_ = std::move(failure);
        }
        failuresLeft_ = count;
    }
    // The next attempt throws (after the scripted failures).
    void throwNext() { throwNext_ = true; }
    // Runs at the start of every attempt, on the operation's thread.
    void onAttempt(std::function<void(const Attempt&)> hook) { hook_ = std::move(hook); }

    std::vector<Attempt> attempts() const {
        std::lock_guard guard(lock_);
        return attempts_;
    }
    int mostAtOnce() const { return mostAtOnce_; }

    static constexpr char kErrorText[] = "The server did not answer";
    static constexpr char kFaultText[] = "unexpected answer of the server";

    void flushCache() override {}
    void loadAvailableDeviceBackups() override { attempt("loadAvailableDeviceBackups", false, {}); }
    void loadBackupDetailsForDevice(const std::string& device) override {
        attempt("loadBackupDetailsForDevice", false, StorageResult::ofFileNames({device + ".tessarc"}));
    }
    void loadFile(const std::string& fileName, fnd::Date, const std::optional<std::string>&) override {
        attempt("loadFile", false, StorageResult::ofPath("/tmp/" + fileName));
    }
    void loadMostRecentBackupSession() override { attempt("loadMostRecentBackupSession", false, {}); }
    void retrieveRestOfBackupHistory() override { attempt("retrieveRestOfBackupHistory", false, {}); }
    void createDirectoryDated(fnd::Date) override { attempt("createDirectoryDated", true, {}); }
    void createDirectoryForDate(const std::string&, fnd::Date) override { attempt("createDirectoryForDate", false, {}); }
    void deleteBackupSession(std::optional<fnd::Date>) override { attempt("deleteBackupSession", false, {}); }
    void deleteBackupForDeviceId(const std::string&) override { attempt("deleteBackupForDeviceId", false, {}); }
    void moveFromPath(const std::string&, const std::string&) override { attempt("moveFromPath", false, {}); }
    void uploadBackupHistory(const std::string&, fnd::Date) override { attempt("uploadBackupHistory", true, {}); }
    void uploadFile(const std::string&, fnd::Date, const std::optional<std::string>&) override {
        attempt("uploadFile", false, {});
    }
    double freeSpace() const override { return 1024.0; }
    void refreshFreeSpace() override {}
    int32_t fileSizeUploadLimit() const override { return 100; }
    void showProgressOnView(const std::shared_ptr<gui::View>&) override {}
    void hideProgress() override {}
    void resetAll() override {}

private:
    // `result` set: the operation answers with that object (a data result).
    void attempt(const char* operation, bool repeatable, std::optional<StorageResult> result) {
        auto body = [&] {
            const int running = ++running_;
            mostAtOnce_ = std::max(mostAtOnce_.load(), running);
            const Attempt made{operation, fnd::Clock::shared().now()};
            {
                std::lock_guard guard(lock_);
                attempts_.push_back(made);
            }
            if (hook_) hook_(made);
            --running_;
            if (failuresLeft_ == 0 && throwNext_.exchange(false)) throw std::runtime_error(kFaultText);
            std::optional<StorageFailure> scripted;
            {
                std::lock_guard guard(lock_);
                scripted = scriptedFailure_;
            }
            if (failuresLeft_ > 0 && scripted) {
                --failuresLeft_;
                performFailureSelector(*scripted);
            } else if (failuresLeft_ > 0) {
                --failuresLeft_;
                performFailureSelector(StorageFailure::of(StorageFailureCause::Other, kErrorText));
            } else if (result) {
                setErrorMessage(std::nullopt);
                sendSuccessSelector(*result);
            } else {
                setErrorMessage(std::nullopt);
                performSuccessSelector();
            }
        };
        if (repeatable) {
            runOperation(body);
        } else {
            runOperation(body);
        }
    }

    mutable std::mutex lock_;
    std::vector<Attempt> attempts_;
    std::optional<StorageFailure> scriptedFailure_;
    std::atomic<int> failuresLeft_{0};
    std::atomic<bool> throwNext_{false};
    std::atomic<int> running_{0};
    std::atomic<int> mostAtOnce_{0};
    std::function<void(const Attempt&)> hook_;
};

} // namespace tessaly::testing
