// The call protocol of the backends' base class: registration, the single answer, repeats of failed operations on
// the calling thread (virtual clock), cancellation, one operation at a time.
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"
#include "fakes/ScriptedStorageHelper.h"

#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/Application.h"

#include <gmock/gmock.h>

#include <latch>
#include <thread>

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;

namespace tessaly::testing {

namespace {

std::string retrying(int count) { return "Retrying " + std::to_string(count) + "/10 in 5s..."; }

class AbstractStorageHelperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { (void)Supervisor::sharedSupervisor(); }

    void SetUp() override {
        Supervisor::sharedSupervisor().resetCancelStatus();
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
        token_ = fnd::NotificationCenter::shared().addObserver(
            kUpdateProgressTextNotification, [this](const fnd::Notification& notification) {
                std::lock_guard guard(lock_);
                if (const auto* text = notification.objectAs<std::string>()) texts_.push_back(*text);
            });
    }
    void TearDown() override {
        fnd::NotificationCenter::shared().removeObserver(token_);
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
        Supervisor::sharedSupervisor().resetCancelStatus();
    }

    std::vector<std::string> progressTexts() {
        std::lock_guard guard(lock_);
        return texts_;
    }
    // The messages of the alerts shown, each dismissed.
    static std::vector<std::string> takeAlertMessages() {
        std::vector<std::string> messages;
        fnd::MainQueue::runUntilIdle();
        while (auto alert = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog())) {
            EXPECT_EQ(alert->title(), fnd::localizedString("WARNING"));
            messages.push_back(alert->message());
            alert->dismissWithClickedButtonIndex(0, false);
            fnd::MainQueue::runUntilIdle();
        }
        return messages;
    }
    void clearProgressTexts() {
        std::lock_guard guard(lock_);
        texts_.clear();
    }

    // Runs an operation on a worker thread, as callers do, while the main queue and the virtual clock move.
    void runOnWorker(const std::function<void()>& operation) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            operation();
            done = true;
        });
        EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return done.load(); }, 600));
        worker.join();
        fnd::MainQueue::runUntilIdle();
    }

    std::shared_ptr<ScriptedStorageHelper> backend_ = std::make_shared<ScriptedStorageHelper>();
    std::shared_ptr<StorageCallRecorder> caller_ = StorageCallRecorder::make();

private:
    std::mutex lock_;
    std::vector<std::string> texts_;
    fnd::NotificationCenter::Token token_ = 0;
};

TEST_F(AbstractStorageHelperTest, RepeatsAFailedOperationOnTheCallingThreadUpToTenTimes) {
    struct Case {
        const char* name;
        int failures;
        bool repeatable;
        size_t attempts;
        int retries;
        size_t successes;
        size_t failuresSent;
        bool withClient = true;
    };
    // The final failure shows the client's error once; a backend without a client shows nothing.
    const Case cases[] = {
        {"succeeds at once", 0, true, 1, 0, 1, 0},
        {"fails three times, then succeeds", 3, true, 4, 3, 1, 0},
        {"never succeeds", 50, true, 11, 10, 0, 1},
        {"never succeeds, without a client", 50, true, 11, 10, 0, 1, false},
        {"not repeatable", 1, false, 1, 0, 0, 1},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        clearProgressTexts();
        backend_ = std::make_shared<ScriptedStorageHelper>(item.withClient);
        caller_ = StorageCallRecorder::make();
        backend_->failNext(item.failures);
        std::thread::id callingThread;

        runOnWorker([&] {
            caller_->registerOn(*backend_);
            callingThread = std::this_thread::get_id();
            if (item.repeatable) {
                backend_->uploadBackupHistory("text", fnd::Date(1.0));
            } else {
                backend_->createDirectoryForDate("DEBS", fnd::Date(1.0));
            }
            // Every answer has come before the call returns.
            EXPECT_EQ(caller_->answerCount(), 1u);
        });

        const auto attempts = backend_->attempts();
        ASSERT_EQ(attempts.size(), item.attempts);
        for (size_t index = 1; index < attempts.size(); ++index) {
            EXPECT_GE(attempts[index].time - attempts[index - 1].time, 5.0 - 1e-6);
            EXPECT_LT(attempts[index].time - attempts[index - 1].time, 5.5);
        }
        std::vector<std::string> expected;
        for (int count = 1; count <= item.retries; ++count) expected.push_back(retrying(count));
        EXPECT_THAT(progressTexts(), ElementsAreArray(expected));
        EXPECT_EQ(caller_->successCount(), item.successes);
        EXPECT_EQ(caller_->failureCount(), item.failuresSent);
        EXPECT_EQ(backend_->retryCount(), 0);
        const bool alerted = item.failuresSent > 0 && item.withClient;
        EXPECT_EQ(takeAlertMessages(),
                  alerted ? std::vector<std::string>{ScriptedStorageHelper::kErrorText} : std::vector<std::string>{});
    }
}

TEST_F(AbstractStorageHelperTest, ACancellationDuringTheWaitEndsTheOperationWithoutAnAnswer) {
    backend_->failNext(50);
    const double start = fnd::Clock::shared().now();
    // The user cancels as soon as the first retry is announced.
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kUpdateProgressTextNotification, [](const fnd::Notification&) { Supervisor::sharedSupervisor().setFCanceled(true); });

    runOnWorker([&] {
        caller_->registerOn(*backend_);
        backend_->uploadBackupHistory("text", fnd::Date(1.0));
    });
    fnd::NotificationCenter::shared().removeObserver(token);

    EXPECT_EQ(backend_->attempts().size(), 1u);
    EXPECT_EQ(caller_->answerCount(), 0u);
    EXPECT_LT(fnd::Clock::shared().now() - start, 5.0);
    EXPECT_EQ(backend_->retryCount(), 0);
    EXPECT_THAT(takeAlertMessages(), IsEmpty());
}

TEST_F(AbstractStorageHelperTest, ARegistrationOnAnotherThreadDuringTheWaitLeavesTheRepetitionAlone) {
    backend_->failNext(50);
    auto other = StorageCallRecorder::make();
    // Progress texts are shown on the main thread, while the first caller waits on its worker.
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kUpdateProgressTextNotification, [&](const fnd::Notification&) { other->registerOn(*backend_); });

    runOnWorker([&] {
        caller_->registerOn(*backend_);
        backend_->createDirectoryDated(fnd::Date(1.0));
    });
    fnd::NotificationCenter::shared().removeObserver(token);

    EXPECT_EQ(backend_->attempts().size(), 11u);
    EXPECT_EQ(caller_->failureCount(), 1u);
    EXPECT_EQ(other->answerCount(), 0u);
    takeAlertMessages();
}

TEST_F(AbstractStorageHelperTest, ConcurrentCallersNeverReceiveEachOthersAnswers) {
    fnd::Clock::useRealClock();
    auto second = StorageCallRecorder::make();
    std::latch firstRunning(1);
    std::latch secondRegistered(1);
    // The first operation is slow: the second caller registers while it runs.
    backend_->onAttempt([&](const ScriptedStorageHelper::Attempt& attempt) {
        if (attempt.operation != "createDirectoryForDate") return;
        firstRunning.count_down();
        secondRegistered.wait();
    });
    std::thread firstCaller([&] {
        caller_->registerOn(*backend_);
        backend_->createDirectoryForDate("DEBS", fnd::Date(1.0));
    });
    std::thread secondCaller([&] {
        firstRunning.wait();
        second->registerOn(*backend_);
        secondRegistered.count_down();
        backend_->loadFile("PREFERENCES.idx", fnd::Date(1.0), std::nullopt);
    });
    firstCaller.join();
    secondCaller.join();

    EXPECT_EQ(caller_->successCount(), 1u);
    EXPECT_EQ(caller_->lastSuccessPath(), std::nullopt);
    EXPECT_EQ(second->successCount(), 1u);
    EXPECT_EQ(second->lastSuccessPath(), "/tmp/PREFERENCES.idx");
}

TEST_F(AbstractStorageHelperTest, OtherCallersGoOnWhileAFailedOperationWaitsToBeRepeated) {
    backend_->failNext(1);
    auto other = StorageCallRecorder::make();
    std::atomic<bool> otherDone{false};
    std::thread otherCaller;
    // Started during the first attempt, it waits for the backend until that attempt is over.
    backend_->onAttempt([&](const ScriptedStorageHelper::Attempt& attempt) {
        if (attempt.operation != "uploadBackupHistory" || otherCaller.joinable()) return;
        otherCaller = std::thread([&] {
            other->registerOn(*backend_);
            backend_->createDirectoryForDate("DEBS", fnd::Date(1.0));
            otherDone = true;
        });
    });
    std::atomic<bool> firstDone{false};
    std::thread firstCaller([&] {
        caller_->registerOn(*backend_);
        backend_->uploadBackupHistory("text", fnd::Date(1.0));
        firstDone = true;
    });

    // The virtual clock stands still, so the first caller is in its wait all along.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!otherDone && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(otherDone.load());
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return firstDone.load() && otherDone.load(); }, 600));
    firstCaller.join();
    otherCaller.join();

    std::vector<std::string> order;
    for (const auto& attempt : backend_->attempts()) order.push_back(attempt.operation);
    EXPECT_THAT(order, ElementsAreArray({"uploadBackupHistory", "createDirectoryForDate", "uploadBackupHistory"}));
    EXPECT_EQ(caller_->successCount(), 1u);
    EXPECT_EQ(other->successCount(), 1u);
}

TEST_F(AbstractStorageHelperTest, AnOperationOnTheMainThreadFailsAtOnceWithoutRepeats) {
    backend_->failNext(50);
    caller_->registerOn(*backend_);

    backend_->uploadBackupHistory("text", fnd::Date(1.0));

    EXPECT_THAT(backend_->attempts(), IsEmpty());
    EXPECT_EQ(caller_->failureCount(), 1u);
    EXPECT_EQ(caller_->successCount(), 0u);
    EXPECT_EQ(backend_->errorMessage(), AbstractStorageHelper::kMainThreadRefusal);
    EXPECT_EQ(takeAlertMessages(), std::vector<std::string>{AbstractStorageHelper::kMainThreadRefusal});
    EXPECT_THAT(progressTexts(), IsEmpty());
}

TEST_F(AbstractStorageHelperTest, AnExceptionEndsTheOperationAsAFailureAndLeavesNoRepetitionBehind) {
    // The first attempt fails and arms a repeat; the repeat throws.
    backend_->failNext(1);
    backend_->throwNext();
    runOnWorker([&] {
        caller_->registerOn(*backend_);
        backend_->uploadBackupHistory("text", fnd::Date(1.0));
    });
    EXPECT_EQ(backend_->attempts().size(), 2u);
    EXPECT_EQ(caller_->failureCount(), 1u);
    EXPECT_EQ(caller_->successCount(), 0u);
    EXPECT_THAT(backend_->errorMessage(), Optional(HasSubstr(ScriptedStorageHelper::kFaultText)));
    takeAlertMessages();

    // The next operation of the same thread starts its own repetition from the first count, and the lock is free.
    clearProgressTexts();
    backend_->failNext(1);
    auto next = StorageCallRecorder::make();
    runOnWorker([&] {
        next->registerOn(*backend_);
        backend_->uploadBackupHistory("text", fnd::Date(1.0));
    });
    EXPECT_EQ(next->successCount(), 1u);
    EXPECT_THAT(progressTexts(), ElementsAreArray({retrying(1)}));
    EXPECT_EQ(caller_->answerCount(), 1u);
}

TEST_F(AbstractStorageHelperTest, TheRegistrationServesOneEnding) {
    onWorker([&] {
        // A plain ending empties the registration; a data result leaves it for the next fetch.
        backend_->setSuccessSelector({}, {}, {});
        caller_->registerOn(*backend_);
        backend_->createDirectoryDated(fnd::Date(1.0));
        backend_->createDirectoryDated(fnd::Date(2.0));
        EXPECT_EQ(caller_->successCount(), 1u);

        caller_->clear();
        caller_->registerOn(*backend_);
        backend_->loadFile("CALENDAR-000", fnd::Date(1.0), std::string("CALENDAR"));
        backend_->loadFile("CALENDAR-001", fnd::Date(1.0), std::string("CALENDAR"));
        EXPECT_EQ(caller_->successCount(), 2u);
        EXPECT_EQ(caller_->lastSuccessPath(), "/tmp/CALENDAR-001");
        backend_->loadBackupDetailsForDevice("iPhone");
        EXPECT_EQ(caller_->lastSuccessFileNames(), std::vector<std::string>{"iPhone.tessarc"});

        // Registering nothing empties it.
        caller_->clear();
        backend_->setSuccessSelector({}, {}, {});
        backend_->loadFile("CALENDAR-002", fnd::Date(1.0), std::string("CALENDAR"));
        EXPECT_EQ(caller_->answerCount(), 0u);
    });
}

TEST_F(AbstractStorageHelperTest, ACallerThatIsGoneIsNotCalled) {
    auto calls = std::make_shared<int>(0);
    onWorker([&] {
        {
            auto caller = std::make_shared<int>(0);
            backend_->setSuccessSelector([calls](const StorageResult&) { ++*calls; },
                                         [calls](const StorageResult&) { ++*calls; }, caller);
        }
        backend_->createDirectoryDated(fnd::Date(1.0));
    });
    EXPECT_EQ(*calls, 0);
}

TEST_F(AbstractStorageHelperTest, ServesOneOperationAtATime) {
    fnd::Clock::useRealClock();
    backend_->onAttempt([](const ScriptedStorageHelper::Attempt&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    std::vector<std::thread> callers;
    for (int index = 0; index < 4; ++index) {
        callers.emplace_back([&, index] {
            backend_->createDirectoryForDate("PART" + std::to_string(index), fnd::Date(1.0));
            backend_->loadFile("PART", fnd::Date(1.0), std::nullopt);
        });
    }
    for (auto& thread : callers) thread.join();

    EXPECT_EQ(backend_->attempts().size(), 8u);
    EXPECT_EQ(backend_->mostAtOnce(), 1);
}

TEST_F(AbstractStorageHelperTest, TheErrorTextComesFromTheClient) {
    backend_->failNext(1);
    onWorker([&] { backend_->createDirectoryForDate("DEBS", fnd::Date(1.0)); });
    EXPECT_TRUE(backend_->hasError());
    EXPECT_EQ(backend_->wrapper()->errorMessage(), ScriptedStorageHelper::kErrorText);
    takeAlertMessages();

    onWorker([&] { backend_->createDirectoryForDate("DEBS", fnd::Date(1.0)); });
    EXPECT_FALSE(backend_->hasError());
}

// A repeatable operation whose names join its paths, as the backends' are.
class PathCheckingStorageHelper : public ScriptedStorageHelper {
public:
    void loadFile(const std::string& fileName, fnd::Date, const std::optional<std::string>& subDirectory) override {
        runRepeatableOperation([&] {
            ++bodies_;
            if (!startWithPlainPaths({fileName, subDirectory})) return;
            performSuccessSelector();
        });
    }
    int bodies() const { return bodies_; }

private:
    std::atomic<int> bodies_{0};
};

TEST_F(AbstractStorageHelperTest, ANameThatWouldLeadElsewhereFailsOnceNamingItself) {
    struct Case {
        std::string fileName;
        std::optional<std::string> subDirectory;
        std::optional<std::string> error; // none: the operation goes on
    };
    const Case cases[] = {
        {"../x.deb", "DEBS", "Invalid name <../x.deb>"},
        {"a.deb", std::string(".."), "Invalid name <..>"},
        {"APPLICATIONS_DATA/Notes.tbz", std::nullopt, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.fileName);
        auto backend = std::make_shared<PathCheckingStorageHelper>();
        clearProgressTexts();
        caller_ = StorageCallRecorder::make();
        runOnWorker([&] {
            backend->setErrorMessage(std::string("left from before"));
            caller_->registerOn(*backend);
            backend->loadFile(item.fileName, fnd::Date(1.0), item.subDirectory);
        });
        EXPECT_EQ(backend->bodies(), 1) << "the same name fails again: not repeated";
        EXPECT_THAT(progressTexts(), IsEmpty());
        EXPECT_EQ(caller_->failureCount(), item.error ? 1u : 0u);
        EXPECT_EQ(backend->errorMessage(), item.error);
        takeAlertMessages();
    }
}

// A scripted backend that answers cancellations, as every product backend does.
class AnsweringStorageHelper : public ScriptedStorageHelper {
public:
    AnsweringStorageHelper() { answerCancellations(); }
};

TEST_F(AbstractStorageHelperTest, AnAnswerIsTheCallsOwnWhateverAnotherThreadMeetsMeanwhile) {
    fnd::Clock::useRealClock();
    // A background read (free space, a keep-alive) on another thread fails while the operation runs: it sets its
    // error text, then clears or keeps it, as a client on that thread does.
    struct Case {
        const char* name;
        int failures;
        std::optional<std::string> otherThreadsText;
    };
    const Case cases[] = {
        {"the operation is stored while a read elsewhere fails", 0, std::string("No response from the server!")},
        {"the operation fails while a read elsewhere succeeds", 1, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        backend_ = std::make_shared<AnsweringStorageHelper>();
        caller_ = StorageCallRecorder::make();
        backend_->failNext(item.failures);
        backend_->onAttempt([&](const ScriptedStorageHelper::Attempt&) {
            std::thread([&] { backend_->wrapper()->setErrorMessage(item.otherThreadsText); }).join();
        });
        std::optional<std::string> readAfter;
        onWorker([&] {
            caller_->registerOn(*backend_);
            backend_->createDirectoryForDate("DEBS", fnd::Date(1.0));
            // Right after the answer, on the caller's thread.
            readAfter = backend_->errorMessage();
            // A background read on another thread after the answer changes nothing either.
            std::thread([&] { backend_->wrapper()->setErrorMessage(std::string("Keep-alive failed")); }).join();
            EXPECT_EQ(backend_->errorMessage(), readAfter);
        });
        const bool stored = item.failures == 0;
        EXPECT_EQ(caller_->successCount(), stored ? 1u : 0u);
        EXPECT_EQ(caller_->failureCount(), stored ? 0u : 1u);
        EXPECT_EQ(readAfter, stored ? std::nullopt : std::optional<std::string>(ScriptedStorageHelper::kErrorText));
        EXPECT_EQ(caller_->lastFailureText(),
                  stored ? std::nullopt : std::optional<std::string>(ScriptedStorageHelper::kErrorText));
        takeAlertMessages();
    }
}

TEST_F(AbstractStorageHelperTest, ACancelDuringTheWaitAnswersOnceEvenWhenItsFlagIsClearedAgainAtOnce) {
    backend_ = std::make_shared<AnsweringStorageHelper>();
    backend_->failNext(50);
    // The cancel resets the repetition while the operation waits, and the flag is cleared again before the wait
    // looks at it (a Cancel followed at once by a new run's reset).
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kUpdateProgressTextNotification, [this](const fnd::Notification&) {
            Supervisor::sharedSupervisor().setFCanceled(true);
            backend_->handleOperationCanceled();
            Supervisor::sharedSupervisor().resetCancelStatus();
        });

    runOnWorker([&] {
        caller_->registerOn(*backend_);
        backend_->uploadBackupHistory("text", fnd::Date(1.0));
    });
    fnd::NotificationCenter::shared().removeObserver(token);

    EXPECT_EQ(backend_->attempts().size(), 1u);
    EXPECT_EQ(caller_->answerCount(), 1u);
    EXPECT_EQ(caller_->failureCount(), 1u);
    EXPECT_EQ(caller_->lastFailureText(), fnd::localizedString("OPERATION_CANCELED_MESSAGE"));
    EXPECT_THAT(takeAlertMessages(), IsEmpty());
}

TEST_F(AbstractStorageHelperTest, DuringARunAFailureShowsNoAlertAndItsAnswerNamesTheCause) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "during a run" : "outside a run");
        backend_ = std::make_shared<ScriptedStorageHelper>();
        caller_ = StorageCallRecorder::make();
        backend_->failNext(1);
        const auto hold = running ? Supervisor::sharedSupervisor().holdStorageForRun() : nullptr;
        runOnWorker([&] {
            caller_->registerOn(*backend_);
            backend_->createDirectoryForDate("DEBS", fnd::Date(1.0));
        });
        EXPECT_EQ(caller_->lastFailureText(), ScriptedStorageHelper::kErrorText);
        EXPECT_EQ(takeAlertMessages(), running ? std::vector<std::string>{}
                                               : std::vector<std::string>{ScriptedStorageHelper::kErrorText});
    }
}

} // namespace

} // namespace tessaly::testing
