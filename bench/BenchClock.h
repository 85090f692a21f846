#pragma once
// What the benchmark drivers share: the median of repeated runs, the peak resident memory an operation adds over
// what the process held before it, whole files, and the driver's main.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tessaly::bench {

enum class Clock {
    // The process's CPU time: steady on a busy machine, for work that runs in this process alone.
    Cpu,
    // Wall time, for work that waits for child processes.
    Wall,
};

// Runs `operation` `runs` times (after one warm-up run) and returns the median in milliseconds.
double medianMilliseconds(const std::function<void()>& operation, int runs, Clock clock);
// The same for several operations run in turn (one of each per round), so that a slower spell of the machine weighs
// on all of them alike; the medians in the operations' order.
std::vector<double> mediansInTurn(const std::vector<std::function<void()>>& operations, int runs, Clock clock);

// Runs `operation` once and returns how many KiB of resident memory it added at its peak. The kernel's high-water
// mark is reset first, so what the process did before does not count.
long peakKibibytesAdded(const std::function<void()>& operation);

// The whole file, or an exception naming it.
std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::string& bytes);

// Runs a driver's main, turning an exception into a message on stderr and exit status 1.
int runDriver(const char* name, int (*run)(int, char**), int argc, char** argv);

// Keeps the optimiser from dropping a result that nothing else reads.
void keep(const void* pointer);

} // namespace tessaly::bench
