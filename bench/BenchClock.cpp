/*
 * Times operations, measures the memory they add and handles whole files for the benchmark
 * drivers, with Linux's /proc as the source of the memory figures. Timing goes through
 * mediansInTurn, and medianMilliseconds is the same path with a single operation. The memory
 * measurement depends on its order: reset the peak, read the resident size, run, then read the
 * peak. Failures of files and /proc are thrown, and runDriver is where they become an exit status.
 */
#include "BenchClock.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tessaly::bench {

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKibibytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon keeps a longer field name from matching. For "VmRSS:   1234 kB", stol skips
        // the blanks, reads 1234 and stops before the unit.
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    throw std::runtime_error("no " + field + " in /proc/self/status");
}

void resetHighWaterMark() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 makes the kernel set VmHWM back to the current resident size.
    clear << "5";
    if (!clear) throw std::runtime_error("cannot reset the resident high-water mark");
}

} // namespace

double nowMilliseconds(Clock clock) {
    timespec now{};
    clock_gettime(clock == Clock::Cpu ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double medianMilliseconds(const std::function<void()>& operation, int runs, Clock clock) {
    return mediansInTurn({operation}, runs, clock).front();
}

std::vector<double> mediansInTurn(const std::vector<std::function<void()>>& operations, int runs, Clock clock) {
    // These warm-up runs are not timed, so first-use costs stay out of the samples.
    for (const auto& operation : operations) operation();
    std::vector<std::vector<double>> times(operations.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t o = 0; o < operations.size(); ++o) {
            const double start = nowMilliseconds(clock);
            operations[o]();
            times[o].push_back(nowMilliseconds(clock) - start);
        }
    }
    std::vector<double> medians;
    for (auto& samples : times) {
        std::sort(samples.begin(), samples.end());
        const size_t middle = samples.size() / 2;
        // Five samples give index 2; four give the mean of indexes 1 and 2. At least one run is
        // needed for a middle to exist.
        medians.push_back(samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2);
    }
    return medians;
}

long peakKibibytesAdded(const std::function<void()>& operation) {
    resetHighWaterMark();
    const long before = statusKibibytes("VmRSS");
    operation();
    return statusKibibytes("VmHWM") - before;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

int runDriver(const char* name, int (*run)(int, char**), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << name << ": " << error.what() << '\n';
        return 1;
    }
}

// The empty assembly takes the pointer as input and claims to touch memory, so the compiler must
// have the pointed-to result written by then.
void keep(const void* pointer) { asm volatile("" : : "g"(pointer) : "memory"); }

} // namespace tessaly::bench
