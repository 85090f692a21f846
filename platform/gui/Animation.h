#pragma once
// Animations with a duration and a completion. The changes take effect at once (the model is what the description
// shows); the completion runs on the main queue once the delay and duration have passed on the shared clock, so a
// test sees it only after advancing the clock.
#include <cstddef>
#include <functional>

namespace gui {

enum AnimationOptions : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionBeginFromCurrentState = 1 << 0,
    AnimationOptionAllowUserInteraction = 1 << 1,
    AnimationOptionCurveEaseInOut = 0,
    AnimationOptionCurveEaseIn = 1 << 16,
    AnimationOptionCurveEaseOut = 2 << 16,
    AnimationOptionCurveLinear = 3 << 16,
};

class Animation {
public:
    using Completion = std::function<void(bool finished)>;

    static void animate(double duration, const std::function<void()>& changes, Completion completion = {});
    static void animate(double duration, double delay, unsigned options, const std::function<void()>& changes,
                        Completion completion = {});
    // Animations whose completion has not run yet.
    static size_t runningCount();
    // Forgets the running animations (tests, after the main queue was reset).
    static void resetForTesting();
    // The usual durations of the layer's own transitions.
    static constexpr double transitionDuration = 0.35;
    static constexpr double fadeDuration = 0.25;
};

} // namespace gui
