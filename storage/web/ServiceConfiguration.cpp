/*
 * Registers a service's build values as defaults in the shared settings and reads settings back as
 * text; registration has to come first for a read to find those defaults.
 */
#include "storage/web/ServiceConfiguration.h"

#include "fnd/settings/Settings.h"
#include "fnd/values/Value.h"

namespace tessaly {

void registerConfigurationDefaults(std::initializer_list<std::pair<const char*, const char*>> defaults) {
    fnd::Value registered = fnd::Value::dictionary();
    for (const auto& [key, value] : defaults) registered.set(key, fnd::Value(value));
    fnd::Settings::shared().registerDefaults(registered);
}

std::string configurationValue(const char* key) { return fnd::Settings::shared().stringForKey(key).value_or(""); }

} // namespace tessaly
