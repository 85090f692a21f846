// The Box backend: creation, sign-in and sign-out.
#include "storage/box/BoxHelper.h"
#include "storage/CloudBackendSupport.h"

#include "core/MyReachability.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/web/WebTexts.h"

namespace tessaly {

namespace {

constexpr char kRootFolderFormat[] = "folder: %@";
constexpr char kFailedFormat[] = "Failed. %@";
constexpr char kLoginFailedFormat[] = "Failed to login. Error: %@";

} // namespace

std::shared_ptr<BoxHelper> sharedBoxHelper() { return SharedBackend<BoxHelper>::get(); }

std::shared_ptr<BoxHelper> BoxHelper::createBoxHelper() {
    auto helper = std::make_shared<BoxHelper>(Private{});
    std::weak_ptr<BoxHelper> weak = helper;
    auto& center = fnd::NotificationCenter::shared();
    const auto observe = [&](const char* name, void (BoxHelper::*handler)()) {
        helper->observers_.push_back(center.addObserver(name, [weak, handler](const fnd::Notification&) {
            if (auto self = weak.lock()) ((*self).*handler)();
        }));
    };
    observe(kBoxSessionDidBecomeAuthenticated, &BoxHelper::boxAPIAuthenticationDidSucceed);
    observe(kBoxSessionDidReceiveAuthenticationError, &BoxHelper::boxAPIAuthenticationDidFail);
    observe(kBoxSessionDidReceiveRefreshError, &BoxHelper::boxAPIInitiateLogin);
    (void)createSharedBackend(helper, "BoxHelper");
    const auto token = helper->client()->refreshToken();
    if (!token || *token == kBoxInvalidRefreshToken) helper->connect();
    return helper;
}

void BoxHelper::unlink() { BoxWrapper::unlink(); }

BoxHelper::BoxHelper(Private) {
    setWrapper(BoxWrapper::create());
}

BoxHelper::~BoxHelper() {
    for (uint64_t token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
}

void BoxHelper::connect() {
    const auto token = client()->refreshToken();
    const bool tokenHeld = token && !token->empty() && *token != kBoxInvalidRefreshToken;
    if (!isLoggedIn() && !tokenHeld) {
        disconnect();
        boxAPIInitiateLogin();
        return;
    }
    // A stored token is checked with the service, after the start's own check of it (which may still be under way:
    // signing out before it ends threw a good token away at every start). The sign-in goes only when the service
    // refuses the token; without network, or with the service failing, it stays for the next try.
    std::weak_ptr<BoxHelper> weak = weak_from_this();
    std::weak_ptr<void> presenter = caller();
    accountReads_.dispatch([weak, presenter] {
        auto self = weak.lock();
        if (!self) return;
        self->client()->waitForSetUp();
        const auto checked = self->client()->refreshToken();
        const auto root = self->client()->getFolderWithId(BoxContentClient::kRootFolderId);
        if (root.ok()) {
            FND_LOG(fnd::format(kRootFolderFormat, root.value().name));
            return;
        }
        FND_LOG(fnd::format(kFailedFormat, root.error().logText));
        // Only this read's own answer says whether the service refused the tokens; a sign-in made meanwhile has
        // tokens of its own, which stay.
        if (root.error().cause != StorageFailureCause::SignInRefused || self->client()->refreshToken() != checked) {
            return;
        }
        self->client()->removeTokenInKeychain();
        self->initiateLoginOver(presenter.lock());
    });
}

void BoxHelper::boxAPIInitiateLogin() { initiateLoginOver(caller()); }

void BoxHelper::initiateLoginOver(const std::shared_ptr<void>& presenter) {
    // The sign-in page shows over the screen that asked for it; without one nothing is shown, and the screen that
    // registers next starts the sign-in with connect().
    if (!presenter) return;
    std::weak_ptr<BoxHelper> weak = weak_from_this();
    // The refresh token held now is the one the sign-in replaces: the service refused it, or there is none.
    fnd::MainQueue::async([weak, refused = client()->refreshToken()] {
        auto self = weak.lock();
        // Several requests may meet the refused token at once: one sign-in page, and none once signed in again.
        if (!self || self->signedInSince(refused) || self->signInShowing_.exchange(true)) return;
        BoxOAuth2Session::shared().signIn([weak](std::optional<std::string> error) {
            auto self = weak.lock();
            if (!self) return;
            self->signInShowing_ = false;
            if (!error) {
                self->refreshFreeSpace();
                return;
            }
            Supervisor::sharedSupervisor().setStorageToLocal();
            FND_LOG(fnd::format(kLoginFailedFormat, *error));
        });
    });
}

void BoxHelper::boxAPIAuthenticationDidSucceed() {
    Supervisor::sharedSupervisor().setStorageToBox();
    fnd::MainQueue::async([] { fnd::NotificationCenter::shared().post(kBoxLoginSuccessNotification); });
}

void BoxHelper::boxAPIAuthenticationDidFail() {
    Supervisor::sharedSupervisor().resetStorageToDefault();
    fnd::MainQueue::async([] { fnd::NotificationCenter::shared().post(kBoxLoginFailNotification); });
}

void BoxHelper::disconnect() {
    client()->removeTokenInKeychain();
    fnd::NotificationCenter::shared().post(kBoxLogoutNotification);
    FND_LOG(kDisconnectedLogText);
}

bool BoxHelper::signedInSince(const std::optional<std::string>& refused) const {
    const auto token = client()->refreshToken();
    return token && !token->empty() && *token != kBoxInvalidRefreshToken && token != refused &&
           client()->oauthSession().isAuthorized();
}

bool BoxHelper::isLoggedIn() const { return MyReachability::isConnectedToNetwork() && client()->isLoggedIn(); }

std::string BoxHelper::accountName() const { return client()->userName(); }

double BoxHelper::freeSpace() const {
    accountReads_.waitUntilIdleOffMainThread();
    client()->waitForSetUpOffMainThread();
    return client()->freeSpace() / 1048576.0;
}

void BoxHelper::refreshFreeSpace() {
    std::weak_ptr<BoxHelper> weak = weak_from_this();
    const auto read = [weak] {
        if (auto self = weak.lock()) (void)self->client()->getAccountInfos();
    };
    if (fnd::MainQueue::isMainThread()) {
        accountReads_.dispatch(read);
    } else {
        read();
    }
}

} // namespace tessaly
