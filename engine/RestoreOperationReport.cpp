#include "engine/RestoreOperationReport.h"

#include "fnd/Localization.h"
#include "fnd/text/Format.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kProblemLineFormat[] = "%@: %@";

std::mutex& lastLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const RestoreOperationReport>& lastReport() {
    static std::shared_ptr<const RestoreOperationReport> report;
    return report;
}

} // namespace

std::string restoreReasonText(RestoreReason reason) {
    switch (reason) {
    case RestoreReason::NotFetched:
        return fnd::localizedString("RESTORE_REASON_NOT_FETCHED");
    case RestoreReason::NotDecrypted:
        return fnd::localizedString("RESTORE_REASON_NOT_DECRYPTED");
    case RestoreReason::Damaged:
        return fnd::localizedString("RESTORE_REASON_DAMAGED");
    case RestoreReason::Refused:
        return fnd::localizedString("RESTORE_REASON_REFUSED");
    case RestoreReason::TooLarge:
        return fnd::localizedString("RESTORE_REASON_TOO_LARGE");
    case RestoreReason::NoSpace:
        return fnd::localizedString("RESTORE_REASON_NO_SPACE");
    case RestoreReason::NotWritten:
        return fnd::localizedString("RESTORE_REASON_NOT_WRITTEN");
    case RestoreReason::NotInstalled:
        return fnd::localizedString("RESTORE_REASON_NOT_INSTALLED");
    case RestoreReason::OutsideFolder:
        return fnd::localizedString("RESTORE_REASON_OUTSIDE_FOLDER");
    case RestoreReason::PackageMismatch:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_MISMATCH");
    case RestoreReason::PackageFailed:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_FAILED");
    case RestoreReason::Canceled:
        return fnd::localizedString("RESTORE_REASON_CANCELED");
    }
    return {};
}

std::string RestoreProblem::line() const {
    return fnd::format(kProblemLineFormat, item, reasonText());
}

std::shared_ptr<const RestoreOperationReport> RestoreOperationReport::last() {
    std::lock_guard held(lastLock());
    return lastReport();
}

void RestoreOperationReport::setLast(std::shared_ptr<const RestoreOperationReport> report) {
    std::lock_guard held(lastLock());
    lastReport() = std::move(report);
}

std::string RestoreOperationReport::problemLines() const {
    std::string lines;
    for (const RestoreProblem& problem : problems) {
        if (!lines.empty()) lines += '\n';
        lines += problem.line();
    }
    return lines;
}

void RestoreProblems::add(const std::string& item, RestoreReason reason) {
    std::lock_guard held(lock_);
    const bool known = std::any_of(items_.begin(), items_.end(),
                                   [&](const RestoreProblem& problem) { return problem.item == item; });
    if (!known) items_.push_back({item, reason});
}

std::vector<RestoreProblem> RestoreProblems::items() const {
    std::lock_guard held(lock_);
    return items_;
}

} // namespace tessaly
