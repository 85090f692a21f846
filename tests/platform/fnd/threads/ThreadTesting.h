#pragma once
// Shared by the thread-layer tests: a virtual-clock fixture and an event journal that any thread may write.
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace fnd::testing {

class VirtualClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue::reset();
        Clock::useVirtualClock();
    }
    void TearDown() override {
        MainQueue::reset();
        Clock::useRealClock();
    }
    Clock& clock() { return Clock::shared(); }
};

class Journal {
public:
    void add(std::string entry) {
        std::lock_guard guard(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard guard(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

} // namespace fnd::testing
