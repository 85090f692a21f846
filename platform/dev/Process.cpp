#include "dev/Process.h"

#include "fnd/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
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

} // namespace dev
