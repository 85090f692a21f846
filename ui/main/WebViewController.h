#pragma once
// WebViewController: a modal page viewer (the help page, a storage service's sign-up page) with a close button.
// Its view, SimpleWebView, holds the web view, shows the loading overlay while the page loads and posts
// "WEB_WINDOW_CLOSE" from its close button, which dismisses the controller.
#include "fnd/threads/NotificationCenter.h"
#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/ViewController.h"
#include "gui/WebView.h"

#include <memory>
#include <optional>
#include <string>

namespace tessaly {

// No object: the page viewer's close button was tapped.
inline constexpr char kWebWindowCloseNotification[] = "WEB_WINDOW_CLOSE";

class SimpleWebView : public gui::View, public gui::WebViewDelegate {
public:
    static std::shared_ptr<SimpleWebView> create(const gui::Rect& frame);
    explicit SimpleWebView(const gui::Rect& frame);
    ~SimpleWebView() override;

    std::shared_ptr<gui::WebView> webview() const { return webview_; }
    std::shared_ptr<gui::Button> closeButton() const { return closeButton_; }
    // Shown in place of the page when it could not be loaded: what failed and what to do, in plain words.
    std::shared_ptr<gui::Label> failureLabel() const { return failureLabel_; }
    // Over the page: what the page is ("Help", the service's sign-up).
    std::shared_ptr<gui::Label> titleLabel() const { return titleLabel_; }

    void loadRequest(const std::string& url);
    void dismiss();
    void closeContentLoadingAlert();

    void webViewDidFinishLoad(gui::WebView& view) override;
    void didFailLoadWithError(gui::WebView& view, const std::string& error) override;

private:
    void build();
    std::shared_ptr<gui::WebView> webview_;
    std::shared_ptr<gui::Button> closeButton_;
    std::shared_ptr<gui::Label> failureLabel_;
    std::shared_ptr<gui::Label> titleLabel_;
};

class WebViewController : public gui::ViewController {
public:
    static std::shared_ptr<WebViewController> initWithURLString(const std::string& url);
    WebViewController() = default;
    ~WebViewController() override;

    const std::optional<std::string>& contentURL() const { return contentURL_; }

    void loadView() override;
    void setTitle(std::string title) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override { contentURL_.reset(); }
    bool shouldAutorotate() const override { return false; }
    void dismiss();

    std::shared_ptr<SimpleWebView> webView() const { return webView_; }

private:
    std::optional<std::string> contentURL_;
    std::shared_ptr<SimpleWebView> webView_;
    fnd::NotificationCenter::Token closeObserver_ = 0;
};

} // namespace tessaly
