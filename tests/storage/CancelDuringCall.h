#pragma once
// Cancelling a storage operation while it runs, as the progress overlay's button does.
#include "StorageCallRecorder.h"

#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/threads/NotificationCenter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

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

} // namespace tessaly::testing
