#pragma once
// A file written piece by piece under a temporary name beside its target that takes the target's name only when
// committed whole; dropped uncommitted, it leaves nothing behind.
#include "fnd/files/FileError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fnd {

class AtomicFileWriter {
public:
    // Creates the temporary file (exclusively, with `mode`) in the target's folder, which must exist.
    static FileResult<AtomicFileWriter> begin(const std::string& target, uint32_t mode = 0600);

    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    // Removes the temporary file unless committed.
    ~AtomicFileWriter();

    FileResult<void> write(std::string_view bytes);
    // Flushes to the disk and renames over the target (replacing a file there). The writer is finished either way;
    // a failed commit removes the temporary file.
    FileResult<void> commit();

    const std::string& target() const { return target_; }
    const std::string& temporaryPath() const { return temporaryPath_; }

private:
    AtomicFileWriter(std::string target, std::string temporaryPath, int descriptor);
    void discard();

    std::string target_;
    std::string temporaryPath_;
    int descriptor_ = -1;
};

} // namespace fnd
