#pragma once
// ManagedList: one of the data manager's shared lists (packages, repositories, applications, files, sessions) with
// its own recursive lock. The loading thread, the operation threads and the screens all reach the same lists, so
// every change, sort and scan that another thread may overlap holds the list's lock; readers that only need the
// elements take a copy.
//
// Locks are taken outer to inner only: the data manager's own lock, then a list; `currentPackages` before
// `oldPackages`; a package list before its section list; `currentApplications` before what the application
// build takes.
#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessaly {

// Stable sort of records by their own compare() (the order each kind defines).
template <class T> void sortByCompare(std::vector<std::shared_ptr<T>>& items) {
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
}

template <class T> class ManagedList {
public:
    using Items = std::vector<std::shared_ptr<T>>;

    ManagedList() = default;
    ManagedList(const ManagedList&) = delete;
    ManagedList& operator=(const ManagedList&) = delete;

    // Held to walk or change the list across several calls (the lock is recursive).
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex_); }

    // The elements themselves, for the holder of `held` (this list's lock), who may hand them to other threads
    // while it waits for them.
    Items& itemsHeldBy(const std::unique_lock<std::recursive_mutex>& held) {
        if (held.mutex() != &mutex_ || !held.owns_lock()) throw std::logic_error("the list's lock is not held");
        return items_;
    }

    // A copy of the elements (the same objects).
    Items items() const {
        auto held = lock();
        return items_;
    }
    size_t size() const {
        auto held = lock();
        return items_.size();
    }
    bool empty() const { return size() == 0; }

    void append(std::shared_ptr<T> item) {
        auto held = lock();
        items_.push_back(std::move(item));
    }
    void clear() {
        auto held = lock();
        items_.clear();
    }
    void replace(Items items) {
        auto held = lock();
        items_ = std::move(items);
    }

    // Runs `body` on the elements with the lock held.
    template <class Body> decltype(auto) withItems(Body&& body) {
        auto held = lock();
        return body(items_);
    }
    template <class Body> decltype(auto) withItems(Body&& body) const {
        auto held = lock();
        return body(std::as_const(items_));
    }

    // Stable sort by an ordering of two elements (`less(a, b)` true when a comes first).
    template <class Less> void sort(Less&& less) {
        auto held = lock();
        std::stable_sort(items_.begin(), items_.end(), less);
    }

    // Sorts by the elements' own compare() (the order each kind defines).
    void sortByCompare() {
        auto held = lock();
        tessaly::sortByCompare(items_);
    }

private:
    mutable std::recursive_mutex mutex_;
    Items items_;
};

} // namespace tessaly
