// The Google Drive client's face: its parts put together, the structure load after every flush, and the quota.
#include "storage/googledrive/GDriveWrapper.h"

#include "storage/AbstractStorageWrapper.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kErrorTitle[] = "Error";
// How long a caller waits for a structure load before it gives up (each of its requests is bounded by its
// repeats and time-outs), and how often the wait looks at the run's cancellation flag.
constexpr double kStructureWaitSeconds = 600;
constexpr double kCancelLookSeconds = 0.25;

} // namespace

std::shared_ptr<GDriveWrapper> GDriveWrapper::create() {
    auto wrapper = std::make_shared<GDriveWrapper>(Private{});
    std::weak_ptr<GDriveWrapper> weak = wrapper;
    wrapper->cancelObserver_ =
        fnd::NotificationCenter::shared().addObserver(kOperationCanceledNotification, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->handleOperationCanceled();
        });
    wrapper->flushCache();
    return wrapper;
}

GDriveWrapper::GDriveWrapper(Private)
    : requests_(account_.authorization()), folders_(requests_), transfers_(requests_, folders_) {}

GDriveWrapper::~GDriveWrapper() { fnd::NotificationCenter::shared().removeObserver(cancelObserver_); }

void GDriveWrapper::linkFromController() {
    std::weak_ptr<GDriveWrapper> weak = weak_from_this();
    account_.linkFromController(weak, [weak] {
        if (auto self = weak.lock()) self->flushCache();
    });
}

void GDriveWrapper::handleOperationCanceled() {
    // Only the person's requests end: what the structure holds stays true (a cancelled request changed nothing it
    // records), so the next operation goes on at once instead of waiting for the whole structure to load again.
    requests_.cancel();
    loaded_.notify_all();
    FND_LOG(kCanceledDoneText);
}

void GDriveWrapper::flushCache() {
    uint64_t generation = 0;
    {
        std::lock_guard guard(stateLock_);
        generation = ++requestedGeneration_;
        latestFlush_ = generation;
    }
    folders_.setInitialized(false);
    std::weak_ptr<GDriveWrapper> weak = weak_from_this();
    setUp_.dispatch([weak, generation] {
        if (auto self = weak.lock()) self->loadStructure(generation);
    });
}

void GDriveWrapper::markLoaded(uint64_t generation) {
    {
        std::lock_guard guard(stateLock_);
        loadedGeneration_ = std::max(loadedGeneration_, generation);
    }
    loaded_.notify_all();
}

bool GDriveWrapper::structureLoaded() const {
    std::lock_guard guard(stateLock_);
    return loadedGeneration_ >= requestedGeneration_;
}

bool GDriveWrapper::waitForStructure() const {
    std::unique_lock guard(stateLock_);
    const uint64_t wanted = requestedGeneration_;
    fnd::Clock& clock = fnd::Clock::shared();
    const double deadline = clock.now() + kStructureWaitSeconds;
    // A cancel ends the wait: the operation behind it then answers its cancel at once.
    const auto canceled = [] { return Supervisor::sharedSupervisor().isCanceled(); };
    while (!clock.waitUntil(guard, loaded_, std::min(deadline, clock.now() + kCancelLookSeconds),
                            [&] { return loadedGeneration_ >= wanted || canceled(); })) {
        if (clock.now() >= deadline) return false;
    }
    return loadedGeneration_ >= wanted;
}

void GDriveWrapper::loadStructure(uint64_t generation) {
    auto held = lock();
    {
        std::lock_guard guard(stateLock_);
        // A later flush loads again: this one would only be overwritten.
        if (generation < latestFlush_) {
            loadedGeneration_ = std::max(loadedGeneration_, generation);
            loaded_.notify_all();
            return;
        }
    }
    folders_.reset();
    // The load runs between operations, under the client's lock: its failure is its own (logged), and the
    // operations after it read again what the load did not get.
    requests_.setClientWork(true);
    if (account_.isLoggedIn()) {
        (void)account_.readQuota(requests_);
        folders_.load();
    }
    requests_.setClientWork(false);
    markLoaded(generation);
}

double GDriveWrapper::freeSpace() {
    // The main thread never waits for the network: there the quota read last answers (none yet: unknown).
    if (fnd::MainQueue::isMainThread()) return structureLoaded() ? account_.freeMiB() : kUnknownFreeSpace;
    if (!waitForStructure()) return kUnknownFreeSpace;
    auto held = lock();
    const auto read = account_.readQuota(requests_);
    if (!read.ok()) {
        showStorageAlert(kErrorTitle, read.error().text);
        return kUnknownFreeSpace;
    }
    return account_.freeMiB();
}

void GDriveWrapper::refreshFreeSpace() {
    // The request must not hold up the main thread: it runs as a load that freeSpace() waits for.
    if (!fnd::MainQueue::isMainThread()) {
        auto held = lock();
        (void)account_.readQuota(requests_);
        return;
    }
    uint64_t generation = 0;
    {
        std::lock_guard guard(stateLock_);
        generation = ++requestedGeneration_;
    }
    std::weak_ptr<GDriveWrapper> weak = weak_from_this();
    setUp_.dispatch([weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            auto held = self->lock();
            (void)self->account_.readQuota(self->requests_);
        }
        self->markLoaded(generation);
    });
}

} // namespace tessaly
