#pragma once
// Process-wide copies of the settings that every layer consults often (the mirrors), and the run-state flags beside
// them. Written on the main thread, read from any thread without a lock.
#include <atomic>
#include <cstdint>
#include <string>

#include "gui/Image.h"

namespace tessaly {

// An atomic whose plain reads and writes use relaxed order: the meaning of a plain process flag, without data races.
template <class T> class Mirror : public std::atomic<T> {
public:
    constexpr Mirror(T initial) noexcept : std::atomic<T>(initial) {}
    operator T() const noexcept { return this->load(std::memory_order_relaxed); }
    T operator=(T value) noexcept {
        this->store(value, std::memory_order_relaxed);
        return value;
    }
};

extern Mirror<bool> fAutoScanPkgEnabled;
extern Mirror<bool> fAutoScanAppStoreAppsEnabled;
extern Mirror<bool> fAutoScanStockAppsEnabled;
extern Mirror<bool> fAutoScanOtherOptionsEnabled;
extern Mirror<bool> fAutoScanPhotosEnabled;
extern Mirror<bool> fAutoScanVideosEnabled;
extern Mirror<bool> fICalIntegrationEnabled;
extern Mirror<bool> fBackupDebsEnabled;
extern Mirror<bool> fRestoreFromDebsEnabled;
extern Mirror<bool> fSoundEnabled;
extern Mirror<bool> fVibrateEnabled;
extern Mirror<bool> fBackupDescriptionEnabled;
extern Mirror<bool> fBackupTitleEnabled;
extern Mirror<bool> fConfirmBackup;
extern Mirror<bool> fConfirmRestore;
extern Mirror<bool> fFreeSpaceCheckEnabled;
extern Mirror<bool> fPkgFWCompatibilityCheckEnabled;
extern Mirror<bool> fCloudStorageOnWifiOnly;
extern Mirror<bool> fPluggedInDeviceOnly;
extern Mirror<bool> fEncryptBackupEnabled;
extern Mirror<bool> fUseSameEncryptionKeyEnabled;
// Fraction 0 to 1.
extern Mirror<float> fMinDeviceBatteryLevel;

// Sessions to keep per storage; 0 keeps all. Read when the Supervisor is created.
extern Mirror<int32_t> maximumBackupsInAddressbook;
extern Mirror<int32_t> maximumBackupsInBox;
extern Mirror<int32_t> maximumBackupsInDropbox;
extern Mirror<int32_t> maximumBackupsInFTP;
extern Mirror<int32_t> maximumBackupsInGDrive;
extern Mirror<int32_t> maximumBackupsInLocal;
extern Mirror<int32_t> maximumBackupsInOwnCloud;
extern Mirror<int32_t> maximumBackupsInSkyDrive;
extern Mirror<int32_t> maximumBackupsInSugarSync;

// Run state: backup mode (set) or restore mode (clear), written only by the main screen.
extern Mirror<bool> fBackupMode;
// The next data load starts an automatic backup.
extern Mirror<bool> fAutobackupRequested;
// The launch came from a local notification.
extern Mirror<bool> fLaunchedFromNotification;
// Set on every return to the foreground, never cleared.
extern Mirror<bool> fReturnedFromBackground;

// The local storage folder ("LocalStoragePath").
std::string localStoragePath();
void setLocalStoragePath(std::string path);

// The program icon "AppIcon60x60", loaded when the defaults are registered; empty before.
gui::Image appIconImage();
void loadAppIconImage();

} // namespace tessaly
