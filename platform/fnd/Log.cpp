#include "fnd/Log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace fnd {

std::string logPrefix(std::string_view function, int line) {
    std::string prefix(function);
    prefix += " [L:";
    prefix += std::to_string(line);
    prefix += "] ";
    return prefix;
}

void logLine(std::string_view function, int line, std::string_view message) {
    static std::mutex mutex;
    static const bool toSyslog = access("/dev/log", W_OK) == 0;
    std::string text = logPrefix(function, line);
    text += message;
    std::lock_guard lock(mutex);
    if (toSyslog) {
        static std::once_flag opened;
        std::call_once(opened, [] { openlog("Tessaly", LOG_PID, LOG_USER); });
        syslog(LOG_NOTICE, "%s", text.c_str());
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

} // namespace fnd
