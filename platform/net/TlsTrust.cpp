#include "net/TlsTrust.h"

#include "fnd/settings/Settings.h"

#include <mutex>

namespace net {

namespace {

// Never destroyed, as the path below: a request still running when the process ends may read them then.
std::mutex& overrideLock() {
    static auto* const lock = new std::mutex;
    return *lock;
}

std::optional<std::string>& overridePath() {
    static auto* const path = new std::optional<std::string>;
    return *path;
}

} // namespace

std::optional<std::string> TlsTrust::certificateAuthorityFile() {
    {
        std::lock_guard guard(overrideLock());
        if (overridePath()) return overridePath();
    }
    auto configured = fnd::Settings::shared().stringForKey(kTrustedCertificateAuthorityFileKey);
    if (configured && configured->empty()) return std::nullopt;
    return configured;
}

void TlsTrust::setCertificateAuthorityFile(std::optional<std::string> path) {
    std::lock_guard guard(overrideLock());
    overridePath() = std::move(path);
}

} // namespace net
