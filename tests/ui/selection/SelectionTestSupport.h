#pragma once
// Shared by the selection screens' tests, which run inside a fresh device: the local folder as the storage, the
// shared data manager loaded from the device's inventory (the package-cache clean-up held back), a window with a
// main navigation controller, and the data-configuration screen of a mode pushed on it.
#include "ui/selection/CydiaSelectableOptionsViewController.h"
#include "ui/selection/DataConfiguration.h"

#include "app/ArchiveClasses.h"
#include "app/StorageBackends.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "fnd/Localization.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/text/Locale.h"
#include "fnd/threads/MainQueue.h"
#include "gui/ActionSheet.h"
#include "gui/Driver.h"
#include "gui/NavigationController.h"
#include "gui/Window.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "storage/local/LocalStorageHelper.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace tessaly::selection_testing {

inline std::string L(const char* key) { return fnd::localizedString(key); }

class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("TESSALY_DEVICE")) << "the selection tests run inside a simulated device";
        gui::resetForTesting();
        fnd::Settings::shared().removePersistentDomain();
        fnd::setCurrentLocaleIdentifier("en_US");
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        // The clean-up every data manager queues at start would rewrite the device's packages.
        shell_->onCommandContaining("autoremove", [](const std::string&) { return 0; });
        shell_->setFallback(std::make_shared<dev::SystemShellRunner>());
        previous_ = dev::setCurrentShellRunner(shell_);
        static bool registered = [] {
            registerProgramArchiveClasses();
            return true;
        }();
        (void)registered;
        Supervisor& supervisor = Supervisor::sharedSupervisor();
        registerStorageBackendClasses(supervisor);
        LocalStorageHelper::createLocalStorageHelper();
        supervisor.setStorageToLocal();
        manager_ = CydiaFileManager::sharedCydiaFileManager();
        supervisor.setHistoryReceiver(manager_);
        supervisor.setBackupSelectionSource(manager_);
        fAutoScanPkgEnabled = true;
        fAutoScanAppStoreAppsEnabled = true;
        fAutoScanStockAppsEnabled = true;
        fAutoScanPhotosEnabled = false;
        fAutoScanVideosEnabled = false;
        fBackupMode = true;
        // The program loads on a background queue, and storage calls refuse the main thread.
        std::thread loading([this] { manager_->loadPackages(); });
        loading.join();
        fnd::MainQueue::runUntilIdle();
        window_ = gui::Window::create();
        navigation_ = gui::NavigationController::create(std::make_shared<gui::ViewController>());
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        driver_.runUntilIdle();
    }

    void TearDown() override {
        navigation_.reset();
        window_.reset();
        fnd::MainQueue::runUntilIdle();
        manager_->setCurrentBackupSession(nullptr);
        fnd::setCurrentLocaleIdentifier({});
        fnd::Settings::shared().removePersistentDomain();
        fBackupMode = true;
        dev::setCurrentShellRunner(previous_);
        gui::resetForTesting();
    }

    // Pushes the data-configuration screen of the mode and shows tab `index`.
    std::shared_ptr<gui::TabBarController> openTabs(bool backupMode, int index = 0) {
        auto tabs = makeDataConfigurationController(backupMode, nullptr);
        EXPECT_TRUE(tabs);
        if (!tabs) return nullptr;
        navigation_->pushViewController(tabs, false);
        driver_.settle();
        if (index != tabs->selectedIndex()) {
            driver_.selectTab(index);
            driver_.settle();
        }
        return tabs;
    }

    template <class Tab> std::shared_ptr<Tab> shownTab(const std::shared_ptr<gui::TabBarController>& tabs) {
        auto navigation = std::dynamic_pointer_cast<gui::NavigationController>(tabs->selectedViewController());
        return navigation ? std::dynamic_pointer_cast<Tab>(navigation->viewControllers().front()) : nullptr;
    }

    // Presses the options button, then the sheet's entry of `key`.
    void chooseOption(const std::shared_ptr<SelectableOptionsViewController>& tab, const char* key) {
        tapBarButton(tab->optionsButton()->viewId());
        driver_.pressSheetButton(L(key));
        driver_.runUntilIdle();
    }

    // A bar takes a changed item at its next layout pass, as the display's describe runs one.
    void tapBarButton(gui::View::Id id) {
        window_->describeWindow();
        driver_.tap(id);
    }

    static std::string statusText(const SelectableOptionsViewController& tab) {
        return tab.selectedCountStatus()->text();
    }

    // A session of packages (name, id) made current, as the history screen does.
    void makeCurrentSession(const std::vector<std::pair<std::string, std::string>>& packages) {
        std::string raw;
        for (const auto& [name, id] : packages) raw += name + "\t" + id + "\t1.0\tTest <t@example.invalid>\tTweaks\t\n";
        auto session = std::make_shared<BackupSession>(fnd::Date(810000000.0));
        session->setRawData(raw);
        session->setNbPackages(static_cast<int32_t>(packages.size()));
        manager_->backupSessions().append(session);
        manager_->changeCurrentBackupSessionTo(session);
        fnd::MainQueue::runUntilIdle();
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<dev::ShellRunner> previous_;
    std::shared_ptr<CydiaFileManager> manager_;
    std::shared_ptr<gui::Window> window_;
    std::shared_ptr<gui::NavigationController> navigation_;
    gui::Driver driver_;
};

} // namespace tessaly::selection_testing
