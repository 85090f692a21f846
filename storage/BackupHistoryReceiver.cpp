/*
 * Keeps the registered receiver as a weak pointer under one lock, so registering does not extend
 * its life; shared() turns it into a strong pointer that keeps the receiver alive while the caller
 * uses it.
 */
#include "storage/BackupHistoryReceiver.h"

#include <mutex>

namespace tessaly {

namespace {

std::mutex& receiverLock() {
    static std::mutex lock;
    return lock;
}

std::weak_ptr<BackupHistoryReceiver>& registeredReceiver() {
    static std::weak_ptr<BackupHistoryReceiver> receiver;
    return receiver;
}

} // namespace

std::shared_ptr<BackupHistoryReceiver> BackupHistoryReceiver::shared() {
    std::lock_guard guard(receiverLock());
    return registeredReceiver().lock();
}

void BackupHistoryReceiver::setShared(std::weak_ptr<BackupHistoryReceiver> receiver) {
    std::lock_guard guard(receiverLock());
    registeredReceiver() = std::move(receiver);
}

} // namespace tessaly
