/*
 * Serves the bytes of one asset by passing each call to the store's reader, with the size given at
 * construction as the bound for offsets and no position kept between calls.
 */
#include "photos/AssetRepresentation.h"

#include "photos/LibraryStore.h"

#include <algorithm>

namespace photos {

AssetRepresentation::AssetRepresentation(std::shared_ptr<LibraryStore> store, std::string path, std::string filename,
                                         int64_t size, std::string url)
    : store_(std::move(store)), path_(std::move(path)), filename_(std::move(filename)), size_(size),
      url_(std::move(url)) {}

size_t AssetRepresentation::getBytes(std::span<uint8_t> buffer, int64_t offset, Error* error) const {
    if (offset < 0 || offset > size_) {
        if (error)
            *error = Error(error_code::kDataUnavailable, "Offset " + std::to_string(offset) + " is outside <" +
                                                              filename_ + "> of " + std::to_string(size_) + " bytes");
        return 0;
    }
    // With a size of 100, offset 100 is the end and gives 0 without an error, while 101 was
    // refused above.
    if (buffer.empty() || offset == size_) return 0;
    const ReadResult result = store_->reader().read(path_, offset, buffer);
    // An error after some bytes is not reported here: the caller gets the bytes that arrived and
    // can continue from there.
    if (result.count == 0 && result.error != 0) {
        if (error) *error = systemError(error_code::kDataUnavailable, "Couldn't read <" + filename_ + ">", result.error);
        return 0;
    }
    return std::min(result.count, buffer.size());
}

} // namespace photos
