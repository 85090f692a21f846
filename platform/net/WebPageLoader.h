#pragma once
// net::WebPageLoader: the web view's loader of http and https pages on this network layer: one address a load, a
// redirect handed back unfollowed (the web view asks its delegate before the next address is requested, so a
// sign-in's return address, with the code in it, is never sent to), certificates checked as for every request, no
// credential. The composition root installs it with gui::WebView::setContentLoader().
#include "gui/WebView.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace net {

class WebPageLoader : public gui::WebContentLoader {
public:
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
