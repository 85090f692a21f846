/*
 * Gives the supervisor one backend class object for each storage type, keyed by its kStorage
 * constant. Local storage and the address book have classes of their own; the account-based
 * services share one template, which differs only in the helper type and the functions it is
 * given. A new account service needs a helper, a shared-instance function, a static unlink and an
 * entry here.
 */
#include "app/StorageBackends.h"

#include "core/Supervisor.h"
#include "storage/addressbook/AddressBookBackendClass.h"
#include "storage/box/BoxHelper.h"
#include "storage/dropbox/DropboxHelper.h"
#include "storage/CloudBackendSupport.h"
#include "storage/StorageBackendClasses.h"
#include "storage/local/LocalStorageBackendClass.h"
#include "storage/googledrive/GDriveHelper.h"
#include "storage/owncloud/OwnCloudHelper.h"
#include "storage/onedrive/SkyDriveHelper.h"
#include "storage/sugarsync/SugarSyncHelper.h"
#include "storage/ftp/FTPHelper.h"

namespace tessaly {

namespace {

// An account-based backend: its account can be forgotten, and its instance let go when the person leaves it.
template <class Helper, std::shared_ptr<Helper> (*SharedInstance)(), void (*Unlink)()>
using Backend = SharedStorageBackendClass<Helper, SharedInstance, Unlink, &releaseSharedBackend<Helper>>;

} // namespace

void registerStorageBackendClasses(Supervisor& supervisor) {
    supervisor.setStorageBackendClass(kStorageLocal, std::make_shared<LocalStorageBackendClass>());
    supervisor.setStorageBackendClass(kStorageAddressbook, std::make_shared<AddressBookBackendClass>());
    // The accessor's type names the helper, so pairing it with another service's accessor fails to
    // compile. The unlink argument is a plain function without parameters or result, so another
    // helper's unlink would compile unnoticed: check that argument by eye when copying an entry.
    supervisor.setStorageBackendClass(
        kStorageDropbox,
        std::make_shared<Backend<DropboxHelper, &sharedDropboxHelper, &DropboxHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageBox, std::make_shared<Backend<BoxHelper, &sharedBoxHelper, &BoxHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageFTP, std::make_shared<Backend<FTPHelper, &sharedFTPHelper, &FTPHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageGDrive,
        std::make_shared<Backend<GDriveHelper, &sharedGDriveHelper, &GDriveHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageSkyDrive,
        std::make_shared<Backend<SkyDriveHelper, &sharedSkyDriveHelper, &SkyDriveHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageSugarSync,
        std::make_shared<Backend<SugarSyncHelper, &sharedSugarSyncHelper, &SugarSyncHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageOwnCloud,
        std::make_shared<Backend<OwnCloudHelper, &sharedOwnCloudHelper, &OwnCloudHelper::unlink>>());
}

} // namespace tessaly
