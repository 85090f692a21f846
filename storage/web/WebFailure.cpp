/*
 * Sorts a failed HTTP exchange into a storage failure with a cause, a localized text and a log
 * text. webStorageFailure() first handles exchanges without an answer, then goes by status, from
 * single codes to ranges. mayPassLater() decides separately from the response's own transient
 * flag, after ruling out an unresolved host.
 */
#include "storage/web/WebFailure.h"

#include "core/NetworkErrorText.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"

namespace tessaly {

namespace {

constexpr long kUnauthorized = 401;
constexpr long kNotFound = 404;
constexpr long kGone = 410;
constexpr long kNotImplemented = 501;
constexpr long kTooLarge = 413;
constexpr long kTooManyRequests = 429;
constexpr long kInsufficientStorage = 507;

} // namespace

bool isUnresolvedHost(const net::HttpResponse& answer) {
    // Recognized by the wording of the error text, so it depends on the library's message
    // containing "resolve".
    return !answer.answered() && fnd::textContains(answer.error, "resolve", fnd::CaseInsensitive);
}

bool mayPassLater(const net::HttpResponse& answer) {
    if (isUnresolvedHost(answer)) return false;
    return answer.isTransient();
}

StorageFailure webStorageFailure(const std::string& service, const net::HttpResponse& answer,
                                 const std::string& logText) {
    // Shared ending of every branch: the caller's log text wins, and only an empty one is replaced
    // by the answer's error, with the status added when there was an answer.
    const auto with = [&](StorageFailureCause cause, std::string plain) {
        std::string log = logText;
        if (log.empty()) {
            log = answer.answered() ? fnd::format("%@ (%d)", answer.error, static_cast<int>(answer.status)) : answer.error;
        }
        return StorageFailure::of(cause, std::move(plain), std::move(log));
    };
    if (!answer.answered()) {
        if (isUnresolvedHost(answer)) {
            // The cause is not NotAnswering, because performWebRequest() would then repeat a
            // lookup that fails again.
            return with(StorageFailureCause::Other, fnd::localizedFormat("STORAGE_SERVER_NOT_FOUND", service));
        }
        if (answer.failure == net::HttpFailure::Certificate) {
            return with(StorageFailureCause::Refused, plainNetworkErrorText(answer.error));
        }
        return with(StorageFailureCause::NotAnswering, fnd::localizedFormat("STORAGE_NOT_REACHED", service));
    }
    // Has to precede the test for 500 and above, which would otherwise report 507 as a busy
    // service.
    if (answer.status == kInsufficientStorage || answer.status == kTooLarge) {
        return with(StorageFailureCause::StorageFull, fnd::localizedFormat("STORAGE_FULL", service));
    }
    if (answer.status == kUnauthorized) {
        return with(StorageFailureCause::SignInRefused, fnd::localizedFormat("STORAGE_LOGIN_REFUSED", service));
    }
    if (answer.status == kNotFound || answer.status == kGone) {
        return with(StorageFailureCause::NotFound, fnd::localizedFormat("STORAGE_ITEM_NOT_FOUND", service));
    }
    if (answer.status >= 500 || answer.status == kTooManyRequests) {
        // 501 falls in the range of the busy answers but is taken out as a refusal, since waiting
        // does not add a missing function.
        if (answer.status == kNotImplemented) {
            return with(StorageFailureCause::Refused, fnd::localizedFormat("STORAGE_REFUSED", service));
        }
        return with(StorageFailureCause::NotAnswering, fnd::localizedFormat("STORAGE_BUSY", service));
    }
    // What is left, such as 400 or 403, counts as a refusal.
    return with(StorageFailureCause::Refused, fnd::localizedFormat("STORAGE_REFUSED", service));
}

std::string plainWebFailure(const std::string& service, const net::HttpResponse& answer) {
    return webStorageFailure(service, answer).text;
}

} // namespace tessaly
