#pragma once
// PartWriter: writes the encrypted text of a plain stream (what "openssl enc -e -a -salt -aes-256-cbc"
// writes: the salted header and the cipher text, Base64 in lines of 64 characters) straight into parts of a fixed
// size, as split would cut it. Reading the plain stream, the cipher, the Base64 and the writing of parts run on
// threads of their own, each handing its pieces to the next through a short queue, so that they overlap and the
// memory held stays the same however long the stream is.
#include "model/FileCipher.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tessaly {

struct PartWriterOutcome {
    // True when the stream was read to its end and every part was written whole.
    bool written = false;
    // What was read, and what the parts hold.
    uint64_t plainBytes = 0;
    uint64_t textBytes = 0;
    size_t parts = 0;
    // The text needed more parts than allowed; nothing beyond the last allowed part was written.
    bool tooManyParts = false;
    // What went wrong, for the log and the step's error text; empty when written.
    std::string error;
};

class PartWriter {
public:
    // Reads up to `capacity` bytes of the plain stream into `data`: 0 at its end, none when it cannot be read.
    using Read = std::function<std::optional<size_t>(char* data, size_t capacity)>;
    // The path of the part numbered `index` (from 0).
    using PartPath = std::function<std::string(size_t index)>;

    // Parts of `partBytes` bytes each but the last, at most `maximumParts` of them; each is created anew (mode 0600)
    // and must not exist yet. With `stream` the parts hold the encrypted text, without it the stream as it is.
    PartWriter(std::optional<EncryptingStream> stream, uint64_t partBytes, size_t maximumParts, PartPath partPath);

    // Reads the stream on the calling thread until its end and answers once every part is written (or the writing
    // failed, after which the stream is no longer read). Runs once.
    PartWriterOutcome run(const Read& read);

private:
    std::optional<EncryptingStream> stream_;
    uint64_t partBytes_;
    size_t maximumParts_;
    PartPath partPath_;
};

} // namespace tessaly
