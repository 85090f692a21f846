#pragma once
// The keychain: named secret items (passwords, tokens, dates, lists of saved servers) kept encrypted at rest with
// AES-256-GCM, in files of mode 0600 in a folder of mode 0700. Item values never reach a log or an error text.
// Safe from any thread and between processes.
#include "fnd/values/Value.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

// A keychain that cannot be read or written: a damaged, tampered or truncated file, a missing key, an I/O failure.
class KeychainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Keychain {
public:
    static constexpr const char* deviceFolder = "/var/Keychains";
    static constexpr const char* keyFileName = "tessaly.key";
    static constexpr const char* itemsFileName = "tessaly.keychain";

    // The device's keychain in /var/Keychains.
    static Keychain& shared();
    // A keychain in another folder (tests outside a device). Nothing is touched until the first call.
    explicit Keychain(std::string folder);

    // The item's value, or none when there is no such item. Throws KeychainError.
    std::optional<Value> read(std::string_view name) const;
    // Stores an item, replacing one of the same name. The key is made on first use. Throws KeychainError, or
    // std::invalid_argument for an empty name or a value a property list cannot hold.
    void write(std::string_view name, const Value& value);
    // Removes an item; false when there was none. Throws KeychainError.
    bool remove(std::string_view name);
    std::vector<std::string> names() const;

    const std::string& folder() const { return folder_; }

private:
    class Store;
    std::string folder_;
    mutable std::mutex mutex_;
};

} // namespace fnd
