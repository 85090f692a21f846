/*
 * Sends a storage's alert to the screen or, while the supervisor reports that a run holds the
 * storage, to the log with the same title and message.
 */
#include "storage/AbstractStorageWrapper.h"

#include "core/Alerts.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"

namespace tessaly {

namespace {

constexpr char kHeldAlertFormat[] = "Not shown during the run: %@: %@";

} // namespace

bool storageAlertsHeld() { return Supervisor::sharedSupervisor().isStorageHeldByRun(); }

void showStorageAlert(const std::string& title, const std::string& message) {
    if (storageAlertsHeld()) {
        FND_LOG(fnd::format(kHeldAlertFormat, title, message));
        return;
    }
    showAlert(title, message);
}

} // namespace tessaly
