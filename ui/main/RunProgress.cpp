#include "ui/main/RunProgress.h"

#include <algorithm>

namespace tessaly {

namespace {

// What one stage may fill of what is left. A run has from a handful of stages (the local folder) to some dozens
// (a cloud storage, a stage a part): the bar is near its end when the last of them runs.
constexpr double kStageShare = 0.2;

} // namespace

void RunProgress::reset() {
    base_ = 0;
    lastStage_ = 0;
    shown_ = 0;
}

double RunProgress::report(double stageFraction) {
    const double fraction = std::clamp(stageFraction, 0.0, 1.0);
    // A fraction below the last one is the next stage counting from 0 again.
    if (fraction < lastStage_) base_ = shown_;
    lastStage_ = fraction;
    shown_ = std::max(shown_, base_ + (1 - base_) * kStageShare * fraction);
    return shown_;
}

double RunProgress::reportOfWholeRun(double runFraction) {
    shown_ = std::max(shown_, std::clamp(runFraction, 0.0, 1.0));
    base_ = shown_;
    lastStage_ = 0;
    return shown_;
}

} // namespace tessaly
