#pragma once
// LocalStorageBackendClass: what the core knows of the local folder as a storage type (5), its shared instance.
//
//     supervisor.setStorageBackendClass(kStorageLocal, std::make_shared<LocalStorageBackendClass>());
#include "storage/StorageBackendClasses.h"
#include "storage/local/LocalStorageHelper.h"

namespace tessaly {

using LocalStorageBackendClass = SharedStorageBackendClass<LocalStorageHelper, &sharedLocalStorageHelper>;

} // namespace tessaly
