/*
 * Describes the running interface in two forms: JSON for the whole application, and indented text
 * for one view tree. Both bring windows up to date with a layout pass before reading them. The
 * JSON gathers each window's own describe(), while the text comes from visit(), which walks the
 * tree through summary() and readingOrder().
 */
#include "gui/Description.h"

#include <nlohmann/json.hpp>

#include "gui/Application.h"
#include "gui/DescribeHelpers.h"
#include "gui/Device.h"
#include "gui/Dialog.h"
#include "gui/TextInput.h"
#include "gui/Window.h"

namespace gui {

namespace {

void visit(const View& view, int depth, std::string& out) {
    // A hidden or almost transparent view takes its whole subtree out of the text.
    if (view.isHidden() || view.alpha() < 0.01) return;
    std::string line = view.summary();
    if (!line.empty()) {
        out.append(static_cast<size_t>(depth) * 2, ' ');
        out += line;
        out += '\n';
    }
    // The view's own line already covers its subviews, so walking them would list them twice.
    if (view.summarizesSubviews()) return;
    // A view with an empty summary adds no indentation: a button in such a container, directly
    // under a window at depth 0, is printed at depth 1, with two spaces.
    for (const auto& sub : view.readingOrder()) visit(*sub, line.empty() ? depth : depth + 1, out);
}

} // namespace

void layoutAllWindows() {
    for (const auto& window : Application::shared().windows()) window->layoutIfNeeded();
}

Json describeApplication() {
    // Has to come before any window is described, so that frames reflect pending layout.
    layoutAllWindows();
    auto& app = Application::shared();
    auto& device = Device::current();
    Rect screen = Screen::bounds();
    Json json;
    json["screen"] = Json{{"width", screen.width},
                          {"height", screen.height},
                          {"scale", Screen::scale()},
                          {"idiom", device.userInterfaceIdiom() == UserInterfaceIdiom::Pad ? "pad" : "phone"},
                          {"orientation", orientationName(device.orientation())}};
    // Indexed by the application state's value, so the order must match that enum.
    static constexpr const char* states[] = {"active", "inactive", "background"};
    json["application"] = Json{{"state", states[static_cast<int>(app.applicationState())]},
                               {"badge", app.applicationIconBadgeNumber()},
                               {"idleTimerDisabled", app.isIdleTimerDisabled()},
                               {"networkActivityIndicatorVisible", app.isNetworkActivityIndicatorVisible()},
                               {"contentSizeCategory", contentSizeCategoryName(app.preferredContentSizeCategory())},
                               {"openedURLs", app.openedURLs()}};
    json["statusBar"] = Json{{"hidden", app.isStatusBarHidden()},
                             {"style", app.statusBarStyle() == StatusBarStyle::LightContent ? "lightContent" : "default"},
                             {"frame", rectJson(app.statusBarFrame())}};
    auto key = app.keyWindow();
    json["keyWindow"] = key ? Json(key->viewId()) : Json(nullptr);
    Json windows = Json::array();
    for (const auto& window : app.windows()) windows.push_back(window->describe());
    json["windows"] = std::move(windows);
    auto front = app.frontDialog();
    size_t queued = app.queuedDialogs().size();
    // A visible front dialog is taken off the queue's count: three queued with the front one
    // showing give two waiting, but three if the front is not visible yet.
    json["dialogs"] = Json{{"front", front && front->isVisible() ? Json(front->viewId()) : Json(nullptr)},
                           {"waiting", queued - (front && front->isVisible() ? 1 : 0)}};
    return json;
}

std::string describeApplicationJson(int indent) { return describeApplication().dump(indent); }

std::string screenText(const View& root) {
    auto* window = dynamic_cast<const Window*>(&root);
    // Layout changes the window, hence the cast. A root that is not a window is read as it was
    // last laid out.
    if (window) const_cast<Window*>(window)->layoutIfNeeded();
    std::string out;
    visit(root, 0, out);
    // Dialog and keyboard lines belong to the key window only; other roots end with their views.
    if (!window || !window->isKeyWindow()) return out;
    // What the key window shows besides its views: dialogs waiting their turn, the keyboard.
    auto& app = Application::shared();
    size_t waiting = app.queuedDialogs().size();
    if (auto front = app.frontDialog(); front && front->isVisible()) --waiting;
    if (waiting) out += "(" + std::to_string(waiting) + " more dialog" + (waiting > 1 ? "s" : "") + " waiting)\n";
    if (auto responder = window->firstResponder()) {
        // A first responder that is not a text input adds no keyboard line.
        if (auto* input = dynamic_cast<TextInput*>(responder.get()))
            out += std::string("(keyboard: ") + keyboardTypeName(input->textInputTraits().keyboardType) + ")\n";
    }
    return out;
}

// Without a key window the result is a fixed line rather than an empty text.
std::string screenText() {
    auto window = Application::shared().keyWindow();
    return window ? screenText(*window) : std::string("(no window)\n");
}

} // namespace gui
