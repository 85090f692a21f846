#pragma once
// GDriveAccount: the Google Drive account the client works for: the sign-in through the service's page and its end
// (Google Drive becomes the storage of the run and "GDRIVE_CONNECTED" is posted, or "GDRIVE_DISCONNECTED", with the
// alert "Authentication Error" after a fault), the sign-out, the tokens and their refresh (GDriveAuthorization; a
// refresh the service refuses signs out and posts "GDRIVE_DISCONNECTED" too), and what the service says of the
// account: its address and its quota.
#include "contracts/StorageFailure.h"
#include "fnd/Result.h"
#include "storage/googledrive/GDriveAuthorization.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaly {

class GDriveRequests;

inline constexpr char kGDriveConnectedNotification[] = "GDRIVE_CONNECTED";
inline constexpr char kGDriveDisconnectedNotification[] = "GDRIVE_DISCONNECTED";

class GDriveAccount {
public:
    // An account without a limit, in MiB.
    static constexpr double kUnlimitedQuota = 2097152;

    // Reads the stored authorisation.
    GDriveAccount();
    // Removes the stored authorisation; a client that exists keeps its own.
    static void unlink();

    bool isLoggedIn() const { return authorization_->canAuthorize(); }
    std::string accountName() const { return authorization_->userEmail(); }
    GDriveAuthorization& authorization() const { return *authorization_; }
    // Shows the sign-in; its end runs `signedIn` before "GDRIVE_CONNECTED" goes out. Nothing happens at the end when
    // `owner` (what holds this account) is gone by then.
    void linkFromController(std::weak_ptr<void> owner, std::function<void()> signedIn);
    // Forgets the authorisation here and in the keychain; posts "GDRIVE_DISCONNECTED".
    void disconnect();

    // Reads the account's address and quota: the read's own outcome.
    GDriveOutcome<void> readQuota(GDriveRequests& requests);
    // MiB free as the last quota read said.
    double freeMiB() const { return quotaTotal_ - quotaUsed_; }

private:
    std::shared_ptr<GDriveAuthorization> authorization_;
    mutable std::mutex lock_;
    std::atomic<double> quotaTotal_{0};
    std::atomic<double> quotaUsed_{0};
};

} // namespace tessaly
