#pragma once
// The maker's HTTPS endpoints: the host comes from a setting (a default when it is absent), the path is fixed.
#include <optional>
#include <string>

namespace tessaly {

// "https://<host><path>"; none (and a log line) when the setting holds no plain host ("name" or "name:port").
std::optional<std::string> makerEndpointURL(const char* hostKey, const char* defaultHost, const char* path);

} // namespace tessaly
