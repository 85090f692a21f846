/*
 * Builds an HTTPS address from a configurable host and a fixed path. A setting that is absent or
 * not a string gives the default host, while an empty string counts as a setting and is refused.
 */
#include "core/MakerEndpoints.h"

#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"

#include <algorithm>

namespace tessaly {

namespace {

bool isPlainHost(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        // Leaving out "/", "@", "?" and "#" keeps the setting from adding a path, user name or
        // query to the address.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':';
    });
}

} // namespace

std::optional<std::string> makerEndpointURL(const char* hostKey, const char* defaultHost, const char* path) {
    const fnd::Value setting = fnd::Settings::shared().objectForKey(hostKey);
    const std::string host = setting.isString() ? setting.asString() : defaultHost;
    if (!isPlainHost(host)) {
        FND_LOG(fnd::format("The setting <%@> holds no host", hostKey));
        return std::nullopt;
    }
    return "https://" + host + path;
}

} // namespace tessaly
