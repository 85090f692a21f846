#pragma once
// Answers with files of the page's folder: a name of plain path parts only, a file that really lies inside the
// folder, and a content type from its extension.
#include <optional>
#include <string>
#include <string_view>

#include "display/HttpResponse.h"

namespace display {

// Whether a path relative to a folder has only plain parts (no empty, hidden, "." or ".." part, no backslash).
bool isPlainRelativePath(std::string_view path);

const char* contentTypeFor(std::string_view fileName);

// The file at `relativePath` in `folder` as an answer; none when it is not a plain path to a regular file in it.
std::optional<HttpResponse> fileResponse(const std::string& folder, std::string_view relativePath);

// The same for a file known by its full path (an image the program shows).
std::optional<HttpResponse> fileResponse(const std::string& path);

} // namespace display
