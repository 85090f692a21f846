#pragma once
// Shared by the in-app screens' tests (inside a device): a fresh interface on the virtual clock with a window, the
// stored settings cleared, and a way to reach a row's control wherever the table has scrolled.
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Driver.h"
#include "gui/TableView.h"
#include "gui/Window.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessaly::inapp_testing {

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui::resetForTesting();
        fnd::Settings::shared().removePersistentDomain();
        window_ = gui::Window::create();
    }
    void TearDown() override {
        gui::resetForTesting();
        fnd::Settings::shared().removePersistentDomain();
    }
    void show(const std::shared_ptr<gui::ViewController>& screen) {
        window_->setRootViewController(screen);
        window_->makeKeyAndVisible();
        driver_.runUntilIdle();
    }
    // The row's cell, scrolled into sight.
    std::shared_ptr<gui::TableViewCell> cellAt(gui::TableView& table, gui::IndexPath path) {
        table.scrollToRowAtIndexPath(path, gui::ScrollPosition::Middle, false);
        table.layoutIfNeeded();
        auto cell = table.cellForRowAtIndexPath(path);
        EXPECT_TRUE(cell) << "no cell at " << path.text();
        return cell;
    }

    std::shared_ptr<gui::Window> window_;
    gui::Driver driver_;
};

} // namespace tessaly::inapp_testing
