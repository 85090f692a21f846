#pragma once
// SharedStorageBackendClass: what the composition root hands the core for one storage type, made from the backend's
// own shared-instance accessor (and, for account-based backends, the operation that forgets the stored account and
// the one that lets the shared instance go).
//
//     supervisor.setStorageBackendClass(kStorageBox,
//         std::make_shared<SharedStorageBackendClass<BoxHelper, &sharedBoxHelper, &BoxHelper::unlink,
//                                                    &releaseSharedBackend<BoxHelper>>>());
#include "contracts/StorageBackendClass.h"

#include <memory>

namespace tessaly {

template <class Helper, std::shared_ptr<Helper> (*SharedInstance)(), void (*Unlink)() = nullptr,
          void (*Release)() = nullptr>
class SharedStorageBackendClass final : public StorageBackendClass {
public:
    std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return SharedInstance(); }
    void unlink() override {
        if constexpr (Unlink != nullptr) Unlink();
    }
    void release() override {
        if constexpr (Release != nullptr) Release();
    }
};

} // namespace tessaly
