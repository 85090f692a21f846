/*
 * Builds the tab bar for choosing what to back up or restore. It sets the global mode, then checks
 * for each possible tab the scan switches, the kind of storage and, when restoring, whether there
 * is anything stored to choose from. Tabs that pass are wrapped in their own navigation controller
 * and added in the order of the checks, which is their order on screen.
 */
#include "ui/selection/DataConfiguration.h"

#include "ui/selection/AppStoreSelectableOptionsViewController.h"
#include "ui/selection/CydiaSelectableOptionsViewController.h"
#include "ui/selection/FilesSelectableOptionsViewController.h"
#include "ui/selection/OtherSelectableOptionsViewController.h"
#include "ui/selection/SelectionLayout.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "gui/NavigationController.h"
#include "gui/TabBar.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"

namespace tessaly {

namespace {

std::shared_ptr<gui::NavigationController> wrapped(std::shared_ptr<gui::ViewController> tab) {
    auto navigation = gui::NavigationController::create(std::move(tab));
    // The main navigation bar above the tab bar shows the tab's title and options; a second bar would only repeat it.
    navigation->setNavigationBarHidden(true);
    return navigation;
}

} // namespace

std::shared_ptr<gui::TabBarController> makeDataConfigurationController(bool backupMode,
                                                                       std::shared_ptr<PhotoVideoReceiver> photoManager) {
    // Must come before any tab is made, because the package tab already reads the mode in its
    // constructor to choose its sections.
    fBackupMode = backupMode;
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    const auto session = manager->currentBackupSession();
    std::vector<std::shared_ptr<gui::ViewController>> tabs;

    const bool anyAppleScan =
        fAutoScanStockAppsEnabled || fAutoScanAppStoreAppsEnabled || fAutoScanPhotosEnabled || fAutoScanVideosEnabled;
    // When backing up, the switches and the storage decide alone. A restore also needs a session
    // with applications or a stock app count above zero, so no applications but two stock apps
    // still give the tab. The session is tested first, as it may be null.
    if (Supervisor::sharedSupervisor().isCloudStorage() && anyAppleScan &&
        (backupMode || (session && (!session->applications().empty() || session->countAppleStockApps() > 0)))) {
        // The manager answers for the device and the session for a stored backup. Both arms are
        // converted explicitly because the conditional operator needs one common type.
        std::shared_ptr<StockAppDataReceiver> receiver = backupMode ? std::shared_ptr<StockAppDataReceiver>(manager)
                                                                    : std::shared_ptr<StockAppDataReceiver>(session);
        std::shared_ptr<PhotoVideoReceiver> photos = backupMode ? photoManager : std::shared_ptr<PhotoVideoReceiver>(session);
        tabs.push_back(wrapped(std::make_shared<AppStoreSelectableOptionsViewController>(receiver, photos)));
    }
    // In restore mode this tab depends on the manager's old package sections, not on the session.
    if (fAutoScanPkgEnabled && (backupMode || !manager->oldPackageSections().empty())) {
        tabs.push_back(wrapped(std::make_shared<CydiaSelectableOptionsViewController>()));
    }
    // Shares its switch with the package tab but needs a session when restoring, where either kind
    // of file is enough.
    if (fAutoScanPkgEnabled && (backupMode || (session && (!session->preferencesFileObjects().empty() ||
                                                           !session->springboardDataObjects().empty())))) {
        tabs.push_back(wrapped(std::make_shared<FilesSelectableOptionsViewController>()));
    }
    if (fAutoScanOtherOptionsEnabled && Supervisor::sharedSupervisor().isCloudStorage() &&
        (backupMode || (session && !session->archivableFolders().empty()))) {
        tabs.push_back(wrapped(std::make_shared<OtherSelectableOptionsViewController>()));
    }
    if (tabs.empty()) return nullptr;

    auto controller = std::make_shared<gui::TabBarController>();
    // Called for its effect, as the result is dropped: the view is requested before the tab bar is
    // coloured and given its tabs.
    controller->view();
    controller->tabBar()->setBarTintColor(selection::defaultTintColor());
    controller->tabBar()->setSelectedImageTintColor(gui::Color::whiteColor());
    controller->setViewControllers(std::move(tabs), true);
    return controller;
}

} // namespace tessaly
