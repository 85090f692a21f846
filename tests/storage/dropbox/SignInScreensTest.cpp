// Inside a device: the Dropbox and Box sign-in pages as the composition root shows them (the program's web view, the
// service's return caught there and handed back) and the status bar's network-activity indicator.
#include "core/CoreTestSupport.h"
#include "app/LaunchSupport.h"

#include "app/TessalyAppDelegate.h"
#include "app/WebSignInViewController.h"
#include "core/ProgressOverlay.h"
#include "dev/Process.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"
#include "gui/Button.h"
#include "gui/Driver.h"
#include "net/NetworkActivity.h"
#include "net/UrlEncoding.h"
#include "storage/box/BoxOAuth2Session.h"
#include "storage/dropbox/DropboxSession.h"
#include "storage/sugarsync/SugarSyncWrapper.h"
#include "ui/main/WebViewController.h"

#include <gmock/gmock.h>

#include <thread>

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace tessaly {
namespace {

// The service's sign-in page: answers every load by sending the browser on to the address `returnFor` makes from
// the page's own URL (none: the page itself).
class SignInPages : public gui::WebContentLoader {
public:
    std::function<std::optional<std::string>(const std::string& url)> returnFor;
    std::vector<std::string> loaded;

    void load(const std::string& url, std::function<void(gui::WebLoadResult)> done) override {
        loaded.push_back(url);
        gui::WebLoadResult result;
        result.ok = true;
        result.url = url;
        result.body = "<html>sign in</html>";
        if (auto back = returnFor(url)) result.redirects = {*back};
        done(result);
    }
};

std::string stateOf(const std::string& url) {
    return net::formField(std::string_view(url).substr(url.find('?') + 1), "state").value_or("");
}

class SignInScreensTest : public testing::CoreTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("TESSALY_DEVICE")) << "runs inside a device only";
        CoreTest::SetUp();
        gui::resetForTesting();
        dev::setExitHandler([](int) {});
        testing::keepUpdateCheckOnLoopback();
        delegate_ = TessalyAppDelegate::create();
        ASSERT_TRUE(gui::Application::shared().launch(delegate_));
        driver_.runUntilIdle();
        testing::declineFirstStartSettings(driver_);
        pages_ = std::make_shared<SignInPages>();
        gui::WebView::setContentLoader(pages_);
    }
    void TearDown() override {
        ProgressOverlay::cleanup();
        dev::setExitHandler({});
        gui::resetForTesting();
        CoreTest::TearDown();
    }

    // Lets the screens' transitions run and the exchanges on other threads answer.
    void waitFor(const std::function<bool()>& done) {
        for (int round = 0; round < 300 && !done(); ++round) {
            driver_.settle();
            fnd::MainQueue::runUntil(done, 1, 0.1);
        }
        driver_.settle();
    }
    std::shared_ptr<WebSignInViewController> signInScreen() const {
        return std::dynamic_pointer_cast<WebSignInViewController>(frontViewController());
    }

    std::shared_ptr<TessalyAppDelegate> delegate_;
    std::shared_ptr<SignInPages> pages_;
    gui::Driver driver_;
};

TEST_F(SignInScreensTest, DropboxReturnFromThePageLinksTheSessionThroughTheProgramsUrl) {
    const auto session = DropboxSession::createSharedSession().first;
    session->unlinkAll();
    pages_->returnFor = [&](const std::string& url) -> std::optional<std::string> {
        return session->returnUrlPrefix() + "1/connect?oauth_token=tok&oauth_token_secret=sec&uid=7&state=" +
               stateOf(url);
    };

    session->link();
    driver_.runUntilIdle();
    driver_.settle();

    EXPECT_TRUE(session->isLinked());
    EXPECT_EQ(session->linkedUser()->accessToken, "tok");
    ASSERT_EQ(pages_->loaded.size(), 1u);
    EXPECT_THAT(pages_->loaded.front(), StartsWith("https://www.dropbox.com/1/connect?k="));
    EXPECT_FALSE(signInScreen()) << "the screen goes once the service has answered";
    session->unlinkAll();
}

// A screen that asks, each time it appears, whether the Dropbox session is linked (as the settings screen does to
// learn how its sign-in ended).
class AskingScreen : public gui::ViewController {
public:
    std::vector<bool> linkedOnAppearing;
    void viewWillAppear(bool) override {
        const auto session = DropboxSession::sharedSession();
        linkedOnAppearing.push_back(session && session->isLinked());
    }
};

// "Create one" opens the service's sign-up page in the program's page viewer, whose close button leads back.
TEST_F(SignInScreensTest, SugarSyncSignUpPageOpensInThePageViewerAndItsCloseLeadsBack) {
    const auto before = frontViewController();
    pages_->returnFor = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    const auto wrapper = SugarSyncWrapper::create();
    wrapper->showCreateAccountView();
    const auto viewer = [] { return std::dynamic_pointer_cast<WebViewController>(frontViewController()); };
    waitFor([&] { return viewer() != nullptr; });
    ASSERT_TRUE(viewer()) << "the sign-up page opens in the page viewer";
    ASSERT_FALSE(pages_->loaded.empty());
    EXPECT_EQ(viewer()->contentURL(), pages_->loaded.back());
    ASSERT_TRUE(viewer()->webView() && viewer()->webView()->closeButton());

    driver_.tap(viewer()->webView()->closeButton()->viewId());
    waitFor([&] { return frontViewController() == before; });
    EXPECT_EQ(frontViewController(), before) << "closing the page leads back";
}

TEST_F(SignInScreensTest, TheScreenBeneathAppearsAgainWithTheSignInTakenIn) {
    const auto session = DropboxSession::createSharedSession().first;
    session->unlinkAll();
    auto asking = std::make_shared<AskingScreen>();
    frontViewController()->presentViewController(asking, false);
    driver_.runUntilIdle();
    pages_->returnFor = [&](const std::string& url) -> std::optional<std::string> {
        return session->returnUrlPrefix() + "1/connect?oauth_token=tok&oauth_token_secret=sec&uid=7&state=" +
               stateOf(url);
    };

    session->link();
    waitFor([&] { return !signInScreen() && asking->linkedOnAppearing.size() == 2; });

    EXPECT_EQ(asking->linkedOnAppearing, (std::vector<bool>{false, true}));
    asking->dismissViewController(false);
    session->unlinkAll();
}

TEST_F(SignInScreensTest, BoxPageHandsBackTheCodeOrTheCancellation) {
    // An origin nobody listens on: the code's exchange fails, so what comes back tells how far the code got.
    fnd::Settings::shared().setObject(fnd::Value("https://127.0.0.1:9"), kBoxApiHostKey);
    pages_->returnFor = [](const std::string& url) -> std::optional<std::string> {
        return std::string(kBoxRedirectUri) + "?code=the-code&state=" + stateOf(url);
    };
    const auto signIn = [this] {
        std::optional<std::optional<std::string>> answer;
        BoxOAuth2Session::shared().signIn([&](std::optional<std::string> error) {
            fnd::MainQueue::async([&answer, error] { answer = error; });
        });
        waitFor([&] { return answer.has_value(); });
        return answer;
    };

    const auto exchanged = signIn();
    ASSERT_TRUE(exchanged && *exchanged);
    EXPECT_THAT(**exchanged, Not(HasSubstr("cancelled")));
    EXPECT_THAT(**exchanged, Not(HasSubstr("no sign-in of ours")));
    EXPECT_THAT(pages_->loaded, Each(Not(StartsWith(kBoxRedirectUri))));
    // The exchange may answer before the screen's dismissal has ended: a second screen needs the first gone.
    waitFor([&] { return !signInScreen(); });
    EXPECT_FALSE(signInScreen());
    // The main screen is back on show and asks again about its scans.
    testing::declineFirstStartSettings(driver_);

    pages_->returnFor = [](const std::string&) { return std::nullopt; };
    std::optional<std::optional<std::string>> canceled;
    BoxOAuth2Session::shared().signIn([&](std::optional<std::string> error) {
        fnd::MainQueue::async([&canceled, error] { canceled = error; });
    });
    waitFor([&] { return signInScreen() != nullptr; });
    ASSERT_TRUE(signInScreen());
    driver_.tap(signInScreen()->cancelButton()->viewId());
    waitFor([&] { return canceled.has_value(); });
    ASSERT_TRUE(canceled && *canceled);
    EXPECT_THAT(**canceled, HasSubstr("cancelled"));
    fnd::Settings::shared().removeObject(kBoxApiHostKey);
}

TEST_F(SignInScreensTest, NetworkActivityShowsInTheStatusBarWhileAnExchangeRuns) {
    auto& app = gui::Application::shared();
    std::optional<net::NetworkActivity> activity;
    std::thread([&] { activity.emplace(); }).join();
    driver_.runUntilIdle();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    std::thread([&] { activity.reset(); }).join();
    // The launch's update check may still be on the network for a moment: the indicator goes once nothing is.
    waitFor([&] { return !app.isNetworkActivityIndicatorVisible(); });
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
}

} // namespace
} // namespace tessaly
