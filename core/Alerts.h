#pragma once
// The core's alerts: a title, a message and the one localised "OK_BUTTON", shown on the main queue (at once when
// called there).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly {

// `onDismiss` runs on the main thread when the user dismisses the alert.
void showAlert(const std::string& title, const std::string& message, std::function<void()> onDismiss = {});

// The messages of alerts held back from the screen (see HoldAlerts); safe to read from any thread.
class HeldAlerts {
public:
    void add(const std::string& message);
    bool empty() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> messages_;
};

// While one lives, the alerts raised on its thread go to the log and into `into` instead of the screen (an
// `onDismiss` runs at once, as if the alert had been dismissed): for a caller that tells the user of the outcome
// of what it runs in words of its own, once. Nested holds: the innermost takes.
class HoldAlerts {
public:
    explicit HoldAlerts(std::shared_ptr<HeldAlerts> into);
    ~HoldAlerts();
    HoldAlerts(const HoldAlerts&) = delete;
    HoldAlerts& operator=(const HoldAlerts&) = delete;

private:
    std::shared_ptr<HeldAlerts> outer_;
};

// Runs `body` on this thread with its alerts held back (see HoldAlerts): for a caller that loads from a storage for
// its own use and tells the user in words of its own, or not at all. Whether `body` raised any alert.
bool runHoldingAlerts(const std::function<void()>& body);

} // namespace tessaly
