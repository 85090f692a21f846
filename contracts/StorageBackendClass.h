#pragma once
// What the core knows of a storage backend's class: its shared instance (set by the backend's create operation, which
// replaces an earlier one) and, for account-based backends, the forgetting of the stored authorisation. The program's
// composition root hands one per storage type to the control centre; the core then talks to the instance only
// through the storage interface.
#include <memory>

namespace tessaly {

class StorageHelperProtocol;

class StorageBackendClass {
public:
    virtual ~StorageBackendClass() = default;
    // Empty until the backend's create operation has run.
    virtual std::shared_ptr<StorageHelperProtocol> sharedInstance() const = 0;
    // Forgets the stored account; runs whether or not an instance exists. Nothing for backends without accounts.
    virtual void unlink() {}
    // Lets the shared instance go: it ends, with its timers and observers, once nothing else holds it, and the
    // backend's create operation makes a new one. Nothing for backends that keep theirs.
    virtual void release() {}
};

} // namespace tessaly
