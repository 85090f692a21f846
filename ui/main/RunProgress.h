#pragma once
// The main screen's bar over one whole run. The run's stages (a step, a file being uploaded) each report their
// own fraction from 0 again, and the run does not say beforehand how many there are; the bar keeps what the
// finished stages filled and lets each new stage fill a share of what is left, so it only ever rises. A run that
// weighs its whole work beforehand (a restore) reports fractions of the whole run instead, shown as they come.
namespace tessaly {

class RunProgress {
public:
    // A new run: nothing filled.
    void reset();
    // The bar's value after a stage reported `stageFraction` (0 to 1).
    double report(double stageFraction);
    // The bar's value after the run reported `runFraction` (0 to 1) of its whole work.
    double reportOfWholeRun(double runFraction);
    double value() const { return shown_; }

private:
    double base_ = 0;
    double lastStage_ = 0;
    double shown_ = 0;
};

} // namespace tessaly
