#pragma once
// A once-guard: the first call runs the block, every other call, from any thread, waits until it has run.
// (A function-local static serves where the guarded thing is one object; this is for one-time work.)
#include <functional>
#include <mutex>

namespace fnd {

class Once {
public:
    void operator()(const std::function<void()>& block) { std::call_once(flag_, block); }

private:
    std::once_flag flag_;
};

} // namespace fnd
