#pragma once
// AssetRepresentation: the bytes of one asset as a file: its name, its size, and reads at an offset.
#include "photos/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace photos {

class LibraryStore;

class AssetRepresentation {
public:
    AssetRepresentation(std::shared_ptr<LibraryStore> store, std::string path, std::string filename, int64_t size,
                        std::string url);

    // The file's name ("IMG_0001.JPG").
    const std::string& filename() const { return filename_; }
    // Bytes, as the file was when the representation was made.
    int64_t size() const { return size_; }
    const std::string& url() const { return url_; }

    // Copies up to buffer.size() bytes starting at `offset` into the buffer and returns how many. Fewer than asked
    // may come before the end; 0 with `error` set is a failed read (an offset outside the asset included), 0
    // without it the end of the asset.
    size_t getBytes(std::span<uint8_t> buffer, int64_t offset, Error* error = nullptr) const;

private:
    std::shared_ptr<LibraryStore> store_;
    std::string path_;
    std::string filename_;
    int64_t size_;
    std::string url_;
};

} // namespace photos
