// The Box backend: creation, sign-in and sign-out.
#include "storage/box/BoxHelper.h"
#include "storage/CloudBackendSupport.h"

#include "core/MyReachability.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"

namespace tessaly {

namespace {

constexpr char kCreatedLog[] = "BoxHelper created!";
constexpr char kDisconnected[] = "Disconnected!";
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
    (void)SharedBackend<BoxHelper>::replace(helper);
    FND_LOG(kCreatedLog);
    const auto token = helper->client()->refreshToken();
    if (!token || *token == kBoxInvalidRefreshToken) helper->connect();
    return helper;
}

void BoxHelper::unlink() { BoxWrapper::unlink(); }

BoxHelper::BoxHelper(Private) { setWrapper(BoxWrapper::create()); }

BoxHelper::~BoxHelper() {
    for (uint64_t token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
}

void BoxHelper::connect() {
    if (!isLoggedIn()) {
        disconnect();
        boxAPIInitiateLogin();
        return;
    }
    std::weak_ptr<BoxHelper> weak = weak_from_this();
    accountReads_.dispatch([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto root = self->client()->getFolderWithId(BoxContentClient::kRootFolderId)) {
            FND_LOG(fnd::format(kRootFolderFormat, root->name));
            return;
        }
        FND_LOG(fnd::format(kFailedFormat, self->client()->errorMessage().value_or("")));
        self->client()->removeTokenInKeychain();
        self->boxAPIInitiateLogin();
    });
}

void BoxHelper::boxAPIInitiateLogin() {
    // The sign-in page shows over the screen that asked for it (the caller registered on this thread); without
    // one nothing is shown, and the screen that registers next starts the sign-in with connect().
    if (!caller()) return;
    std::weak_ptr<BoxHelper> weak = weak_from_this();
    fnd::MainQueue::async([weak] {
        BoxOAuth2Session::shared().signIn([weak](std::optional<std::string> error) {
            auto self = weak.lock();
            if (!self) return;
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
    FND_LOG(kDisconnected);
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
        if (auto self = weak.lock()) self->client()->getAccountInfos();
    };
    if (fnd::MainQueue::isMainThread()) {
        accountReads_.dispatch(read);
    } else {
        read();
    }
}

} // namespace tessaly
