#pragma once
// Reading media files at an offset. The library reads every asset's bytes through one of these, so that tests can
// put short reads and read errors in its way.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace photos {

struct ReadResult {
    size_t count = 0;  // bytes placed at the start of the buffer
    int error = 0;     // errno of a failed read; 0 when the read worked (count 0 then means the end of the file)
};

class FileReader {
public:
    virtual ~FileReader() = default;
    // Reads up to buffer.size() bytes of the file at `offset`. May return fewer bytes than asked before the end.
    virtual ReadResult read(const std::string& path, int64_t offset, std::span<uint8_t> buffer) = 0;
};

// The file system: fills the buffer unless the file ends first; never follows a symbolic link at the path itself.
class SystemFileReader final : public FileReader {
public:
    ReadResult read(const std::string& path, int64_t offset, std::span<uint8_t> buffer) override;
};

} // namespace photos
