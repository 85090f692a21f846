#pragma once
// Path texts, worked on as text alone (nothing is looked up on the disk).
#include <string>
#include <string_view>

namespace fnd {

// `folder` + "/" + `name`, with one slash between them; `name` alone when `folder` is empty.
std::string joinPath(std::string_view folder, std::string_view name);
// The last component ("c" of "/a/b/c" and of "/a/b/c/"); "/" for "/".
std::string lastPathComponent(std::string_view path);
// The path without its last component ("/a/b" of "/a/b/c", "/" of "/a", "" of "a").
std::string deletingLastPathComponent(std::string_view path);
// The text after the last dot of the last component ("gz" of "a.tar.gz"); empty for none or a leading dot only.
std::string pathExtension(std::string_view path);
// Without "." components, repeated and trailing slashes, and with "x/.." pairs resolved in the text.
std::string normalizedPath(std::string_view path);

} // namespace fnd
