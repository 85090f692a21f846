#pragma once
// The cause each fault of a web service gives the failure an operation answers with, the same on every web storage:
// a refused sign-in (401), the storage full (507), an item not found (404), a service not answering (503, given up
// after the service's repeats). Run on a backend over its fake, through its conformance fixture.
#include "CancelDuringCall.h"
#include "StorageCallRecorder.h"
#include "StorageConformance.h"
#include "StorageTestFiles.h"

#include "core/Supervisor.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "storage/Repeats.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace tessaly::testing {

inline void expectEachFaultAnswersItsCause(const std::function<std::unique_ptr<StorageBackendFixture>()>& makeFixture) {
    using Fault = StorageBackendFixture::Fault;
    struct Case {
        const char* name;
        Fault fault;
        StorageFailureCause cause;
    };
    const Case cases[] = {
        {"the sign-in refused", Fault::SignInRefused, StorageFailureCause::SignInRefused},
        {"the storage full", Fault::StorageFull, StorageFailureCause::StorageFull},
        {"not found", Fault::NotFound, StorageFailureCause::NotFound},
        {"not answering", Fault::NotAnswering, StorageFailureCause::NotAnswering},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto fixture = makeFixture();
        auto backend = fixture->makeBackend();
        const fnd::Date date = session(1);
        ASSERT_EQ(StorageCallRecorder::callOnWorker(*backend, [&] { backend->createDirectoryDated(date); })->successCount(),
                  1u);
        const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES-000";
        writeFile(local, "notes");
        ASSERT_TRUE(fixture->injectFault(item.fault));
        const int64_t before = fixture->requestCount();
        // The repeats of what may pass later wait on a clock that moves on by itself.
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
        const auto [answer, took] =
            callWhileTheMainQueueRuns(*backend, [&] { backend->uploadFile(local, date, std::nullopt); });
        fnd::Clock::useRealClock();
        ASSERT_EQ(answer->failureCount(), 1u);
        EXPECT_EQ(answer->lastFailureCause(), item.cause) << answer->lastFailureText().value_or("");
        // A refusal is not sent again after a wait: only what may pass later is (by the service's repeats, which
        // some services make none of).
        if (item.cause != StorageFailureCause::NotAnswering) {
            EXPECT_LT(took, 1.0 * kStorageRetryDelaySeconds);
        }
        EXPECT_GT(fixture->requestCount(), before);
        fixture->mendStorage();
    }
}

// A request that is no transfer (a folder made) held back by a stalled service: a cancel ends it within 2 s, with
// the cancel as the answer's cause.
inline void expectACancelDuringAStallAnswersWithinTwoSeconds(
    const std::function<std::unique_ptr<StorageBackendFixture>()>& makeFixture) {
    auto fixture = makeFixture();
    auto backend = fixture->makeBackend();
    ASSERT_TRUE(fixture->canStallRequests());
    ASSERT_EQ(StorageCallRecorder::callOnWorker(*backend, [&] { backend->createDirectoryDated(session(1)); })->successCount(),
              1u);
    fixture->stallNextRequest(30);
    const auto call = cancelDuringCall(*backend, [&] { backend->createDirectoryDated(session(2)); },
                                       std::chrono::milliseconds(300));
    EXPECT_LT(call.took, std::chrono::seconds(2));
    ASSERT_EQ(call.recorder->failureCount(), 1u);
    EXPECT_EQ(call.recorder->lastFailureCause(), StorageFailureCause::Canceled);
    Supervisor::sharedSupervisor().resetCancelStatus();
    fixture->mendStorage();
}

} // namespace tessaly::testing
