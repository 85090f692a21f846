#pragma once
// What the fuzz targets share: the input as text, cut into pieces at a separator byte, and a private file that
// holds it for the readers that take a path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fuzzing {

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The pieces between the separators ("a\0b" gives "a" and "b" for '\0'), so that one input can carry several
// values of a decoder at once.
inline std::vector<std::string> pieces(std::string_view bytes, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t end = bytes.find(separator, start);
        out.emplace_back(bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// A file of this process below TMPDIR (or /tmp) that holds the bytes; the same path for every input.
inline const std::string& fileHolding(std::string_view bytes) {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/tessaly-fuzz-" + std::to_string(getpid());
    }();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
    return path;
}

// Fails the run: a property of a decoder's output that must hold for every input did not.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

} // namespace fuzzing
