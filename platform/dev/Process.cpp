#include "dev/Process.h"

#include "fnd/Log.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace dev {

namespace {

std::mutex& handlerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(int)>& exitHandler() {
    static std::function<void(int)> handler;
    return handler;
}

} // namespace

ProcessIdentity realIdentity() {
    return {getuid(), getgid()};
}

bool becomeIdentity(ProcessIdentity identity) {
    // The group first: once the user is no longer root, the group can no longer be changed.
    if (setgid(identity.groupId) != 0) {
        FND_LOG("setgid(" + std::to_string(identity.groupId) + ") failed: " + std::strerror(errno));
        return false;
    }
    if (setuid(identity.userId) != 0) {
        FND_LOG("setuid(" + std::to_string(identity.userId) + ") failed: " + std::strerror(errno));
        return false;
    }
    return true;
}

bool becomeRoot() {
    return becomeIdentity({0, 0});
}

void setExitHandler(std::function<void(int status)> handler) {
    std::lock_guard lock(handlerMutex());
    exitHandler() = std::move(handler);
}

void exitProcess(int status) {
    std::function<void(int)> handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = exitHandler();
    }
    if (handler) {
        handler(status);
        return;
    }
    std::fflush(nullptr);
    _exit(status & 0xff);
}

namespace {

// The signal handler's wake-up of the reader thread. A byte in the pipe alone means nothing: whoever might get hold
// of its write end could write one. A termination counts only when the handler itself has recorded a signal.
int terminationPipe[2] = {-1, -1};
std::atomic<int> pendingTerminations{0};

void onTerminationSignal(int) {
    const int savedError = errno;
    pendingTerminations.fetch_add(1);
    const char byte = 1;
    // Only what is safe in a signal handler: the reader thread does the rest. The write end never blocks, so a
    // pipe filled by someone else cannot stop the thread the signal interrupted.
    [[maybe_unused]] auto written = write(terminationPipe[1], &byte, 1);
    errno = savedError;
}

} // namespace

void handleTerminationSignals(std::function<void()> onSignal) {
    if (pipe2(terminationPipe, O_CLOEXEC) != 0) {
        FND_LOG("No termination pipe: signals end the process directly");
        return;
    }
    fcntl(terminationPipe[1], F_SETFL, fcntl(terminationPipe[1], F_GETFL) | O_NONBLOCK);
    std::thread([onSignal = std::move(onSignal)] {
        char bytes[64];
        for (;;) {
            const ssize_t n = read(terminationPipe[0], bytes, sizeof bytes);
            if (n > 0) {
                // One call for each signal recorded; stray bytes wake the thread and end nothing.
                for (int pending = pendingTerminations.exchange(0); pending > 0; --pending) onSignal();
            } else if (n == 0 || errno != EINTR) {
                return;
            }
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace dev
