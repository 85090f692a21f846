#include "storage/owncloud/OwnCloudPaths.h"

#include "dev/ShellText.h"
#include "net/UrlEncoding.h"

#include <algorithm>

namespace tessaly {

std::string ownCloudJoined(std::string_view first, std::string_view second) {
    std::string joined;
    bool leading = !first.empty() ? first.front() == '/' : (!second.empty() && second.front() == '/');
    for (std::string_view part : {first, second}) {
        size_t start = 0;
        while (start <= part.size()) {
            const size_t slash = std::min(part.find('/', start), part.size());
            if (slash > start) {
                if (!joined.empty() || leading) joined += '/';
                joined += part.substr(start, slash - start);
            }
            start = slash + 1;
        }
    }
    if (joined.empty() && leading) return "/";
    return joined;
}

namespace {

std::string trimmedRoot(std::string_view root) {
    const size_t start = root.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    return std::string(root.substr(start, root.find_last_not_of(" \t") - start + 1));
}

// The root without trailing "/", for a look at how it ends.
std::string_view withoutTrailingSlashes(std::string_view root) {
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    return root;
}

std::string withLeadingSlash(std::string root) {
    if (root.empty() || root.front() != '/') root.insert(root.begin(), '/');
    return root;
}

} // namespace

std::string ownCloudNormalizedRoot(std::string_view root) {
    std::string trimmed = trimmedRoot(root);
    const std::string_view path = withoutTrailingSlashes(trimmed);
    const std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (last != kOwnCloudServiceFolder) trimmed = ownCloudJoined(trimmed, kOwnCloudServiceFolder);
    return withLeadingSlash(std::move(trimmed));
}

std::string ownCloudCompletedRoot(std::string_view root) {
    std::string trimmed = withLeadingSlash(trimmedRoot(root));
    if (!withoutTrailingSlashes(trimmed).ends_with(kOwnCloudServiceFolder)) {
        trimmed = ownCloudJoined(trimmed, kOwnCloudServiceFolder);
    }
    return trimmed;
}

bool ownCloudIsLoopbackAddress(const std::string& url) {
    const auto origin = net::originOf(url);
    if (!origin) return false;
    const std::string host = origin->substr(origin->find("://") + 3);
    return host.rfind("127.", 0) == 0 || host.rfind("localhost:", 0) == 0 || host.rfind("[::1]:", 0) == 0;
}

OwnCloudAddressParts ownCloudSplitCredentials(std::string_view typed) {
    OwnCloudAddressParts parts{std::string(typed), std::nullopt, std::nullopt};
    const size_t scheme = typed.find("://");
    const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t end = std::min(typed.find_first_of("/?#", start), typed.size());
    const size_t at = typed.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) return parts;
    const std::string_view userInfo = typed.substr(start, at - start);
    const size_t colon = userInfo.find(':');
    const auto decoded = [](std::string_view text) { return net::percentDecoded(text).value_or(std::string(text)); };
    parts.login = decoded(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) parts.password = decoded(userInfo.substr(colon + 1));
    parts.address = std::string(typed.substr(0, start)) + std::string(typed.substr(at + 1));
    return parts;
}

std::optional<std::string> ownCloudListedName(std::string_view encodedName) {
    auto decoded = net::percentDecoded(encodedName);
    if (!decoded) return std::nullopt;
    std::erase(*decoded, '/');
    if (!dev::isPlainPathComponent(*decoded)) return std::nullopt;
    return decoded;
}

} // namespace tessaly
