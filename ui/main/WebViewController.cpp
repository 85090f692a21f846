/*
 * Shows a single web page with a title above it and a close button below, and puts a message in
 * the page's place when loading fails. The view and its controller are joined by a notification:
 * the close button posts it, and the controller, which has listened since it was created,
 * dismisses itself. Loading starts once the controller has appeared, not when the view is built.
 * It ends in the finish callback or the failure callback, and both take the loading overlay down.
 * When the view is about to disappear, the controller cuts these callbacks off and removes the
 * overlay itself.
 */
#include "ui/main/WebViewController.h"

#include "core/NetworkErrorText.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"
#include "ui/main/AppConstants.h"

namespace tessaly {

namespace {

constexpr double kCloseButtonWidth = 75;

} // namespace

// The view is built in a second step because build() calls shared_from_this(), which works only
// once a shared_ptr owns the object; the constructor would be too early.
std::shared_ptr<SimpleWebView> SimpleWebView::create(const gui::Rect& frame) {
    auto view = std::make_shared<SimpleWebView>(frame);
    view->build();
    return view;
}

SimpleWebView::SimpleWebView(const gui::Rect& frame) : gui::View(frame) {}

// webview_ is null when build() never ran on this object.
SimpleWebView::~SimpleWebView() {
    if (webview_) webview_->stopLoading();
}

void SimpleWebView::build() {
    const AppConstants& constants = AppConstants::sharedAppConstants();
    const int32_t halfBar = constants.statusBarHeight() / 2;
    // With a status bar of 20, the page starts at x 10 and y 40 and is 20 narrower than the
    // screen, leaving two bar heights free above it; the title takes the second of them.
    webview_ = std::make_shared<gui::WebView>(gui::Rect(halfBar, 2 * constants.statusBarHeight(),
                                                        constants.screenWidth() - 2 * halfBar,
                                                        constants.screenHeight() - constants.buttonHeight()));
    webview_->setBackgroundColor(constants.defaultBackgroundColor());
    webview_->setScalesPageToFit(true);
    webview_->setDelegate(std::dynamic_pointer_cast<gui::WebViewDelegate>(shared_from_this()));
    addSubview(webview_);

    closeButton_ = gui::Button::create(gui::ButtonType::System);
    closeButton_->setTitle(fnd::localizedString("CLOSE_BUTTON"));
    closeButton_->titleLabel()->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
    closeButton_->setBackgroundColor(gui::Color::clearColor());
    // Centred across the view: in a width of 320 the left edge is at 160 - 37.5 = 122.5.
    closeButton_->setFrame(gui::Rect(bounds().width / 2 - kCloseButtonWidth / 2, webview_->frame().maxY() - halfBar,
                                     kCloseButtonWidth, constants.buttonHeight()));
    closeButton_->addTarget(this, &SimpleWebView::dismiss, gui::ControlEventTouchUpInside);
    addSubview(closeButton_);

    // Takes the page's own frame, narrowed at the sides, and starts hidden; loadRequest() and
    // didFailLoadWithError() swap the two so that one of them is visible at a time.
    failureLabel_ = std::make_shared<gui::Label>(webview_->frame().insetBy(constants.hPadding(), 0));
    failureLabel_->setNumberOfLines(0);
    failureLabel_->setTextAlignment(gui::TextAlignment::Center);
    failureLabel_->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
    failureLabel_->setTextColor(constants.defaultTintColor());
    failureLabel_->setBackgroundColor(constants.defaultBackgroundColor());
    failureLabel_->setHidden(true);
    addSubview(failureLabel_);

    titleLabel_ = std::make_shared<gui::Label>(
        gui::Rect(halfBar, constants.statusBarHeight(), bounds().width - 2 * halfBar, constants.statusBarHeight()));
    titleLabel_->setTextAlignment(gui::TextAlignment::Center);
    titleLabel_->setFont(gui::Font::boldSystemFont(15));
    titleLabel_->setTextColor(constants.defaultTintColor());
    titleLabel_->setAdjustsFontSizeToFitWidth(true);
    addSubview(titleLabel_);
}

// Undoes an earlier failure first, so a second attempt shows the page again and not the old
// message. It uses the subviews without a check, so build() must have run.
void SimpleWebView::loadRequest(const std::string& url) {
    failureLabel_->setHidden(true);
    webview_->setHidden(false);
    gui::Application::shared().setNetworkActivityIndicatorVisible(true);
    Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(fnd::localizedString("LOADING_CONTENT"), true,
                                                                        shared_from_this());
    webview_->loadRequest(url);
}

// The view holds no pointer to its controller and can only announce the tap. The notification
// carries no object, so every WebViewController still observing it will dismiss itself.
void SimpleWebView::dismiss() {
    gui::Application::shared().setNetworkActivityIndicatorVisible(false);
    fnd::NotificationCenter::shared().post(kWebWindowCloseNotification);
}

void SimpleWebView::closeContentLoadingAlert() {
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
}

void SimpleWebView::webViewDidFinishLoad(gui::WebView&) {
    closeContentLoadingAlert();
}

void SimpleWebView::didFailLoadWithError(gui::WebView&, const std::string& error) {
    closeContentLoadingAlert();
    gui::Application::shared().setNetworkActivityIndicatorVisible(false);
    // The library's words go to the log; the screen says what failed and what to do.
    FND_LOG(fnd::format("The page could not be loaded: %@", error));
    failureLabel_->setText(fnd::localizedFormat("PAGE_NOT_LOADED_MESSAGE", plainNetworkErrorText(error)));
    webview_->setHidden(true);
    failureLabel_->setHidden(false);
}

// The notification centre keeps the callback, so the callback holds the controller weakly. A
// strong pointer would keep the controller alive for as long as the observer is registered, and
// the destructor that removes the observer would not run.
std::shared_ptr<WebViewController> WebViewController::initWithURLString(const std::string& url) {
    auto controller = std::make_shared<WebViewController>();
    controller->contentURL_ = url;
    std::weak_ptr<WebViewController> weak = controller;
    controller->closeObserver_ = fnd::NotificationCenter::shared().addObserverOnMainQueue(
        kWebWindowCloseNotification, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->dismiss();
        });
    return controller;
}

// A token of 0 means that nothing is registered, either because initWithURLString() was not used
// or because viewWillDisappear() has already removed the observer.
WebViewController::~WebViewController() {
    if (closeObserver_) fnd::NotificationCenter::shared().removeObserver(closeObserver_);
}

void WebViewController::loadView() {
    const AppConstants& constants = AppConstants::sharedAppConstants();
    webView_ = SimpleWebView::create(gui::Rect(0, 0, constants.screenWidth(), constants.screenHeight()));
    webView_->setBackgroundColor(constants.defaultBackgroundColor());
    webView_->setAutoresizingMask(gui::FlexibleRightMargin | gui::FlexibleBottomMargin);
    // Picks up a title that was set before the view existed; setTitle() passes on the later ones.
    webView_->titleLabel()->setText(title());
    setView(webView_);
}

void WebViewController::setTitle(std::string title) {
    gui::ViewController::setTitle(std::move(title));
    // The argument has been moved from by now, so the text is read back from the base class. The
    // explicit this-> is needed because the parameter hides the method of the same name.
    if (webView_) webView_->titleLabel()->setText(this->title());
}

void WebViewController::viewDidAppear(bool) {
    // A memory warning drops the address, and after that nothing is loaded here.
    if (contentURL_ && webView_) webView_->loadRequest(*contentURL_);
}

void WebViewController::viewWillDisappear(bool) {
    if (webView_) {
        // The delegate goes first, so that stopping the load cannot call back into a view that is
        // leaving. With no callback to come, the overlay has to be closed by hand.
        webView_->webview()->setDelegate({});
        webView_->webview()->stopLoading();
        webView_->closeContentLoadingAlert();
    }
    if (closeObserver_) {
        fnd::NotificationCenter::shared().removeObserver(closeObserver_);
        // Zero keeps the destructor from removing the same observer again.
        closeObserver_ = 0;
    }
}

void WebViewController::dismiss() {
    dismissViewController(true);
}

} // namespace tessaly
