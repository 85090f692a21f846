/*
 * Follows the presented controllers from the key window's root to the last one, which presents
 * nothing itself; a window without a root controller gives null.
 */
#include "storage/CloudScreens.h"

#include "gui/Application.h"
#include "gui/ViewController.h"
#include "gui/Window.h"

namespace tessaly {

std::shared_ptr<gui::ViewController> frontViewController() {
    auto window = gui::Application::shared().keyWindow();
    if (!window) return nullptr;
    auto controller = window->rootViewController();
    while (controller && controller->presentedViewController()) controller = controller->presentedViewController();
    return controller;
}

} // namespace tessaly
