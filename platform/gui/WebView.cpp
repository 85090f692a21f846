#include "gui/WebView.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "fnd/files/FileURL.h"
#include "fnd/threads/MainQueue.h"
#include "gui/DescribeHelpers.h"

namespace gui {

namespace {

std::mutex gLoaderMutex;
std::shared_ptr<WebContentLoader> gLoader;

constexpr const char* kFileScheme = "file:";

std::string mimeTypeOf(const std::string& path) {
    auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "txt" || ext == "log") return "text/plain";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "pdf") return "application/pdf";
    return "application/octet-stream";
}

} // namespace

void FileContentLoader::load(const std::string& url, std::function<void(WebLoadResult)> done) {
    WebLoadResult result;
    result.url = url;
    if (url == WebView::blankURL) {
        result.ok = true;
        result.mimeType = "text/html";
        return done(std::move(result));
    }
    if (!url.starts_with(kFileScheme)) {
        result.error = "No loader for " + url + ": only file: URLs can be shown without the network layer";
        return done(std::move(result));
    }
    auto path = fnd::fileURLPath(url);
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        result.error = "The file of " + url + " cannot be found";
        return done(std::move(result));
    }
    if (static_cast<size_t>(info.st_size) > maximumSize) {
        result.error = "The file of " + url + " is too large to show";
        return done(std::move(result));
    }
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in && !in.eof()) {
        result.error = "The file of " + url + " cannot be read";
        return done(std::move(result));
    }
    result.ok = true;
    result.body = content.str();
    result.mimeType = mimeTypeOf(*path);
    done(std::move(result));
}

void WebView::setContentLoader(std::shared_ptr<WebContentLoader> loader) {
    std::lock_guard lock(gLoaderMutex);
    gLoader = std::move(loader);
}

std::shared_ptr<WebContentLoader> WebView::contentLoader() {
    std::lock_guard lock(gLoaderMutex);
    return gLoader;
}

WebView::WebView(const Rect& frame) : ScrollView(frame) { setBackgroundColor(Color::whiteColor()); }

void WebView::loadRequest(const std::string& url) { start(url, WebNavigationType::Other); }

void WebView::userFollowLink(const std::string& url) { start(url, WebNavigationType::LinkClicked); }

void WebView::reload() {
    if (!url_.empty()) start(url_, WebNavigationType::Reload);
}

void WebView::start(const std::string& url, WebNavigationType type) {
    auto keep = shared_from_this();
    if (auto d = delegate(); d && !d->shouldStartLoadWithRequest(*this, url, type)) return;
    unsigned generation = ++generation_;
    url_ = url;
    error_.clear();
    loading_ = true;
    redirectsFollowed_ = 0;
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    fnd::MainQueue::async([weak, url, generation] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        if (auto d = self->delegate()) d->webViewDidStartLoad(*self);
        if (self->generation_ != generation) return; // the delegate stopped or replaced the load
        self->fetch(generation, url);
    });
}

void WebView::fetch(unsigned generation, const std::string& url) {
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    auto answer = [weak, generation](WebLoadResult result) {
        fnd::MainQueue::async([weak, generation, result = std::move(result)]() mutable {
            if (auto view = weak.lock()) view->finish(generation, std::move(result));
        });
    };
    bool builtIn = url == blankURL || url.starts_with(kFileScheme);
    auto loader = builtIn ? nullptr : contentLoader();
    if (loader) loader->load(url, answer);
    else FileContentLoader().load(url, answer);
}

void WebView::fail(const std::string& error) {
    loading_ = false;
    error_ = error.empty() ? "The page could not be loaded" : error;
    if (auto d = delegate()) d->didFailLoadWithError(*this, error_);
}

void WebView::finish(unsigned generation, WebLoadResult result) {
    if (generation != generation_ || !loading_) return;
    auto keep = shared_from_this();
    auto d = delegate();
    for (const auto& hop : result.redirects) {
        if (d && !d->shouldStartLoadWithRequest(*this, hop, WebNavigationType::Other)) {
            loading_ = false;
            url_ = hop;
            return;
        }
        if (generation != generation_) return;
    }
    if (!result.redirectTo.empty()) {
        // Asked before the hop is requested: a return address the delegate takes over never sees the browser.
        if (d && !d->shouldStartLoadWithRequest(*this, result.redirectTo, WebNavigationType::Other)) {
            loading_ = false;
            url_ = result.redirectTo;
            return;
        }
        if (generation != generation_) return;
        if (++redirectsFollowed_ > kMaximumRedirects) return fail("Too many redirects");
        url_ = result.redirectTo;
        return fetch(generation, url_);
    }
    if (!result.ok) return fail(result.error);
    loading_ = false;
    url_ = result.url.empty() ? url_ : result.url;
    html_ = std::move(result.body);
    if (d) d->webViewDidFinishLoad(*this);
}

void WebView::loadHTMLString(std::string html, std::string baseURL) {
    auto keep = shared_from_this();
    unsigned generation = ++generation_;
    url_ = baseURL.empty() ? blankURL : std::move(baseURL);
    error_.clear();
    loading_ = true;
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    fnd::MainQueue::async([weak, generation, html = std::move(html)]() mutable {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        if (auto d = self->delegate()) d->webViewDidStartLoad(*self);
        WebLoadResult result;
        result.ok = true;
        result.url = self->url_;
        result.body = std::move(html);
        result.mimeType = "text/html";
        self->finish(generation, std::move(result));
    });
}

void WebView::didMoveToWindow() {
    if (!window()) stopLoading();
}

void WebView::stopLoading() {
    if (!loading_) return;
    ++generation_;
    loading_ = false;
    if (auto loader = contentLoader()) loader->cancel(url_);
}

std::string WebView::summary() const {
    std::string line = "[web " + inQuotes(url_) + "]";
    if (loading_) line += " (loading)";
    else if (!error_.empty()) line += " (failed: " + error_ + ")";
    return line;
}

std::vector<std::string> WebView::inputActions() const {
    auto actions = ScrollView::inputActions();
    actions.emplace_back("followLink");
    return actions;
}

void WebView::describeProperties(Json& properties) const {
    ScrollView::describeProperties(properties);
    properties["url"] = url_;
    properties["loading"] = loading_;
    properties["error"] = error_.empty() ? Json(nullptr) : Json(error_);
    properties["html"] = html_;
    properties["scalesPageToFit"] = scalesPageToFit_;
}

} // namespace gui
