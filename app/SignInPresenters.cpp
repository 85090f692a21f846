#include "app/SignInPresenters.h"

#include "app/WebSignInViewController.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/Queue.h"
#include "gui/Application.h"
#include "net/NetworkActivity.h"
#include "net/WebPageLoader.h"
#include "storage/box/BoxOAuth2Session.h"
#include "storage/dropbox/DropboxSession.h"
#include "storage/googledrive/GDriveAuthorization.h"
#include "storage/onedrive/SkyDriveHelper.h"
#include "storage/ftp/FTPLoginViewController.h"
#include "storage/ftp/FTPWrapper.h"
#include "storage/sugarsync/SugarSyncWrapper.h"
#include "ui/main/WebViewController.h"

namespace tessaly {

void installSignInPresenters() {
    gui::WebView::setContentLoader(std::make_shared<net::WebPageLoader>());

    FTPWrapper::setLoginScreenPresenter([](const std::shared_ptr<gui::ViewController>& from) {
        fnd::MainQueue::async([from] {
            auto presenter = from ? from : frontViewController();
            if (presenter) presenter->presentViewController(std::make_shared<FTPLoginViewController>(), true);
        });
    });

    // The page's return ("db-<key>://...") comes back as the program's URL, as on the phone.
    DropboxSession::setSignInPresenter([](const std::string& url) {
        fnd::MainQueue::async([url] {
            const auto session = DropboxSession::sharedSession();
            if (!session) return;
            WebSignInViewController::present(url, session->returnUrlPrefix(), [](std::optional<std::string> back) {
                if (back) gui::Application::shared().handleOpenURL(*back);
            });
        });
    });

    // The code is exchanged for tokens over the network: never on the main thread.
    BoxOAuth2Session::setSignInPresenter(
        [](const std::string& url, std::function<void(std::optional<std::string>)> done) {
            fnd::MainQueue::async([url, done] {
                WebSignInViewController::present(url, kBoxRedirectUri, [done](std::optional<std::string> back) {
                    fnd::globalQueue(fnd::QueuePriority::Default).async([done, back] { done(back); });
                });
            });
        });

    // The authorisation code is exchanged by the client on a queue of its own.
    GDriveAuthorization::setSignInPresenter(
        [](const std::string& url, std::function<void(std::optional<std::string>)> done) {
            fnd::MainQueue::async([url, done] { WebSignInViewController::present(url, kGDriveRedirectUri, done); });
        });

    // The sign-up page opens in the page viewer, whose close button leads back to where the person was.
    SugarSyncWrapper::setSignUpPagePresenter([](const std::string& page, const std::string& title) {
        auto presenter = frontViewController();
        if (!presenter) return;
        auto viewer = WebViewController::initWithURLString(page);
        viewer->setTitle(title);
        presenter->presentViewController(viewer, true);
    });

    // The OneDrive page is laid over the front-most screen (the settings screen while it signs in).
    SkyDriveHelper::setSignInPresenter([]() -> std::shared_ptr<gui::View> {
        const auto front = frontViewController();
        return front ? front->view() : nullptr;
    });

    // The indicator shows the count as it is when the main queue gets to it, whatever order the threads posted in.
    net::NetworkActivity::setObserver([](bool) {
        fnd::MainQueue::async([] {
            gui::Application::shared().setNetworkActivityIndicatorVisible(net::NetworkActivity::isActive());
        });
    });
}

} // namespace tessaly
