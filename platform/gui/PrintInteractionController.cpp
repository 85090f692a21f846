/*
 * Keeps one shared print panel that records each presented job; a stored completion is what marks
 * it as up.
 */
#include "gui/PrintInteractionController.h"

namespace gui {

PrintInteractionController& PrintInteractionController::shared() {
    static PrintInteractionController controller;
    return controller;
}

void PrintInteractionController::presentAnimated(bool, Completion completion) {
    if (completion_) finish(false);
    jobs_.push_back({info_, item_, copies_, range_});
    // An empty callback becomes one that does nothing, because isPresented() tests completion_
    // itself.
    completion_ = completion ? std::move(completion) : [](bool, const std::optional<std::string>&) {};
}

void PrintInteractionController::finish(bool completed, const std::optional<std::string>& error) {
    // Emptied before the call, so the callback finds the panel closed and can present again.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(completed, error);
}

void PrintInteractionController::resetForTesting() {
    *this = PrintInteractionController();
}

} // namespace gui
