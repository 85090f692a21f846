#pragma once
// The core's alerts: a title, a message and the one localised "OK_BUTTON", shown on the main queue (at once when
// called there).
#include <functional>
#include <string>

namespace tessaly {

// `onDismiss` runs on the main thread when the user dismisses the alert.
void showAlert(const std::string& title, const std::string& message, std::function<void()> onDismiss = {});

} // namespace tessaly
