// The Google Drive account: its sign-in and sign-out, and its address and quota.
#include "storage/googledrive/GDriveAccount.h"

#include "storage/AbstractStorageWrapper.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"
#include "storage/googledrive/GDriveRequests.h"
#include "storage/web/WebTexts.h"

namespace tessaly {

namespace {

constexpr char kSignInPage[] = "GDriveConnect";
constexpr char kAuthenticationErrorTitle[] = "Authentication Error";
constexpr char kExpirationFormat[] = "Expiration date: %@";
constexpr char kQuotaErrorFormat[] = "An error occurred: %@";
constexpr char kQuotaFormat[] = "Quota: %.3fGB (%.3fGB in Trash) used out of %.3fGB";
constexpr char kAboutPath[] = "/drive/v3/about?fields=";
constexpr char kAboutFields[] = "user, storageQuota";
constexpr double kBytesPerMiB = 1048576.0;
constexpr double kBytesPerGiB = 1073741824.0;

// A number the service writes as text ("int64" fields) or as a number.
std::optional<double> numberOf(const fnd::Value& value) {
    if (value.isNumber()) return value.asReal();
    if (!value.isString()) return std::nullopt;
    try {
        // stod throws on text without a leading number and on one beyond a double's range; both
        // end as no value, and the caller picks the default.
        return std::stod(value.asString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Only the pointer is captured and it is read later on the main queue, so `name` has to outlive
// the call, as the constexpr names passed here do.
void postOnMainQueue(const char* name) {
    fnd::MainQueue::async([name] { fnd::NotificationCenter::shared().post(name); });
}

} // namespace

GDriveAccount::GDriveAccount() : authorization_(std::make_shared<GDriveAuthorization>()) {
    // Whoever shows the account (the settings screen) hears at once that the service signed it out, as after a
    // sign-out of the person's own.
    authorization_->setWhenSignedOut([] { postOnMainQueue(kGDriveDisconnectedNotification); });
}

void GDriveAccount::unlink() {
    // A living account still holds its tokens, but its next refresh finds no matching keychain
    // item and so writes none back.
    GDriveAuthorization::removeStored();
    FND_LOG(kUnlinkedText);
}

void GDriveAccount::linkFromController(std::weak_ptr<void> owner, std::function<void()> signedIn) {
    Supervisor::sharedSupervisor().trackPageview(kSignInPage);
    authorization_->signIn([this, owner, signedIn](GDriveAuthorization::SignInEnd end) {
        // The end arrives on a background queue, perhaps after the account is gone. The owner is
        // locked before `this` is touched, and `alive` holds it until the callback returns.
        const auto alive = owner.lock();
        if (!alive) return;
        if (!end.error) {
            if (auto expiry = authorization_->expirationDate()) {
                FND_LOG(fnd::format(kExpirationFormat, fnd::Value::date(*expiry)));
            }
            // The storage is switched and signedIn has run before the notification is queued, so
            // its observers find both done.
            Supervisor::sharedSupervisor().setStorageToGDrive();
            signedIn();
            postOnMainQueue(kGDriveConnectedNotification);
            return;
        }
        // Only a fault is shown: the user who gave up knows it.
        if (!end.canceled) showStorageAlert(kAuthenticationErrorTitle, *end.error);
        // This also drops tokens held in memory from an earlier sign-in, so isLoggedIn() is false
        // by the time the notification goes out.
        authorization_->forget();
        postOnMainQueue(kGDriveDisconnectedNotification);
    });
}

void GDriveAccount::disconnect() {
    GDriveAuthorization::removeStored();
    // forget() does not run the handler set in the constructor, so the notification has to be
    // posted here.
    authorization_->forget();
    postOnMainQueue(kGDriveDisconnectedNotification);
}

GDriveOutcome<void> GDriveAccount::readQuota(GDriveRequests& requests) {
    const auto body = requests.sendForObject(
        requests.request("GET", GDriveRequests::apiUrl(kAboutPath) + net::percentEncoded(kAboutFields)));
    if (!body.ok()) {
        // The figures of the last good read stay in place, and freeMiB() goes on answering from
        // them.
        FND_LOG(fnd::format(kQuotaErrorFormat, body.error().logText));
        return fnd::failure(body.error());
    }
    const fnd::Value& about = body.value();
    const fnd::Value& quota = about["storageQuota"];
    // Without a limit in the answer, 2097152 MiB is turned into bytes here, because the figures
    // are divided back down below. A limit of "16106127360" with "1073741824" used gives 15360 and
    // 1024 MiB, so freeMiB() tells 14336.
    const double limit = numberOf(quota["limit"]).value_or(kUnlimitedQuota * kBytesPerMiB);
    const double used = numberOf(quota["usageInDrive"]).value_or(0);
    const double trash = numberOf(quota["usageInDriveTrash"]).value_or(0);
    quotaTotal_ = limit / kBytesPerMiB;
    quotaUsed_ = used / kBytesPerMiB;
    // An answer without an address leaves the known one as it was.
    if (about["user"]["emailAddress"].isString()) authorization_->setUserEmail(about["user"]["emailAddress"].asString());
    FND_LOG(fnd::format(kQuotaFormat, used / kBytesPerGiB, trash / kBytesPerGiB, limit / kBytesPerGiB));
    return {};
}

} // namespace tessaly
