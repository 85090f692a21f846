#pragma once
// The restore run's bar. Each piece of the run's work (a step, an item of a step, a file it fetches, the unpack of
// what was fetched) fills a share of the whole, sized by what it has to fetch and unpack, so that the bar rises with
// the work done, never falls, and is full at the run's end. A share is entered on the control centre's progress
// channel (Supervisor::notifyProgressShare): every fraction reported while it is entered, a step's own or a
// storage's transfer, fills that share and no other.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// What the work of a restore weighs, in MiB of data fetched and unpacked.
namespace restore_weights {
// The least an item weighs, whatever size the session records for it (none, or a few bytes): its fetch and its
// unpack take their time too.
inline constexpr double kLeastItem = 0.5;
// One command of the package tool (an update of the package lists, one package installed): about what the phone
// fetches and unpacks of a session's data in the same time.
inline constexpr double kPackageCommand = 4;
// Of an item's share, what its fetch fills; its unpack fills the rest. The local folder's fetch is a second name of
// the stored file, over as it starts: there the unpack is nearly all of the work.
inline constexpr double kFetchShare = 0.5;
inline constexpr double kLocalFetchShare = 0.05;
// The weight of an item whose data the session records as `recordedMiB` (negative when it was never measured).
double itemWeight(double recordedMiB);
} // namespace restore_weights

class ProgressShare {
public:
    // The whole run.
    ProgressShare() = default;
    ProgressShare(double start, double end);

    double start() const { return start_; }
    double end() const { return end_; }
    // The part of this share from `from` to `to`, each a fraction (0 to 1) of it.
    ProgressShare part(double from, double to) const;
    // This share divided among items in proportion to their weights, in their order; in equal parts when they
    // weigh nothing at all.
    std::vector<ProgressShare> dividedBy(const std::vector<double>& weights) const;
    // Of an item's share: the fetch of its file `index` of `count`, and the unpack of what they hold.
    ProgressShare fetching(size_t index = 0, size_t count = 1) const;
    ProgressShare unpacking() const;

    // Makes this the share that the fractions reported from now on fill, and shows its start.
    void enter() const;
    // Shows `fraction` (0 to 1) of this share done, after the text when one is given.
    void fill(double fraction, std::optional<std::string> message = std::nullopt) const;

private:
    double start_ = 0;
    double end_ = 1;
};

// The shares of the items a step walks: an item with a weight fills its part of the step's share, one without
// (passed over: not chosen, nothing to fetch) none.
class ItemShares {
public:
    ItemShares() = default;
    ItemShares(const ProgressShare& whole, const std::vector<std::optional<double>>& weights);
    std::optional<ProgressShare> of(size_t index) const;

private:
    std::vector<std::optional<ProgressShare>> shares_;
};

// A restore step whose share of the bar the run sets before the step runs; the whole bar until then (a step run on
// its own). The step weighs its own work, so that what it passes over weighs nothing.
class ProgressSharingStep {
public:
    virtual ~ProgressSharingStep() = default;
    // In MiB of data fetched and unpacked (see restore_weights).
    virtual double plannedWeight() const = 0;
    void setProgressShare(const ProgressShare& share) { progressShare_ = share; }
    const ProgressShare& progressShare() const { return progressShare_; }

private:
    ProgressShare progressShare_;
};

} // namespace tessaly
