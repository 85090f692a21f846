#pragma once
// A service's values of the build (its addresses, its client identifier) kept as registered settings, so that the
// settings override what the build carries and nothing secret is written into code paths that log.
#include <initializer_list>
#include <string>
#include <utility>

namespace tessaly {

// Registers each setting with the build's value as its default.
void registerConfigurationDefaults(std::initializer_list<std::pair<const char*, const char*>> defaults);
// The setting's text; empty when it has none.
std::string configurationValue(const char* key);

} // namespace tessaly
