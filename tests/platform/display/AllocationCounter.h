#pragma once
// The bytes each thread has allocated since it started, counted by the test binary's own operator new: for tests
// of what an input costs, counted rather than timed, so that a loaded machine cannot fail them.
#include <cstddef>

namespace display_test {

std::size_t bytesAllocatedByThisThread();

} // namespace display_test
