#pragma once
// The display's sample screen: a navigation controller over a screen with a label that tells what happened, buttons,
// an alert with a text field, text fields (one secure), a switch, segments, a progress bar and a long table, under
// bars coloured as the program colours them. The
// C++ tests and the browser tests drive it; what it hears is shown in the label and written to `events`.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/Application.h"
#include "gui/Label.h"
#include "gui/Window.h"

namespace display_test {

class SampleApplication : public gui::ApplicationDelegate {
public:
    // `events` hears one line for each thing the program was told (a process prints them).
    explicit SampleApplication(std::function<void(const std::string&)> events = {});
    ~SampleApplication() override;

    bool didFinishLaunchingWithOptions(gui::Application& app, const gui::LaunchOptions& options) override;
    bool openURL(gui::Application& app, const std::string& url, const std::string& source,
                 const fnd::Value& annotation) override;
    void didReceiveLocalNotification(gui::Application& app, const gui::LocalNotification& notification) override;
    // As the program does: going to the background ends it.
    void applicationDidEnterBackground(gui::Application& app) override;

    // False: the bars keep their white title and items on no tint of their own (as a program whose tint is not set).
    bool tintsBars = true;
    std::shared_ptr<gui::Window> window;
    std::shared_ptr<gui::Label> status;
    void report(const std::string& line);

private:
    std::function<void(const std::string&)> events_;
    std::shared_ptr<void> screen_;
    std::vector<std::uint64_t> observers_;
};

} // namespace display_test
