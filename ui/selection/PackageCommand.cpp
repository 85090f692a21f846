/*
 * Builds an apt-get command line for one package and runs it in the background. An id that fails
 * the name check stops before the overlay is shown, so an early false leaves nothing to undo.
 * Otherwise the overlay goes up, the command runs on the global queue, and a main-queue block
 * takes the overlay down, asks for the reload and calls back, in that order.
 */
#include "ui/selection/PackageCommand.h"

#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "engine/PackagesRestoreOperation.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Queue.h"
#include "model/CydiaFileManager.h"

namespace tessaly::package_command {

namespace {

// Input comes from /dev/null, so a script that asks a question reads end of file instead of
// waiting forever.
constexpr char kInstallFormat[] = "apt-get -y -m install -- %@ < /dev/null";
constexpr char kForcedInstallFormat[] = "apt-get -y -m --force-yes install -- %@ < /dev/null";
constexpr char kRemoveFormat[] = "apt-get -y -m remove -- %@ < /dev/null";
constexpr char kRefusedFormat[] = "<%@> is no valid package name; nothing was run.";
constexpr char kRemovingKey[] = "REMOVING_PACKAGE";
constexpr char kInstallingKey[] = "INSTALLING_PACKAGE";

} // namespace

std::optional<std::string> commandFor(Action action, const std::string& packageId, bool allowUnauthenticated) {
    if (!dev::isValidPackageName(packageId)) return std::nullopt;
    const std::string quoted = dev::shellQuote(packageId);
    // A removal takes no notice of the signature preference; only the two install forms differ by
    // it.
    if (action == Action::Remove) return fnd::format(kRemoveFormat, quoted);
    return fnd::format(allowUnauthenticated ? kForcedInstallFormat : kInstallFormat, quoted);
}

bool start(Action action, const std::string& packageId, const std::shared_ptr<gui::View>& overView,
           std::function<void(bool succeeded)> done) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const auto command = commandFor(
        action, packageId,
        supervisor.lowLevelGetBooleanPreferencesDataForKey(PackagesRestoreOperation::kAllowUnauthenticatedPackagesKey));
    if (!command) {
        FND_LOG(fnd::format(kRefusedFormat, packageId));
        return false;
    }
    // The overlay's second line says "Please wait..." already: its first says what runs, and on what.
    supervisor.showActivityIndicatorViewWithMessage(
        fnd::localizedFormat(action == Action::Remove ? kRemovingKey : kInstallingKey, packageId), false, overView);
    // The command is copied into the block, because the local it comes from is gone once this
    // function returns.
    fnd::globalQueue().async([command = *command, done = std::move(done)] {
        // Exit status 0 alone counts as success.
        const bool succeeded = Supervisor::sharedSupervisor().systemExecuteForStatus(command) == 0;
        fnd::MainQueue::async([done, succeeded] {
            Supervisor::sharedSupervisor().dismissActivityIndicatorView();
            // The reload rebuilds every list; the ticks the user has not saved come back on the new lists.
            CydiaFileManager::sharedCydiaFileManager()->keepSelectionAcrossNextReload();
            // The selection has to be marked for keeping before this is posted, since an observer
            // may reload at once.
            fnd::NotificationCenter::shared().post(kReloadDataNeededNotification);
            if (done) done(succeeded);
        });
    });
    // True means the command was queued; whether it succeeded is known only through `done`.
    return true;
}

} // namespace tessaly::package_command
