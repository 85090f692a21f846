#pragma once
// net::WebPageLoader: the web view's loader of http and https pages on this network layer: the page and the
// redirects on its way (each hop recorded, so that a web view's delegate sees where it was sent, as a sign-in's
// return to its redirect page), certificates checked as for every request, no credential. The composition root
// installs it with gui::WebView::setContentLoader().
#include "gui/WebView.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace net {

class WebPageLoader : public gui::WebContentLoader {
public:
    static constexpr int kMaximumRedirects = 10;

    // Loads on a background thread and answers from there.
    void load(const std::string& url, std::function<void(gui::WebLoadResult)> done) override;
    void cancel(const std::string& url) override;

private:
    struct State {
        std::mutex lock;
        std::set<std::string> canceled;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace net
