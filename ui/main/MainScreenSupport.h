#pragma once
// What the main screen's parts ask of the process state in several places.
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "model/CydiaFileManager.h"

#include <memory>

namespace tessaly::main_screen {

inline std::shared_ptr<CydiaFileManager> dataManager() {
    return CydiaFileManager::sharedCydiaFileManager();
}

inline bool anyScanEnabled() {
    return fAutoScanPkgEnabled || fAutoScanAppStoreAppsEnabled || fAutoScanStockAppsEnabled ||
           fAutoScanOtherOptionsEnabled || fAutoScanPhotosEnabled || fAutoScanVideosEnabled;
}

// Neither the address book nor the local folder.
inline bool isRemoteStorage() {
    auto& supervisor = Supervisor::sharedSupervisor();
    return !supervisor.isStorageAddressbook() && !supervisor.isStorageLocal();
}

} // namespace tessaly::main_screen
