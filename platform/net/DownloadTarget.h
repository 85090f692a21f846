#pragma once
// net::DownloadTarget: the file a download goes into. Bytes are written to a fresh file beside the target, which
// takes the target's place only when the answer is whole; what a resumed transfer adds is appended to that same
// fresh file, never to a stale file left at the target.
#include "fnd/files/AtomicFileWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

class DownloadTarget {
public:
    explicit DownloadTarget(std::optional<std::string> target);

    bool active() const { return target_.has_value(); }
    uint64_t written() const { return written_; }

    // Each returns an error text, empty on success. write() opens the fresh file on first use.
    std::string write(std::string_view bytes);
    // Renames the fresh file over the target (an empty answer makes an empty file).
    std::string commit();
    // Drops what was written: the next answer starts from byte 0.
    void restart();

private:
    std::string open();

    std::optional<std::string> target_;
    std::optional<fnd::AtomicFileWriter> writer_;
    uint64_t written_ = 0;
};

} // namespace net
