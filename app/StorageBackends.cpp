#include "app/StorageBackends.h"

#include "core/Supervisor.h"
#include "storage/addressbook/AddressBookBackendClass.h"
#include "storage/box/BoxHelper.h"
#include "storage/dropbox/DropboxHelper.h"
#include "storage/StorageBackendClasses.h"
#include "storage/local/LocalStorageBackendClass.h"
#include "storage/googledrive/GDriveHelper.h"
#include "storage/owncloud/OwnCloudHelper.h"
#include "storage/onedrive/SkyDriveHelper.h"
#include "storage/sugarsync/SugarSyncHelper.h"
#include "storage/ftp/FTPHelper.h"

namespace tessaly {

void registerStorageBackendClasses(Supervisor& supervisor) {
    supervisor.setStorageBackendClass(kStorageLocal, std::make_shared<LocalStorageBackendClass>());
    supervisor.setStorageBackendClass(kStorageAddressbook, std::make_shared<AddressBookBackendClass>());
    supervisor.setStorageBackendClass(
        kStorageDropbox,
        std::make_shared<SharedStorageBackendClass<DropboxHelper, &sharedDropboxHelper, &DropboxHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageBox, std::make_shared<SharedStorageBackendClass<BoxHelper, &sharedBoxHelper, &BoxHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageFTP, std::make_shared<SharedStorageBackendClass<FTPHelper, &sharedFTPHelper, &FTPHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageGDrive,
        std::make_shared<SharedStorageBackendClass<GDriveHelper, &sharedGDriveHelper, &GDriveHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageSkyDrive,
        std::make_shared<SharedStorageBackendClass<SkyDriveHelper, &sharedSkyDriveHelper, &SkyDriveHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageSugarSync,
        std::make_shared<SharedStorageBackendClass<SugarSyncHelper, &sharedSugarSyncHelper, &SugarSyncHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageOwnCloud,
        std::make_shared<SharedStorageBackendClass<OwnCloudHelper, &sharedOwnCloudHelper, &OwnCloudHelper::unlink>>());
}

} // namespace tessaly
