#include "app/StorageBackends.h"

#include "core/Supervisor.h"
#include "storage/StorageBackendClasses.h"

namespace tessaly {

void registerStorageBackendClasses(Supervisor& supervisor) {
    supervisor.setStorageBackendClass(kStorageLocal, std::make_shared<LocalStorageBackendClass>());
}

} // namespace tessaly
