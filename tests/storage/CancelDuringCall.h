#pragma once
// Cancelling a storage operation while it runs, as the progress overlay's button does.
#include "StorageCallRecorder.h"

#include "core/Alerts.h"

#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/threads/NotificationCenter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace tessaly::testing {

struct CanceledCall {
    std::shared_ptr<StorageCallRecorder> recorder; // what the operation's caller received
    std::chrono::steady_clock::duration took;      // from the start until the operation came back
};

// Sends `operation` from a worker registered as its caller and cancels `after` it started: the flag, then the
// notification unless `notify` is false (a backend must also stop on the flag alone).
inline CanceledCall cancelDuringCall(StorageHelperProtocol& backend, const std::function<void()>& operation,
                                     std::chrono::milliseconds after, bool notify = true) {
    auto recorder = StorageCallRecorder::make();
    const auto started = std::chrono::steady_clock::now();
    std::thread worker([&] {
        recorder->registerOn(backend);
        operation();
    });
    std::this_thread::sleep_for(after);
    Supervisor::sharedSupervisor().setFCanceled(true);
    if (notify) fnd::NotificationCenter::shared().post(kOperationCanceledNotification);
    worker.join();
    return {recorder, std::chrono::steady_clock::now() - started};
}

// For a backend that answers cancellations: cancels `operation` while the request that `stall` holds back runs, once
// by the notification and once by the flag alone. Each time the operation must come back at once with its failure,
// once and without an alert; `afterwards` runs while the flag is still set.
inline void expectEachCancelAnswersItsFailureOnce(StorageHelperProtocol& backend, const std::function<void()>& stall,
                                                  const std::function<void()>& operation,
                                                  const std::function<void()>& afterwards = {}) {
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "the cancel notification" : "the flag alone");
        Supervisor::sharedSupervisor().resetCancelStatus();
        stall();
        auto held = std::make_shared<HeldAlerts>();
        const auto call = cancelDuringCall(
            backend,
            [&] {
                HoldAlerts hold(held);
                operation();
            },
            std::chrono::milliseconds(500), notify);
        EXPECT_LT(call.took, std::chrono::seconds(10));
        EXPECT_EQ(call.recorder->failureCount(), 1u);
        EXPECT_EQ(call.recorder->answerCount(), 1u);
        EXPECT_TRUE(held->empty());
        if (afterwards) afterwards();
    }
}

} // namespace tessaly::testing
