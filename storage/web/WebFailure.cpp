#include "storage/web/WebFailure.h"

#include "core/NetworkErrorText.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"

namespace tessaly {

namespace {

constexpr long kUnauthorized = 401;
constexpr long kForbidden = 403;
constexpr long kTooLarge = 413;
constexpr long kTooManyRequests = 429;
constexpr long kInsufficientStorage = 507;

} // namespace

bool isUnresolvedHost(const net::HttpResponse& answer) {
    return !answer.answered() && fnd::textContains(answer.error, "resolve", fnd::CaseInsensitive);
}

bool mayPassLater(const net::HttpResponse& answer) {
    if (isUnresolvedHost(answer)) return false;
    return answer.isTransient();
}

std::string plainWebFailure(const std::string& service, const net::HttpResponse& answer) {
    if (!answer.answered()) {
        if (isUnresolvedHost(answer)) return fnd::localizedFormat("STORAGE_SERVER_NOT_FOUND", service);
        if (answer.failure == net::HttpFailure::Certificate) return plainNetworkErrorText(answer.error);
        return fnd::localizedFormat("STORAGE_NOT_REACHED", service);
    }
    if (answer.status == kInsufficientStorage || answer.status == kTooLarge) {
        return fnd::localizedFormat("STORAGE_FULL", service);
    }
    if (answer.status == kUnauthorized || answer.status == kForbidden) {
        return fnd::localizedFormat("STORAGE_LOGIN_REFUSED", service);
    }
    if (answer.status >= 500 || answer.status == kTooManyRequests) return fnd::localizedFormat("STORAGE_BUSY", service);
    return fnd::localizedFormat("STORAGE_REFUSED", service);
}

} // namespace tessaly
