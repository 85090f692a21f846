#pragma once
// Internal to the thread layer: hands a block to another thread and waits for it to have run.
#include <functional>

namespace fnd::detail {

// `submit` queues the wrapper it is given; the caller waits until the wrapper has run, and a block's exception is
// thrown again in the caller.
void submitAndWait(const std::function<void(std::function<void()>)>& submit, std::function<void()> block);

} // namespace fnd::detail
