/*
 * Keeps an error text for each thread that began a call, plus the latest one, under one lock.
 */
#include "storage/CallErrorText.h"

namespace tessaly {

std::optional<std::string> CallErrorText::get() const {
    std::lock_guard guard(lock_);
    const auto own = byCallThread_.find(std::this_thread::get_id());
    return own == byCallThread_.end() ? latest_ : own->second;
}

void CallErrorText::set(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    // Only beginCall() adds an entry, so other threads change just the latest text here.
    if (const auto own = byCallThread_.find(std::this_thread::get_id()); own != byCallThread_.end()) own->second = text;
    latest_ = std::move(text);
}

void CallErrorText::beginCall() {
    std::lock_guard guard(lock_);
    byCallThread_[std::this_thread::get_id()].reset();
}

} // namespace tessaly
