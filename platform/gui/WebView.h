#pragma once
// gui::WebView: shows a page loaded from a URL or given as HTML. Loading is asynchronous: the delegate hears that
// it started, then that it finished (the view's URL is the page's final one) or failed. The delegate is asked before
// every address is requested, the hops of a redirect included, so a refused address never receives a request. Pages come through the
// installed content loader: the network layer installs one for http and https; the built-in loader serves
// file: URLs and about:blank and fails every other URL with a clear error.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/ScrollView.h"

namespace gui {

class WebView;

struct WebLoadResult {
    bool ok = false;
    std::string url;                       // the final URL, after redirects
    std::vector<std::string> redirects;    // every URL the load was sent on to, in order
    // A redirect the loader did not follow: the view asks its delegate before anything is sent there, then loads it.
    std::string redirectTo;
    int status = 0;                        // the HTTP status, 0 when there was none
    std::string mimeType;
    std::string body;
    std::string error;                     // what went wrong, when not ok
};

class WebContentLoader {
public:
    virtual ~WebContentLoader() = default;
    // Loads a URL and calls `done` once, from any thread.
    virtual void load(const std::string& url, std::function<void(WebLoadResult)> done) = 0;
    // Cancels what is being loaded for `url`, when possible (the answer is then ignored anyway).
    virtual void cancel(const std::string& url) { (void)url; }
};

// file: URLs (a local file, read whole) and about:blank.
class FileContentLoader : public WebContentLoader {
public:
    void load(const std::string& url, std::function<void(WebLoadResult)> done) override;
    static constexpr size_t maximumSize = 16 * 1024 * 1024;
};

// A link of the page on show: the text it shows and the address it leads to (made absolute against the page's).
struct WebLink {
    std::string text;
    std::string url;
    bool operator==(const WebLink&) const = default;
};

// The title and links of an HTML page, read with limits: the text scanned, the links taken and the length of each
// text and address are bounded; links that lead nowhere a page could be loaded from (scripts, data) are left out.
struct WebPageOutline {
    std::string title;
    std::vector<WebLink> links;

    static WebPageOutline read(std::string_view html, const std::string& pageUrl);

    static constexpr size_t kScannedBytes = 1024 * 1024;
    static constexpr size_t kMaximumLinks = 100;
    static constexpr size_t kMaximumTextBytes = 200;
    static constexpr size_t kMaximumUrlBytes = 4096;
};

enum class WebNavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // Asked before a load and before each redirect; false stops there (that is no failure).
    virtual bool shouldStartLoadWithRequest(WebView& view, const std::string& url, WebNavigationType type) {
        (void)view, (void)url, (void)type;
        return true;
    }
    virtual void webViewDidStartLoad(WebView& view) { (void)view; }
    virtual void webViewDidFinishLoad(WebView& view) { (void)view; }
    virtual void didFailLoadWithError(WebView& view, const std::string& error) { (void)view, (void)error; }
};

class WebView : public ScrollView {
public:
    explicit WebView(const Rect& frame = {});
    const char* kind() const override { return "WebView"; }

    // The loader for URLs other than file: and about:blank (none: those fail).
    static void setContentLoader(std::shared_ptr<WebContentLoader> loader);
    static std::shared_ptr<WebContentLoader> contentLoader();

    void loadRequest(const std::string& url);
    void loadHTMLString(std::string html, std::string baseURL = {});
    void stopLoading();
    void reload();
    // A link in the page followed by the user (the display or a test).
    void userFollowLink(const std::string& url);

    bool isLoading() const { return loading_; }
    // The URL of the page on show, or of the load under way.
    const std::string& currentURL() const { return url_; }
    const std::string& html() const { return html_; }
    // The loaded page's title and links (none while a page loads or when it failed).
    const WebPageOutline& outline() const { return outline_; }
    // Whether the page on show has a link to `url`: the only addresses a person can follow from it.
    bool hasLink(const std::string& url) const;
    const std::string& lastError() const { return error_; }
    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool scales) { scalesPageToFit_ = scales; }

    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }

    std::string summary() const override;
    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

    static constexpr const char* blankURL = "about:blank";
    static constexpr int kMaximumRedirects = 10;

protected:
    // A page stops loading when its view leaves the window.
    void didMoveToWindow() override;

private:
    void start(const std::string& url, WebNavigationType type);
    void finish(unsigned generation, WebLoadResult result);
    // Hands `url` to the loader for the load of that generation.
    void fetch(unsigned generation, const std::string& url);
    void fail(const std::string& error);

    std::string url_;
    std::string html_;
    WebPageOutline outline_;
    std::string error_;
    bool loading_ = false;
    bool scalesPageToFit_ = false;
    unsigned generation_ = 0;
    int redirectsFollowed_ = 0;
    std::weak_ptr<WebViewDelegate> delegate_;
};

} // namespace gui
