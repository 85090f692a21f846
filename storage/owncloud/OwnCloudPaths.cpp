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

std::string ownCloudNormalizedRoot(std::string_view root) {
    const size_t start = root.find_first_not_of(" \t");
    std::string trimmed = start == std::string_view::npos
                              ? std::string()
                              : std::string(root.substr(start, root.find_last_not_of(" \t") - start + 1));
    std::string last = trimmed;
    while (!last.empty() && last.back() == '/') last.pop_back();
    last = last.substr(last.rfind('/') == std::string::npos ? 0 : last.rfind('/') + 1);
    if (last != kOwnCloudServiceFolder) trimmed = ownCloudJoined(trimmed, kOwnCloudServiceFolder);
    if (trimmed.empty() || trimmed.front() != '/') trimmed.insert(trimmed.begin(), '/');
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
