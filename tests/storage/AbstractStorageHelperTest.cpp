// The call protocol of the backends' base class: registration, the single answer carrying the value the operation
// failed with, no repeats of its own, cancellation, one operation at a time; and the progress texts of the
// transports' repeats.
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
#include "storage/Repeats.h"

#include <gmock/gmock.h>

#include <latch>
#include <thread>

using ::testing::HasSubstr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

namespace tessaly::testing {

namespace {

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

// An operation that fails with the value it is given, as the backends' operations end.
class ValueFailingStorageHelper : public ScriptedStorageHelper {
public:
    explicit ValueFailingStorageHelper(StorageFailure failure) : failure_(std::move(failure)) {}
    void uploadBackupHistory(const std::string&, fnd::Date) override {
        runOperation([&] {
            ++bodies_;
            if (hook_) hook_();
            performFailureSelector(failure_);
        });
    }
    // Runs in the body, before it fails.
    void beforeFailing(std::function<void()> hook) { hook_ = std::move(hook); }
    int bodies() const { return bodies_; }

private:
    StorageFailure failure_;
    std::function<void()> hook_;
    std::atomic<int> bodies_{0};
};

// The base repeats nothing: the transport's loop does, decided by the cause. A failure, whatever its cause, is
// answered from its one attempt, with the very value the operation failed with.
TEST_F(AbstractStorageHelperTest, AFailureIsAnsweredOnceWithTheValueItFailedWith) {
    const StorageFailure failures[] = {
        StorageFailure::of(StorageFailureCause::NotAnswering, "The server is busy.", "HTTP 503"),
        StorageFailure::of(StorageFailureCause::SignInRefused, "The server refused the sign-in.", "530 Login incorrect"),
        StorageFailure::of(StorageFailureCause::StorageFull, "The server is full.", "552 Quota exceeded"),
        StorageFailure::of(StorageFailureCause::NotFound, "Not found.", "550 No such file"),
        StorageFailure::of(StorageFailureCause::Refused, "Refused.", "HTTP 403"),
    };
    for (const StorageFailure& failure : failures) {
        SCOPED_TRACE(storageFailureCauseName(failure.cause));
        clearProgressTexts();
        auto backend = std::make_shared<ValueFailingStorageHelper>(failure);
        caller_ = StorageCallRecorder::make();
        runOnWorker([&] {
            caller_->registerOn(*backend);
            backend->uploadBackupHistory("text", fnd::Date(1.0));
            EXPECT_EQ(caller_->answerCount(), 1u);
        });
        EXPECT_EQ(backend->bodies(), 1);
        EXPECT_THAT(progressTexts(), IsEmpty());
        EXPECT_EQ(caller_->failureCount(), 1u);
        const auto answered = caller_->lastFailure();
        ASSERT_TRUE(answered.has_value());
        EXPECT_EQ(answered->cause, failure.cause);
        EXPECT_EQ(answered->text, failure.text);
        EXPECT_EQ(answered->logText, failure.logText);
        takeAlertMessages();
    }
    // The older endings, which read the client's text, are not repeated either.
    for (const bool repeatable : {true, false}) {
        SCOPED_TRACE(repeatable ? "repeatable" : "plain");
        backend_ = std::make_shared<ScriptedStorageHelper>();
        caller_ = StorageCallRecorder::make();
        backend_->failNext(50);
        runOnWorker([&] {
            caller_->registerOn(*backend_);
            if (repeatable) {
                backend_->uploadBackupHistory("text", fnd::Date(1.0));
            } else {
                backend_->createDirectoryForDate("DEBS", fnd::Date(1.0));
            }
        });
        EXPECT_EQ(backend_->attempts().size(), 1u);
        EXPECT_EQ(caller_->failureCount(), 1u);
        EXPECT_EQ(caller_->lastFailureText(), ScriptedStorageHelper::kErrorText);
        EXPECT_EQ(takeAlertMessages(), std::vector<std::string>{ScriptedStorageHelper::kErrorText});
    }
}

// A failure met on another thread while the operation runs (a free-space read, a keep-alive that sets the client's
// text) never reaches this operation's answer: the answer is the value the operation failed with, or its success.
TEST_F(AbstractStorageHelperTest, AnAnswerIsTheCallsOwnWhateverAnotherThreadMeetsMeanwhile) {
    fnd::Clock::useRealClock();
    const StorageFailure own = StorageFailure::of(StorageFailureCause::StorageFull, "The server is full.");
    auto backend = std::make_shared<ValueFailingStorageHelper>(own);
    backend->beforeFailing([&] {
        std::thread([&] { backend->wrapper()->setFailure("421 keep-alive: connection reset", "Lost the server."); })
            .join();
    });
    runOnWorker([&] {
        caller_->registerOn(*backend);
        backend->uploadBackupHistory("text", fnd::Date(1.0));
    });
    ASSERT_TRUE(caller_->lastFailure().has_value());
    EXPECT_EQ(caller_->lastFailure()->cause, StorageFailureCause::StorageFull);
    EXPECT_EQ(caller_->lastFailure()->text, own.text);
    takeAlertMessages();

    // A success stays a success whatever failed elsewhere meanwhile.
    backend_->onAttempt([&](const ScriptedStorageHelper::Attempt&) {
        std::thread([&] { backend_->wrapper()->setErrorMessage(std::string("No response from the server!")); }).join();
    });
    auto stored = StorageCallRecorder::make();
    runOnWorker([&] {
        stored->registerOn(*backend_);
        backend_->createDirectoryForDate("DEBS", fnd::Date(1.0));
    });
    EXPECT_EQ(stored->successCount(), 1u);
    EXPECT_EQ(stored->failureCount(), 0u);
}

// A cancel that comes while the operation runs ends it with its failure, once, the cancel as its cause and no alert,
// whether the operation then fails or succeeds; one sent while the flag is set answers so without running.
TEST_F(AbstractStorageHelperTest, ACancelledOperationAnswersItsCancelOnce) {
    struct Case {
        const char* name;
        int failures;
        bool canceledBefore;
    };
    for (const Case& item : {Case{"fails after the cancel", 1, false}, Case{"succeeds after the cancel", 0, false},
                             Case{"sent while cancelled", 0, true}}) {
        SCOPED_TRACE(item.name);
        Supervisor::sharedSupervisor().resetCancelStatus();
        backend_ = std::make_shared<ScriptedStorageHelper>();
        caller_ = StorageCallRecorder::make();
        backend_->failNext(item.failures);
        backend_->onAttempt([](const ScriptedStorageHelper::Attempt&) { Supervisor::sharedSupervisor().setFCanceled(true); });
        if (item.canceledBefore) Supervisor::sharedSupervisor().setFCanceled(true);
        runOnWorker([&] {
            caller_->registerOn(*backend_);
            backend_->uploadBackupHistory("text", fnd::Date(1.0));
        });
        EXPECT_EQ(backend_->attempts().size(), item.canceledBefore ? 0u : 1u);
        EXPECT_EQ(caller_->answerCount(), 1u);
        ASSERT_TRUE(caller_->lastFailure().has_value());
        EXPECT_EQ(caller_->lastFailure()->cause, StorageFailureCause::Canceled);
        EXPECT_EQ(caller_->lastFailureText(), fnd::localizedString("OPERATION_CANCELED_MESSAGE"));
        EXPECT_THAT(takeAlertMessages(), IsEmpty());
    }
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

TEST_F(AbstractStorageHelperTest, AnOperationOnTheMainThreadFailsAtOnceWithoutRepeats) {
    backend_->failNext(50);
    caller_->registerOn(*backend_);

    backend_->uploadBackupHistory("text", fnd::Date(1.0));

    EXPECT_THAT(backend_->attempts(), IsEmpty());
    EXPECT_EQ(caller_->failureCount(), 1u);
    EXPECT_EQ(caller_->successCount(), 0u);
    EXPECT_EQ(caller_->lastFailureText(), AbstractStorageHelper::kMainThreadRefusal);
    EXPECT_EQ(takeAlertMessages(), std::vector<std::string>{AbstractStorageHelper::kMainThreadRefusal});
    EXPECT_THAT(progressTexts(), IsEmpty());
}

TEST_F(AbstractStorageHelperTest, AnExceptionEndsTheOperationAsAFailureAndFreesTheBackend) {
    backend_->throwNext();
    runOnWorker([&] {
        caller_->registerOn(*backend_);
        backend_->uploadBackupHistory("text", fnd::Date(1.0));
    });
    EXPECT_EQ(backend_->attempts().size(), 1u);
    EXPECT_EQ(caller_->failureCount(), 1u);
    EXPECT_EQ(caller_->successCount(), 0u);
    EXPECT_THAT(caller_->lastFailureText(), Optional(HasSubstr(ScriptedStorageHelper::kFaultText)));
    takeAlertMessages();

    // The next operation of the same thread runs as usual: the lock is free.
    auto next = StorageCallRecorder::make();
    runOnWorker([&] {
        next->registerOn(*backend_);
        backend_->uploadBackupHistory("text", fnd::Date(1.0));
    });
    EXPECT_EQ(next->successCount(), 1u);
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

// A repeatable operation whose names join its paths, as the backends' are.
class PathCheckingStorageHelper : public ScriptedStorageHelper {
public:
    void loadFile(const std::string& fileName, fnd::Date, const std::optional<std::string>& subDirectory) override {
        runOperation([&] {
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
            caller_->registerOn(*backend);
            backend->loadFile(item.fileName, fnd::Date(1.0), item.subDirectory);
        });
        EXPECT_EQ(backend->bodies(), 1);
        EXPECT_THAT(progressTexts(), IsEmpty());
        EXPECT_EQ(caller_->failureCount(), item.error ? 1u : 0u);
        EXPECT_EQ(caller_->lastFailureText(), item.error);
        if (item.error) { EXPECT_EQ(caller_->lastFailure()->cause, StorageFailureCause::Refused); }
        takeAlertMessages();
    }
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

constexpr char kStepText[] = "Uploading Packages...";

// While a request is repeated the progress text says "Retrying n/10 in 5s..."; once each wait is over the step's
// own text is back, so that the status never tells of a wait that has ended. The request fails twice and then
// passes, announced by the one repeat loop, or by a caller of its own waits.
TEST_F(AbstractStorageHelperTest, TheStepsOwnTextComesBackOnceEachWaitIsOver) {
    const std::function<void()> repeaters[] = {
        [] {
            int attempts = 0;
            const auto outcome = repeatWhileMayPassLater<int>([&]() -> fnd::Result<int, StorageFailure> {
                if (++attempts <= 2) return fnd::failure(StorageFailure::of(StorageFailureCause::NotAnswering, "down"));
                return 1;
            });
            EXPECT_TRUE(outcome.ok());
        },
        [] {
            for (int repeat = 1; repeat <= 2; ++repeat) EXPECT_TRUE(waitForRepeat(repeat));
        },
    };
    for (const auto& repeater : repeaters) {
        clearProgressTexts();
        runOnWorker([&] {
            Supervisor::sharedSupervisor().notifyProgress(0.3, std::string(kStepText));
            repeater();
        });
        const auto texts = progressTexts();
        EXPECT_THAT(texts, ElementsAre(kStepText, "Retrying 1/10 in 5s...", kStepText, "Retrying 2/10 in 5s...",
                                       kStepText));
        EXPECT_EQ(Supervisor::sharedSupervisor().progressMessage(), kStepText);
    }
}

// A text the step shows during the wait is newer than the one before the repeats: it stays. A cancelled wait puts
// nothing back (the run's end says what happened).
TEST_F(AbstractStorageHelperTest, ANewerTextOrACancelKeepsWhatIsOnShow) {
    RepeatRule rule;
    rule.maximumRepeats = 1;
    runOnWorker([&] {
        Supervisor::sharedSupervisor().notifyProgress(std::nullopt, std::string(kStepText));
        (void)repeatWhileMayPassLater<int>(
            [](RepeatRequest&) -> fnd::Result<int, StorageFailure> {
                return fnd::failure(StorageFailure::of(StorageFailureCause::NotAnswering, "down"));
            },
            rule, [](int, double) { Supervisor::sharedSupervisor().notifyProgress(std::nullopt, std::string("Next")); });
        Supervisor::sharedSupervisor().setFCanceled(true);
        EXPECT_FALSE(waitForRepeat(1));
    });
    EXPECT_THAT(progressTexts(), ElementsAre(kStepText, "Retrying 1/1 in 5s...", "Next", "Retrying 1/10 in 5s..."));
}

} // namespace

} // namespace tessaly::testing
