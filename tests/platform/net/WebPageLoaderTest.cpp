// The web view's page loader on loopback servers: a sign-in page that sends the browser on to the program's return
// address, which the view's delegate takes over, never sends a request there; hops the delegate allows are followed,
// and a redirect loop ends.
#include "fakes/FakeHttpsServer.h"
#include "fakes/TestCertificateAuthority.h"
#include "fnd/threads/MainQueue.h"
#include "gui/WebView.h"
#include "net/TlsTrust.h"
#include "net/WebPageLoader.h"

#include <gmock/gmock.h>

namespace tessaly::testing {
namespace {

// Takes over every address below `returnPrefix`, as a sign-in screen does.
class ReturnCatcher : public gui::WebViewDelegate {
public:
    std::string returnPrefix;
    std::vector<std::string> caught;
    bool finished = false;
    std::string failure;

    bool shouldStartLoadWithRequest(gui::WebView&, const std::string& url, gui::WebNavigationType) override {
        if (url.rfind(returnPrefix, 0) != 0) return true;
        caught.push_back(url);
        return false;
    }
    void webViewDidFinishLoad(gui::WebView&) override { finished = true; }
    void didFailLoadWithError(gui::WebView&, const std::string& error) override { failure = error; }
    bool ended() const { return finished || !failure.empty() || !caught.empty(); }
};

class WebPageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        net::TlsTrust::setCertificateAuthorityFile(authority_.caFile());
        gui::WebView::setContentLoader(std::make_shared<net::WebPageLoader>());
    }
    void TearDown() override {
        gui::WebView::setContentLoader(nullptr);
        net::TlsTrust::setCertificateAuthorityFile(std::nullopt);
        fnd::MainQueue::reset();
    }
    // Loads `url` in a view with the catcher as its delegate until the load has ended.
    std::shared_ptr<ReturnCatcher> load(const std::string& url, const std::string& returnPrefix) {
        auto catcher = std::make_shared<ReturnCatcher>();
        catcher->returnPrefix = returnPrefix;
        view_ = std::make_shared<gui::WebView>();
        view_->setDelegate(catcher);
        view_->loadRequest(url);
        fnd::MainQueue::runUntil([&] { return catcher->ended(); }, 30, 30);
        return catcher;
    }

    TestCertificateAuthority authority_;
    std::shared_ptr<gui::WebView> view_;
};

TEST_F(WebPageLoaderTest, TheReturnAddressOfASignInReceivesNoRequest) {
    FakeHttpsServer returnServer(authority_);
    returnServer.server().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html>received</html>", "text/html");
    });
    returnServer.start();
    FakeHttpsServer service(authority_);
    const std::string back = returnServer.origin() + "/return?code=the-code&state=s";
    service.server().Get("/authorize", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/consent", 302);
    });
    service.server().Get("/consent", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(back, 302);
    });
    service.start();

    const auto catcher = load(service.origin() + "/authorize", returnServer.origin() + "/return");
    EXPECT_THAT(catcher->caught, ::testing::ElementsAre(back));
    EXPECT_TRUE(returnServer.seen().empty());
    EXPECT_EQ(service.countSeen("GET", "/consent"), 1u) << "a hop the delegate allows is followed";
    EXPECT_FALSE(view_->isLoading());
    EXPECT_EQ(view_->currentURL(), back);
}

TEST_F(WebPageLoaderTest, ARedirectLoopEndsAsAFailure) {
    FakeHttpsServer service(authority_);
    service.server().Get("/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop", 302);
    });
    service.start();
    const auto catcher = load(service.origin() + "/loop", "https://nowhere.invalid/");
    EXPECT_EQ(catcher->failure, "Too many redirects");
    EXPECT_EQ(service.countSeen("GET", "/loop"), static_cast<size_t>(gui::WebView::kMaximumRedirects) + 1);
}

} // namespace
} // namespace tessaly::testing
