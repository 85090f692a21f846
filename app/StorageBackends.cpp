#include "app/StorageBackends.h"

#include "core/Supervisor.h"
#include "storage/BoxHelper.h"
#include "storage/DropboxHelper.h"
#include "storage/StorageBackendClasses.h"
#include "storage/ftp/FTPHelper.h"

namespace tessaly {

void registerStorageBackendClasses(Supervisor& supervisor) {
    supervisor.setStorageBackendClass(kStorageLocal, std::make_shared<LocalStorageBackendClass>());
    supervisor.setStorageBackendClass(
        kStorageDropbox,
        std::make_shared<SharedStorageBackendClass<DropboxHelper, &sharedDropboxHelper, &DropboxHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageBox, std::make_shared<SharedStorageBackendClass<BoxHelper, &sharedBoxHelper, &BoxHelper::unlink>>());
    supervisor.setStorageBackendClass(
        kStorageFTP, std::make_shared<SharedStorageBackendClass<FTPHelper, &sharedFTPHelper, &FTPHelper::unlink>>());
}

} // namespace tessaly
