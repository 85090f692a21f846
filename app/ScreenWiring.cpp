/*
 * Fills the hooks through which screens reach other screens and services. The main screen's routes
 * are stored as lambdas in one shared object, while the selection and settings screens each
 * receive a function through a static setter. Controllers and the sharing sheet's contents are
 * therefore built when a hook is called, not while the wiring runs.
 */
#include "app/ScreenWiring.h"

#include "core/Mirrors.h"
#include "engine/PhotoVideoManager.h"
#include "ui/main/InAppSettingsViewController.h"
#include "ui/main/MainScreenRoutes.h"
#include "ui/main/MainScreenSharing.h"
#include "ui/main/ScheduleCalendarViewController.h"
#include "ui/main/SettingsViewController.h"
#include "ui/main/ShareManager.h"
#include "ui/selection/DataConfiguration.h"
#include "ui/selection/DeviceBackupsViewController.h"
#include "ui/selection/BackupSessionsViewController.h"
#include "ui/selection/RestoreLogViewController.h"
#include "ui/selection/SelectableOptionsViewController.h"

namespace tessaly {

namespace {

void routeMainScreen() {
    MainScreenRoutes& routes = MainScreenRoutes::shared();
    routes.settings = [] { return std::make_shared<SettingsViewController>(); };
    routes.inAppSettings = [] { return std::make_shared<InAppSettingsViewController>(); };
    routes.backupHistory = [] { return std::make_shared<BackupSessionsViewController>(); };
    routes.restoreLog = [](std::shared_ptr<const RestoreOperationReport> report) {
        return std::make_shared<RestoreLogViewController>(std::move(report));
    };
    routes.otherDeviceBackups = [] { return std::make_shared<AvailableDeviceBackupController>(); };
    // The lambda captures nothing, so fBackupMode is read when the route is called and a mode
    // changed after the wiring still takes effect.
    routes.dataConfiguration = []() -> std::shared_ptr<gui::ViewController> {
        return makeDataConfigurationController(fBackupMode, PhotoVideoManager::sharedPhotoVideoManager());
    };
    routes.resetPhotoLibrary = [] { PhotoVideoManager::sharedPhotoVideoManager()->reset(); };
    // True only when both conditions hold: some album is still unaccounted for and there are
    // default photos or videos. With everything accounted for, the second question isn't asked.
    routes.hasUnmeasuredDefaultAlbums = [] {
        const auto photos = PhotoVideoManager::sharedPhotoVideoManager();
        return !photos->isAllAcccounted() && photos->hasDefaultPhotoVideo();
    };
}

// The selection tabs' sheet: the share manager's activities without the vCard mail, in the tabs' order.
SharingActivities selectionSharingActivities() {
    using Kind = SharingActivities::Kind;
    const auto share = ShareManager::sharedShareManager();
    SharingActivities sharing;
    // The list order is the display order, and each activity is paired with its kind. Only the
    // Facebook and Twitter posts have kinds of their own; the Twitter follow activity is Plain
    // like the rest.
    sharing.activities = {
        {share->facebookActivity(), Kind::Facebook}, {share->twitterActivity(), Kind::Twitter},
        {share->twitterFollowActivity(), Kind::Plain}, {share->messageActivity(), Kind::Plain},
        {share->mailActivity(), Kind::Plain},          {share->usageMapActivity(), Kind::Plain},
        {share->printActivity(), Kind::Plain},         {share->clipboardCopyActivity(), Kind::Plain},
    };
    sharing.helpLink = helpLink();
    return sharing;
}

} // namespace

void wireScreens() {
    routeMainScreen();
    // The function itself is handed over, not its result, so the share manager is first asked for
    // here when the provider runs.
    SelectableOptionsViewController::setSharingProvider(selectionSharingActivities);
    SettingsViewController::setScheduleCalendarFactory(makeScheduleCalendarController);
}

} // namespace tessaly
