#include "app/WebSignInViewController.h"

#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "gui/Application.h"
#include "gui/Button.h"
#include "gui/Device.h"
#include "gui/Window.h"

namespace tessaly {

namespace {

constexpr char kCancelKey[] = "CANCEL_BUTTON";
constexpr char kNoScreen[] = "No screen to show the sign-in page over!";
constexpr double kBarHeight = 44;

} // namespace

std::shared_ptr<gui::ViewController> frontViewController() {
    auto window = gui::Application::shared().keyWindow();
    if (!window) return nullptr;
    auto front = window->rootViewController();
    while (front && front->presentedViewController() && front->presentedViewController() != front) {
        front = front->presentedViewController();
    }
    return front;
}

WebSignInViewController::WebSignInViewController(std::string signInUrl, std::string returnPrefix,
                                                 ReturnHandler onReturn)
    : signInUrl_(std::move(signInUrl)), returnPrefix_(std::move(returnPrefix)), onReturn_(std::move(onReturn)) {}

void WebSignInViewController::present(std::string signInUrl, std::string returnPrefix, ReturnHandler onReturn) {
    auto from = frontViewController();
    if (!from) {
        FND_LOG(kNoScreen);
        if (onReturn) onReturn(std::nullopt);
        return;
    }
    from->presentViewController(
        std::make_shared<WebSignInViewController>(std::move(signInUrl), std::move(returnPrefix), std::move(onReturn)),
        true);
}

void WebSignInViewController::loadView() {
    const gui::Rect bounds = gui::Screen::bounds();
    const double top = gui::Application::shared().statusBarHeight();
    auto root = std::make_shared<gui::View>(bounds);
    cancelButton_ = gui::Button::create(gui::ButtonType::System, {bounds.width - 110, top, 100, kBarHeight});
    webView_ = std::make_shared<gui::WebView>(
        gui::Rect{0, top + kBarHeight, bounds.width, bounds.height - top - kBarHeight});
    webView_->setScalesPageToFit(true);
    root->addSubview(cancelButton_);
    root->addSubview(webView_);
    setView(root);
}

void WebSignInViewController::viewDidLoad() {
    cancelButton_->setTitle(fnd::localizedString(kCancelKey));
    // The bar above the page is the screen's own black: the window's dark tint would all but vanish on it.
    cancelButton_->setTintColor(gui::Color::whiteColor());
    std::weak_ptr<WebSignInViewController> weak =
        std::static_pointer_cast<WebSignInViewController>(shared_from_this());
    cancelButton_->addTarget(gui::ControlEventTouchUpInside, [weak](gui::Control&) {
        if (auto self = weak.lock()) self->finish(std::nullopt);
    });
    webView_->setDelegate(std::static_pointer_cast<gui::WebViewDelegate>(
        std::static_pointer_cast<WebSignInViewController>(shared_from_this())));
}

void WebSignInViewController::viewDidAppear(bool) {
    // Once on screen: a page that returns at once must not dismiss the screen while it is still being presented.
    if (!loadStarted_) {
        loadStarted_ = true;
        webView_->loadRequest(signInUrl_);
    }
}

bool WebSignInViewController::shouldStartLoadWithRequest(gui::WebView&, const std::string& url,
                                                         gui::WebNavigationType) {
    if (url.rfind(returnPrefix_, 0) != 0) return true;
    // The return address is the program's own: it is answered here, never loaded.
    finish(url);
    return false;
}

void WebSignInViewController::finish(std::optional<std::string> returnUrl) {
    if (!onReturn_) return;
    ReturnHandler handler = std::move(onReturn_);
    onReturn_ = nullptr;
    auto keep = shared_from_this();
    webView_->stopLoading();
    // The return is taken in before the screen beneath appears again: that screen asks, as it appears, how the
    // sign-in ended.
    handler(std::move(returnUrl));
    dismissViewController(true);
}

} // namespace tessaly
