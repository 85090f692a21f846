#pragma once
// Reading the kernel's small text files (/proc, /sys) line by line.
#include <string>
#include <string_view>

namespace dev {

// The whole file, or an empty text when it cannot be read.
std::string readTextFile(const std::string& path);

// Calls `handler` with each line of `text`, without its line feed.
template <class Handler> void forEachLine(std::string_view text, Handler handler) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        handler(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace dev
