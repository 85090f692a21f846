#pragma once
// FtpKeychainItem: one secret of the FTP settings ("FTPPassword", "FTPHosts") in the keychain. A value still found
// under the same name in the plain settings (an earlier version kept it there) is moved into the keychain on the
// first read. A keychain that cannot be read counts as holding nothing and is logged without the value.
#include "fnd/values/Value.h"

#include <string>

namespace tessaly {

class FtpKeychainItem {
public:
    explicit FtpKeychainItem(std::string name) : name_(std::move(name)) {}

    fnd::Value read() const;
    // A null value removes the item.
    void write(const fnd::Value& value) const;

private:
    std::string name_;
};

} // namespace tessaly
