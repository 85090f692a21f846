#pragma once
// The storage interface of the backends that need a login: connecting and disconnecting an account.
#include "contracts/StorageHelperProtocol.h"

namespace tessaly {

class ConnectionOrientedStorageHelperProtocol : public virtual StorageHelperProtocol {
public:
    // Starts the login, presented over the registered caller (then a view controller).
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool isLoggedIn() const = 0;
    // The account as the settings show it.
    virtual std::string accountName() const = 0;

    // Optional: prepares the lookup of a session's files.
    virtual bool respondsToPreloadFileRef() const { return false; }
    virtual void preloadFileRefUsingDate(fnd::Date sessionDate) { (void)sessionDate; }
};

} // namespace tessaly
