/*
 * Turns a file into an HTTP answer with its bytes and a content type. The form with a folder
 * checks the text of the relative path, then resolves links and checks the real location, and only
 * then calls the form with one path, which reads a regular file of up to 16 MiB into memory. That
 * second form does not check where the file lies, so its caller must choose the path.
 */
#include "display/FileResponder.h"

#include "display/HttpRequest.h"
#include "fnd/files/FileStream.h"

#include <climits>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace display {

namespace {

constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

struct TypeOfExtension {
    std::string_view extension;
    const char* type;
};
constexpr TypeOfExtension kTypes[] = {
    {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"}, {".json", "application/json"},
    {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
    {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".wav", "audio/wav"}, {".caf", "audio/x-caf"},
    {".mp3", "audio/mpeg"}, {".m4a", "audio/mp4"}, {".aiff", "audio/aiff"}, {".woff2", "font/woff2"},
};

// realpath() also fails for a path that does not exist, so a missing file ends as nullopt here.
std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

} // namespace

bool isPlainRelativePath(std::string_view path) {
    if (path.empty() || path.find('\\') != std::string_view::npos) return false;
    // Each pass checks the part before the next slash: "a/b.css" passes with "a" and then "b.css",
    // while "a//b" and "a/" fail at an empty part and "../a" at its leading dot.
    while (true) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part.empty() || part.front() == '.') return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

const char* contentTypeFor(std::string_view fileName) {
    // The last dot counts and case does not: "A.PNG" gives image/png, while "x.tar.gz" looks for
    // ".gz", finds no entry and gets the default.
    size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension = asciiLowered(fileName.substr(dot));
        for (const auto& [ext, type] : kTypes)
            if (ext == extension) return type;
    }
    return "application/octet-stream";
}

std::optional<HttpResponse> fileResponse(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxFileBytes)
        return std::nullopt;
    fnd::InputFileStream in(path);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    HttpResponse response;
    response.body = bytes.str();
    response.headers.emplace_back("Content-Type", contentTypeFor(path));
    return response;
}

std::optional<HttpResponse> fileResponse(const std::string& folder, std::string_view relativePath) {
    if (!isPlainRelativePath(relativePath)) return std::nullopt;
    // Both sides are resolved so that they compare as real paths. The slash added to the root
    // below keeps "/srv/page" from matching "/srv/page2/x".
    auto root = realPath(folder);
    auto file = realPath(folder + "/" + std::string(relativePath));
    // A link inside the folder must not lead out of it.
    if (!root || !file || !file->starts_with(*root + "/")) return std::nullopt;
    return fileResponse(*file);
}

} // namespace display
