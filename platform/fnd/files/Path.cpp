/*
 * Cuts, joins and simplifies path texts by looking for slashes and dots. Trailing slashes are
 * dropped before a component is sought, so "/a/b/" and "/a/b" give the same answers, and the
 * root's single slash survives as a special case.
 */
#include "fnd/files/Path.h"

#include <vector>

namespace fnd {

namespace {

std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

} // namespace

// "/a/" and "/b" give "/a/b"; an empty name leaves the slash at the end, "/a/".
std::string joinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    std::string path(withoutTrailingSlashes(folder));
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string lastPathComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    if (path == "/") return "/";
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (path == "/") return "/";
    // For "/a" the slash is at 0 and the parent is empty, which stands for the root; for "/a//b"
    // the parent "/a/" still has a slash to lose.
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return parent.empty() ? "/" : std::string(parent);
}

std::string pathExtension(std::string_view path) {
    const std::string name = lastPathComponent(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// "/a/./b//../c" keeps a and b, drops b at "..", then adds c: "/a/c". An empty path gives ".".
std::string normalizedPath(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." that has nothing to cancel is kept in a relative path, so "../x/../.."
            // becomes "../..".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute) continue; // nothing is above the root
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

} // namespace fnd
