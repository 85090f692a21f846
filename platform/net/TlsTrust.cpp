#include "net/TlsTrust.h"

#include "fnd/settings/Settings.h"

#include <mutex>

namespace net {

namespace {

std::mutex& overrideLock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::string>& overridePath() {
    static std::optional<std::string> path;
    return path;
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
