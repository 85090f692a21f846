#pragma once
// AddressBookBackendClass: what the core knows of the address book as a storage type (0). The address book is not
// a file backend, so the core gets no storage-interface instance for it; the data manager talks to
// ABAddressBookHelper::sharedABAddressBookHelper() directly when the address book is the current storage.
//
//     supervisor.setStorageBackendClass(kStorageAddressbook, std::make_shared<AddressBookBackendClass>());
#include "contracts/StorageBackendClass.h"

#include <memory>

namespace tessaly {

class AddressBookBackendClass final : public StorageBackendClass {
public:
    std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return nullptr; }
};

} // namespace tessaly
