#include "storage/owncloud/OwnCloudPaths.h"

#include "dev/ShellText.h"
#include "net/UrlEncoding.h"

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

std::optional<std::string> ownCloudListedName(std::string_view encodedName) {
    auto decoded = net::percentDecoded(encodedName);
    if (!decoded) return std::nullopt;
    std::erase(*decoded, '/');
    if (!dev::isPlainPathComponent(*decoded)) return std::nullopt;
    return decoded;
}

} // namespace tessaly
