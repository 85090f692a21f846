// Linked into every test binary: a test process that crashes, or ends on an exception nobody caught, says so and
// where on its own output before it ends as it would have ended. A suite that dies now and then under load leaves
// nothing else to read in ctest's log than where its output stopped.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <execinfo.h>
#include <unistd.h>

namespace {

constexpr int kFrames = 64;

void writeText(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

void writeBacktrace() {
    void* frames[kFrames];
    const int count = backtrace(frames, kFrames);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV (a bad memory access)";
    case SIGBUS: return "SIGBUS (a bad memory access)";
    case SIGFPE: return "SIGFPE (an arithmetic fault)";
    case SIGILL: return "SIGILL (an illegal instruction)";
    case SIGABRT: return "SIGABRT (aborted)";
    case SIGPIPE: return "SIGPIPE (a write to a closed pipe or socket)";
    default: return "a signal";
    }
}

void reportSignal(int signal) {
    writeText("\n*** the test process crashed with ");
    writeText(signalName(signal));
    writeText(", at:\n");
    writeBacktrace();
    // Ends as the signal would have ended it, so that the exit status still tells the signal.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void reportTermination() {
    writeText("\n*** the test process ended on std::terminate");
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            writeText(", an exception nobody caught: ");
            writeText(error.what());
        } catch (...) {
            writeText(", an exception nobody caught that is not a std::exception");
        }
    }
    writeText(", at:\n");
    writeBacktrace();
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

[[maybe_unused]] const bool installed = [] {
    // The first backtrace loads what it needs; a crash must not be the first to.
    void* frames[1];
    backtrace(frames, 1);
    struct sigaction action {};
    action.sa_handler = reportSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal, &action, nullptr);
    // A broken pipe is reported only where nothing chose to ignore it (the HTTP test servers do).
    struct sigaction brokenPipe {};
    if (sigaction(SIGPIPE, nullptr, &brokenPipe) == 0 && brokenPipe.sa_handler == SIG_DFL) {
        sigaction(SIGPIPE, &action, nullptr);
    }
    std::set_terminate(reportTermination);
    return true;
}();

} // namespace
