#pragma once
// Shared by the album, files and folders screen tests: the selection tests' device set-up, plus the tab of a kind
// of the data-configuration screen, a session made from the device's selection and read back from its archive
// (as a history file would be), and the saved default lists.
#include "../selection/SelectionTestSupport.h"

#include "gui/TableView.h"
#include "gui/TableViewCell.h"
#include "model/SessionEncodeContext.h"
#include "ui/selection/SelectableOptionsTableViewCell.h"
#include "ui/selection/SelectionSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly::selection_testing {

class AlbumsTest : public SelectionTest {
protected:
    // Shows the tab of a kind on a data-configuration screen made with `photos` as the photo receiver.
    template <class Tab>
    std::shared_ptr<Tab> openTabOf(bool backupMode, std::shared_ptr<PhotoVideoReceiver> photos = nullptr) {
        tabs_ = makeDataConfigurationController(backupMode, std::move(photos));
        EXPECT_TRUE(tabs_);
        if (!tabs_) return nullptr;
        navigation_->pushViewController(tabs_, false);
        driver_.settle();
        const auto& controllers = tabs_->viewControllers();
        for (size_t index = 0; index < controllers.size(); ++index) {
            auto wrapper = std::dynamic_pointer_cast<gui::NavigationController>(controllers[index]);
            if (!wrapper || !std::dynamic_pointer_cast<Tab>(wrapper->viewControllers().front())) continue;
            if (static_cast<int>(index) != tabs_->selectedIndex()) {
                driver_.selectTab(static_cast<int>(index));
                driver_.settle();
            }
            return std::dynamic_pointer_cast<Tab>(wrapper->viewControllers().front());
        }
        return nullptr;
    }

    bool hasTabOf(const std::shared_ptr<gui::TabBarController>& tabs, auto probe) const {
        for (const auto& controller : tabs->viewControllers()) {
            auto wrapper = std::dynamic_pointer_cast<gui::NavigationController>(controller);
            if (wrapper && probe(wrapper->viewControllers().front())) return true;
        }
        return false;
    }

    // A session made from the device's current selection, archived and read back, made current.
    std::shared_ptr<BackupSession> decodedSessionOfTheDevice() {
        const auto made = manager_->createBackupSession(true);
        EXPECT_TRUE(made);
        if (!made) return nullptr;
        std::string bytes;
        {
            const ScopedSessionEncodeContext scope(CydiaFileManager::sessionEncodeContext());
            bytes = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject(made));
        }
        auto session = fnd::KeyedUnarchiver::unarchiveObjectWithData(bytes, archivableClassNames()).as<BackupSession>();
        EXPECT_TRUE(session);
        if (!session) return nullptr;
        session->completeDecoding(CydiaFileManager::sessionDecodeContext());
        manager_->backupSessions().append(session);
        manager_->changeCurrentBackupSessionTo(session);
        fnd::MainQueue::runUntilIdle();
        return session;
    }

    static std::optional<std::vector<std::string>> storedList(const std::string& key) {
        return CydiaFileManager::savedDefaultList(key);
    }

    static std::shared_ptr<SelectableOptionsTableViewCell> cellAt(gui::TableView& table, int row) {
        return std::dynamic_pointer_cast<SelectableOptionsTableViewCell>(table.cellForRowAtIndexPath({0, row}));
    }
    static std::string textOf(gui::TableView& table, int row) {
        auto cell = cellAt(table, row);
        return cell ? cell->textLabel()->text() : std::string("<no cell>");
    }
    static std::string detailOf(gui::TableView& table, int row) {
        auto cell = cellAt(table, row);
        return cell && cell->detailTextLabel() ? cell->detailTextLabel()->text() : std::string("<no cell>");
    }

    std::shared_ptr<gui::TabBarController> tabs_;
};

} // namespace tessaly::selection_testing
