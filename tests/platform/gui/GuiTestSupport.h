#pragma once
// What the interface tests share: a fresh application on the virtual clock with a visible key window, a driver,
// and a controller that writes down its lifecycle.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/Driver.h"
#include "gui/View.h"
#include "gui/ViewController.h"
#include "gui/Window.h"

namespace guitest {

using Log = std::shared_ptr<std::vector<std::string>>;

inline Log makeLog() { return std::make_shared<std::vector<std::string>>(); }

// Takes the entries written so far.
inline std::vector<std::string> take(const Log& log) {
    auto entries = *log;
    log->clear();
    return entries;
}

class RecordingController : public gui::ViewController {
public:
    RecordingController(std::string name, Log log) : name_(std::move(name)), log_(std::move(log)) { setTitle(name_); }
    ~RecordingController() override { log_->push_back(name_ + ".dealloc"); }
    void loadView() override {
        log_->push_back(name_ + ".loadView");
        gui::ViewController::loadView();
    }
    void viewDidLoad() override { log_->push_back(name_ + ".viewDidLoad"); }
    void viewWillAppear(bool) override { log_->push_back(name_ + ".viewWillAppear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + ".viewDidAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + ".viewWillDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + ".viewDidDisappear"); }

protected:
    std::string name_;
    Log log_;
};

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui::resetForTesting();
        window = gui::Window::create();
    }
    void TearDown() override { gui::resetForTesting(); }
    void show(const std::shared_ptr<gui::ViewController>& root) {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        driver.runUntilIdle();
    }
    // A plain screen holding the given views, shown in the window.
    std::shared_ptr<gui::ViewController> showViews(const std::vector<std::shared_ptr<gui::View>>& views) {
        auto screen = std::make_shared<gui::ViewController>();
        for (const auto& v : views) screen->view()->addSubview(v);
        show(screen);
        return screen;
    }

    std::shared_ptr<gui::Window> window;
    gui::Driver driver;
};

} // namespace guitest
