#include "app/StorageBackends.h"

#include "contracts/StorageBackendClass.h"
#include "core/Supervisor.h"
#include "storage/LocalStorageHelper.h"

namespace tessaly {

namespace {

class LocalStorageBackendClass final : public StorageBackendClass {
public:
    std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return sharedLocalStorageHelper(); }
};

} // namespace

void registerStorageBackendClasses(Supervisor& supervisor) {
    supervisor.setStorageBackendClass(kStorageLocal, std::make_shared<LocalStorageBackendClass>());
}

} // namespace tessaly
