#pragma once
// WebSignInViewController: a service's sign-in page in the program's web view, presented over the screen that
// asked for it. When the page sends the browser on to the service's return address (a redirect or a followed link
// that starts with `returnPrefix`), the screen stops there, hands that address back and goes away; the cancel key
// hands back none. The answer comes once, on the main thread, before the screen beneath appears again.
#include "gui/ViewController.h"
#include "gui/WebView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gui {
class Button;
} // namespace gui

namespace tessaly {

class WebSignInViewController : public gui::ViewController, public gui::WebViewDelegate {
public:
    using ReturnHandler = std::function<void(std::optional<std::string> returnUrl)>;

    WebSignInViewController(std::string signInUrl, std::string returnPrefix, ReturnHandler onReturn);

    // Presents a new sign-in screen over the front-most screen of the key window (main thread).
    static void present(std::string signInUrl, std::string returnPrefix, ReturnHandler onReturn);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    bool shouldStartLoadWithRequest(gui::WebView& view, const std::string& url, gui::WebNavigationType type) override;

    std::shared_ptr<gui::WebView> webView() const { return webView_; }
    std::shared_ptr<gui::Button> cancelButton() const { return cancelButton_; }

private:
    void finish(std::optional<std::string> returnUrl);

    std::string signInUrl_;
    std::string returnPrefix_;
    ReturnHandler onReturn_;
    std::shared_ptr<gui::WebView> webView_;
    std::shared_ptr<gui::Button> cancelButton_;
    bool loadStarted_ = false;
};

// The front-most screen of the key window: its root controller, or what that presents.
std::shared_ptr<gui::ViewController> frontViewController();

} // namespace tessaly
