// The conformance cases of the one repeat rule and of what a failure tells the person: every storage repeats what
// may pass later by the same rule (its count, its waits, its "Retrying" text, a wait the service asks for), a run's
// clean-up after a storage that stopped answering tries once, and during a run no backend shows an alert of its own.
#include "StorageConformance.h"

#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"

#include "core/Supervisor.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/Application.h"
#include "storage/Repeats.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::testing {

namespace {

constexpr char kProgressText[] = "UPDATE_PROGRESS_TEXT";

// The "Retrying" texts shown while it lives ("Retrying 1/10 in 5s..."): what the person sees of the repeats, each
// with its wait. (A case's clock time also moves while a backend's caller waits for a worker, so the waits are read
// here.)
class RepeatTexts {
public:
    RepeatTexts() {
        // What an earlier call left queued for the screen is not this case's.
        fnd::MainQueue::runUntilIdle();
        token_ = fnd::NotificationCenter::shared().addObserver(kProgressText, [this](const fnd::Notification& n) {
            auto text = n.objectAs<std::string>();
            if (!text || text->find("Retrying ") == std::string::npos) return;
            std::lock_guard guard(lock_);
            texts_.push_back(text->substr(text->find("Retrying ")));
        });
    }
    ~RepeatTexts() { fnd::NotificationCenter::shared().removeObserver(token_); }
    std::vector<std::string> texts() const {
        std::lock_guard guard(lock_);
        return texts_;
    }
    // The texts of `count` repeats of the rule, each after a wait of `wait` seconds.
    static std::vector<std::string> ofRule(int count, int wait) {
        std::vector<std::string> texts;
        for (int repeat = 1; repeat <= count; ++repeat) {
            texts.push_back("Retrying " + std::to_string(repeat) + "/" + std::to_string(kStorageMaximumRetries) +
                            " in " + std::to_string(wait) + "s...");
        }
        return texts;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
    fnd::NotificationCenter::Token token_;
};

// A part of a backup, ready to go into the session folder of `date`, which is made first.
std::string partReadyFor(AbstractStorageHelper& backend, fnd::Date date) {
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES.idx";
    writeFile(local, "NOTES.idx bytes");
    onWorker([&] { backend.createDirectoryDated(date); });
    return local;
}

// Stores the part at `local` into the session of `date` while the main queue runs, its waits on the test's clock;
// the answer and the clock time it took.
std::pair<std::shared_ptr<StorageCallRecorder>, double> uploadOnTheTestsClock(AbstractStorageHelper& backend,
                                                                             const std::string& local, fnd::Date date) {
    fnd::Clock::useVirtualClock();
    auto answered = callWhileTheMainQueueRuns(backend, [&] { backend.uploadFile(local, date, std::nullopt); });
    fnd::Clock::useRealClock();
    return answered;
}

// The alerts on the screen once the main queue has run what was queued.
size_t alertsShown() {
    fnd::MainQueue::runUntilIdle();
    return gui::Application::shared().queuedDialogs().size();
}

} // namespace

// The storage stops answering while a backup stores a part: the store fails after the rule's repeats, and the run's
// clean-up (its listing, the half session's removal, the free space) tries each request once, so that the run's
// end alert comes within a minute of the first failure, the repeats counted once.
TEST_P(StorageConformanceTest, AStorageDeadDuringAStoreIsToldWithinAMinuteAndItsCleanUpTriesOnce) {
    const fnd::Date date = session(1);
    const std::string local = partReadyFor(backend(), date);
    if (!fixture().injectFault(StorageBackendFixture::Fault::NotAnswering)) {
        GTEST_SKIP() << "this storage's fixture cannot make it stop answering";
    }
    RepeatTexts repeats;
    fnd::Clock::useVirtualClock();
    const auto stored =
        callWhileTheMainQueueRuns(backend(), [&] { backend().uploadFile(local, date, std::nullopt); }).first;
    const auto storeRepeats = repeats.texts();
    const auto removed = callWhileTheMainQueueRuns(backend(), [&] {
        SingleAttempts once;
        if (backend().respondsToLoadDefaultBackupDetails()) backend().loadDefaultBackupDetails();
        backend().deleteBackupSession(date);
        backend().refreshFreeSpace();
    }).first;
    fnd::Clock::useRealClock();
    fixture().mendStorage();

    ASSERT_EQ(stored->failureCount(), 1u);
    EXPECT_EQ(stored->lastFailure()->cause, StorageFailureCause::NotAnswering) << stored->lastFailure()->logText;
    // The store's waits, 10 of 5 s, are all the run waits after the first failure: its end comes within a minute.
    EXPECT_EQ(storeRepeats, RepeatTexts::ofRule(kStorageMaximumRetries, kStorageRetryDelaySeconds));
    EXPECT_EQ(removed->answerCount(), 1u);
    EXPECT_EQ(removed->successCount(), 0u);
    EXPECT_EQ(repeats.texts(), storeRepeats) << "the clean-up repeated a request";
}

// A failure during a run shows no alert: the run's end alert says it once. Outside a run the same failure shows at
// most one, through the storages' one alert path.
TEST_P(StorageConformanceTest, AFullStorageShowsNoAlertDuringARunAndAtMostOneOutsideIt) {
    const fnd::Date date = session(1);
    const std::string local = partReadyFor(backend(), date);
    if (!fixture().injectFault(StorageBackendFixture::Fault::StorageFull)) {
        GTEST_SKIP() << "this storage's fixture cannot fill it";
    }
    auto& supervisor = Supervisor::sharedSupervisor();
    const auto upload = [&] {
        const auto answered = uploadOnTheTestsClock(backend(), local, date).first;
        EXPECT_EQ(answered->failureCount(), 1u);
        if (answered->lastFailure()) {
            EXPECT_EQ(answered->lastFailure()->cause, StorageFailureCause::StorageFull);
        }
    };
    gui::Application::shared().resetForTesting();
    {
        const auto run = supervisor.holdStorageForRun();
        upload();
        EXPECT_EQ(alertsShown(), 0u) << "an alert of the backend's own during a run";
    }
    upload();
    EXPECT_LE(alertsShown(), 1u) << "one failure, more than one alert";
    fixture().mendStorage();
    gui::Application::shared().resetForTesting();
}

// A service that asks for a wait ("429", "Retry-After: 12") is sent the request again only after that wait, and no
// more often than the rule's whole span of waits allows.
TEST_P(StorageConformanceTest, AThrottleAskingForAWaitIsSentAgainOnlyAfterIt) {
    constexpr int kAsked = 12;
    const fnd::Date date = session(1);
    const std::string local = partReadyFor(backend(), date);
    if (!fixture().refuseRequestsAskingToWait(429, kAsked)) GTEST_SKIP() << "this storage's fixture cannot throttle";
    RepeatTexts repeats;
    const auto [answered, took] = uploadOnTheTestsClock(backend(), local, date);
    fixture().mendStorage();
    ASSERT_EQ(answered->failureCount(), 1u);
    EXPECT_EQ(answered->lastFailure()->cause, StorageFailureCause::NotAnswering);
    // Within the rule's span of 10 waits of 5 s: four waits of 12 s.
    EXPECT_EQ(repeats.texts(), RepeatTexts::ofRule(kStorageMaximumRetries * kStorageRetryDelaySeconds / kAsked, kAsked));
    EXPECT_GE(took, 4.0 * kAsked);
}

// A transfer that breaks off (a dropped chunk) is repeated by the rule: 10 repeats, 5 s apart, each announced.
TEST_P(StorageConformanceTest, ADroppedTransferIsRepeatedByTheRule) {
    const fnd::Date date = session(1);
    const std::string local = partReadyFor(backend(), date);
    if (!fixture().dropRequests()) GTEST_SKIP() << "this storage's fixture cannot drop a transfer";
    RepeatTexts repeats;
    const auto [answered, took] = uploadOnTheTestsClock(backend(), local, date);
    fixture().mendStorage();
    ASSERT_EQ(answered->failureCount(), 1u);
    EXPECT_EQ(answered->lastFailure()->cause, StorageFailureCause::NotAnswering) << answered->lastFailure()->logText;
    EXPECT_EQ(repeats.texts(), RepeatTexts::ofRule(kStorageMaximumRetries, kStorageRetryDelaySeconds));
    EXPECT_GE(took, kStorageMaximumRetries * double(kStorageRetryDelaySeconds));
}

} // namespace tessaly::testing
