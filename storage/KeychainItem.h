#pragma once
// KeychainItem: one secret of a backend's settings (a login, a password, a token's expiry, a list of saved servers)
// in the keychain. A value still found under the same name in the plain settings (where an earlier version kept it)
// is moved into the keychain on the first read and removed from the settings. A keychain that cannot be read counts
// as holding nothing and is logged without the value.
#include "fnd/values/Value.h"

#include <optional>
#include <string>

namespace tessaly {

class KeychainItem {
public:
    explicit KeychainItem(std::string name) : name_(std::move(name)) {}

    fnd::Value read() const;
    std::optional<std::string> readText() const;
    // A null value removes the item.
    void write(const fnd::Value& value) const;
    void remove() const { write(fnd::Value()); }

private:
    std::string name_;
};

} // namespace tessaly
