/*
 * Reads and writes one named value, with the keychain asked first and the plain settings as the
 * fallback. Exceptions derived from std::exception end here as a log line, so callers see an empty
 * value or a write without effect instead.
 */
#include "storage/KeychainItem.h"

#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/settings/Keychain.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"

namespace tessaly {

namespace {

constexpr char kKeychainFailedFormat[] = "Keychain item <%@> unusable: %@";

} // namespace

fnd::Value KeychainItem::read() const {
    try {
        if (auto stored = fnd::Keychain::shared().read(name_)) return *stored;
        fnd::Value plain = fnd::Settings::shared().objectForKey(name_);
        if (plain.isNull()) return {};
        // The keychain write comes before the removal: if it throws, the plain setting is still
        // there for a later read, though this read answers empty.
        fnd::Keychain::shared().write(name_, plain);
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), name_);
        return plain;
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kKeychainFailedFormat, name_, error.what()));
        return {};
    }
}

std::optional<std::string> KeychainItem::readText() const {
    const fnd::Value value = read();
    // A stored value of another type counts as no text.
    if (!value.isString()) return std::nullopt;
    return value.asString();
}

void KeychainItem::write(const fnd::Value& value) const {
    try {
        if (value.isNull()) {
            fnd::Keychain::shared().remove(name_);
        } else {
            fnd::Keychain::shared().write(name_, value);
        }
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kKeychainFailedFormat, name_, error.what()));
    }
}

} // namespace tessaly
