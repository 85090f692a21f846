/*
 * Defines the process-wide flags and limits, and guards the two shared values that do not fit in
 * an atomic, the storage path and the icon. The flags are read and written directly, without a
 * lock. The path and the icon are reached through functions that share one mutex and hand out
 * copies.
 */
#include "core/Mirrors.h"

#include "gui/Image.h"

#include <mutex>

namespace tessaly {

// The constructor is constexpr, so the mirrors hold these values before any code runs, static
// initialisers included. Relaxed order makes each access whole but orders nothing else: a set flag
// does not tell a reader that other data written before it is visible.
Mirror<bool> fAutoScanPkgEnabled{false};
Mirror<bool> fAutoScanAppStoreAppsEnabled{false};
Mirror<bool> fAutoScanStockAppsEnabled{false};
Mirror<bool> fAutoScanOtherOptionsEnabled{false};
Mirror<bool> fAutoScanPhotosEnabled{false};
Mirror<bool> fAutoScanVideosEnabled{false};
Mirror<bool> fICalIntegrationEnabled{false};
Mirror<bool> fBackupDebsEnabled{false};
Mirror<bool> fRestoreFromDebsEnabled{false};
Mirror<bool> fSoundEnabled{false};
Mirror<bool> fVibrateEnabled{false};
Mirror<bool> fBackupDescriptionEnabled{false};
Mirror<bool> fBackupTitleEnabled{false};
Mirror<bool> fConfirmBackup{false};
Mirror<bool> fConfirmRestore{false};
Mirror<bool> fFreeSpaceCheckEnabled{false};
Mirror<bool> fPkgFWCompatibilityCheckEnabled{false};
Mirror<bool> fCloudStorageOnWifiOnly{false};
Mirror<bool> fPluggedInDeviceOnly{false};
Mirror<bool> fEncryptBackupEnabled{false};
Mirror<bool> fUseSameEncryptionKeyEnabled{false};
Mirror<float> fMinDeviceBatteryLevel{0.0f};

Mirror<int32_t> maximumBackupsInAddressbook{0};
Mirror<int32_t> maximumBackupsInBox{0};
Mirror<int32_t> maximumBackupsInDropbox{0};
Mirror<int32_t> maximumBackupsInFTP{0};
Mirror<int32_t> maximumBackupsInGDrive{0};
Mirror<int32_t> maximumBackupsInLocal{0};
Mirror<int32_t> maximumBackupsInOwnCloud{0};
Mirror<int32_t> maximumBackupsInSkyDrive{0};
Mirror<int32_t> maximumBackupsInSugarSync{0};

// Starts clear, which reads as restore mode until the main screen writes it.
Mirror<bool> fBackupMode{false};
Mirror<bool> fAutobackupRequested{false};
Mirror<bool> fLaunchedFromNotification{false};
Mirror<bool> fReturnedFromBackground{false};

namespace {

constexpr char kAppIconName[] = "AppIcon60x60";

// Never destroyed, as the path below: a worker still at work when the process ends may read it then.
std::mutex& mirrorTextLock() {
    static auto* const lock = new std::mutex;
    return *lock;
}

std::string& localStoragePathStorage() {
    static auto* const path = new std::string;
    return *path;
}

gui::Image& appIconStorage() {
    static gui::Image image;
    return image;
}

} // namespace

std::string localStoragePath() {
    std::lock_guard guard(mirrorTextLock());
    // The copy is made while the lock is held, so a later setLocalStoragePath() cannot change the
    // text a caller is using.
    return localStoragePathStorage();
}

void setLocalStoragePath(std::string path) {
    std::lock_guard guard(mirrorTextLock());
    localStoragePathStorage() = std::move(path);
}

gui::Image appIconImage() {
    std::lock_guard guard(mirrorTextLock());
    return appIconStorage();
}

void loadAppIconImage() {
    // Loaded before the lock is taken, so that readers of the path or the icon wait only for the
    // move.
    gui::Image image = gui::Image::named(kAppIconName);
    std::lock_guard guard(mirrorTextLock());
    appIconStorage() = std::move(image);
}

} // namespace tessaly
