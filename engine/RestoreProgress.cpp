/*
 * Maps the fractions a restore reports onto nested stretches of one bar. dividedBy, fetching and
 * unpacking all cut smaller shares through part, so a piece stays inside the share it came from.
 * ItemShares keeps such pieces by item position. fill publishes the range on the shared Supervisor
 * before the fraction, because the fraction is read against the range entered last.
 */
#include "engine/RestoreProgress.h"

#include "core/Supervisor.h"

#include <algorithm>
#include <numeric>

namespace tessaly {

double restore_weights::itemWeight(double recordedMiB) { return std::max(recordedMiB, kLeastItem); }

// end_ is clamped from start_, which is declared and so set first: (0.6, 0.2) gives the empty
// share 0.6 to 0.6.
ProgressShare::ProgressShare(double start, double end)
    : start_(std::clamp(start, 0.0, 1.0)), end_(std::clamp(end, start_, 1.0)) {}

ProgressShare ProgressShare::part(double from, double to) const {
    const double width = end_ - start_;
    return ProgressShare(start_ + std::clamp(from, 0.0, 1.0) * width, start_ + std::clamp(to, 0.0, 1.0) * width);
}

std::vector<ProgressShare> ProgressShare::dividedBy(const std::vector<double>& weights) const {
    std::vector<ProgressShare> shares;
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0,
                                         [](double sum, double weight) { return sum + std::max(weight, 0.0); });
    double done = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        // Negative weights count as nothing. Of the whole bar, weights 1 and 3 get 0 to 0.25 and
        // 0.25 to 1; weights 0 and 0 get half each.
        const double weight = total > 0 ? std::max(weights[i], 0.0) : 1.0;
        const double whole = total > 0 ? total : static_cast<double>(weights.size());
        // The last one ends exactly at the end, whatever the sum's rounding left.
        const double to = i + 1 == weights.size() ? 1.0 : (done + weight) / whole;
        shares.push_back(part(done / whole, to));
        done += weight;
    }
    return shares;
}

namespace {

double fetchShare() {
    return Supervisor::sharedSupervisor().isStorageLocal() ? restore_weights::kLocalFetchShare
                                                           : restore_weights::kFetchShare;
}

} // namespace

ProgressShare ProgressShare::fetching(size_t index, size_t count) const {
    const double share = fetchShare();
    if (count == 0) return part(0, share);
    const double each = share / static_cast<double>(count);
    // With a fetch share of 0.5 and two files, file 1 fills 0.25 to 0.5 of the item.
    return part(each * static_cast<double>(index), each * static_cast<double>(index + 1));
}

ProgressShare ProgressShare::unpacking() const { return part(fetchShare(), 1.0); }

void ProgressShare::enter() const { fill(0.0); }

void ProgressShare::fill(double fraction, std::optional<std::string> message) const {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.notifyProgressShare(start_, end_);
    supervisor.notifyProgress(fraction, std::move(message));
}

ItemShares::ItemShares(const ProgressShare& whole, const std::vector<std::optional<double>>& weights) {
    std::vector<double> counted;
    for (const auto& weight : weights) {
        if (weight) counted.push_back(*weight);
    }
    const std::vector<ProgressShare> divided = whole.dividedBy(counted);
    size_t next = 0;
    for (const auto& weight : weights) {
        // next moves on for weighted items alone, so weights 2, none, 2 give the first half, no
        // share, the second half.
        shares_.push_back(weight ? std::optional<ProgressShare>(divided[next++]) : std::nullopt);
    }
}

std::optional<ProgressShare> ItemShares::of(size_t index) const {
    return index < shares_.size() ? shares_[index] : std::nullopt;
}

} // namespace tessaly
