#include "fnd/values/ZlibStream.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

namespace fnd {

namespace {

// zlib counts in unsigned int; longer buffers are fed in pieces of this size.
constexpr size_t kMaxChunk = UINT_MAX / 2;
constexpr int kWindowBits = 15;
constexpr int kGzipWindow = 16;
constexpr int kDetectWindow = 32;
constexpr int kMemoryLevel = 8;
// History texts and package lists inflate to about ten times their size.
constexpr size_t kExpectedRatio = 8;

Bytef* bytesOf(std::string_view data) { return reinterpret_cast<Bytef*>(const_cast<char*>(data.data())); }

int windowBitsFor(StreamWrapper wrapper) {
    switch (wrapper) {
    case StreamWrapper::Zlib: return kWindowBits;
    case StreamWrapper::Gzip: return kWindowBits + kGzipWindow;
    case StreamWrapper::Detect: return kWindowBits + kDetectWindow;
    }
    return kWindowBits;
}

// Feeds the next piece of `data` when zlib has used up the last one.
void feed(z_stream& stream, std::string_view data, size_t& consumed) {
    if (stream.avail_in != 0 || consumed >= data.size()) return;
    const size_t piece = std::min(data.size() - consumed, kMaxChunk);
    stream.next_in = bytesOf(data.substr(consumed, piece));
    stream.avail_in = static_cast<uInt>(piece);
    consumed += piece;
}

// zlib writes into a small window that stays in cache, and each filled piece is appended to the output: the output
// grows without being zero-filled first, and without the copies of a buffer resized ahead of zlib.
constexpr size_t kWindow = 256 * 1024;

enum class StepResult { Continue, End, Failed };

// Outputs from this size on are asked to be backed by huge pages: a 100 MiB text then costs some fifty page faults
// instead of 25,600, which is most of what keeping the whole output costs beyond zlib's own work. Where the system
// offers none, the advice is ignored.
constexpr size_t kHugePagesFrom = size_t{8} << 20;

// Advises the heap block of `out` once per block (a string that grows moves to a new one).
class HugePageAdvice {
public:
    void apply(const std::string& out) {
        if (out.capacity() < kHugePagesFrom || out.data() == advised_) return;
        advised_ = out.data();
        const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<uintptr_t>(out.data());
        const uintptr_t begin = (start + page - 1) & ~(page - 1);
        const uintptr_t end = (start + out.capacity()) & ~(page - 1);
        if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }

private:
    const char* advised_ = nullptr;
};

// Runs `step` (one deflate or inflate call) until it reports the end, appending what each call writes to `out`.
// Stops with Failed as soon as `out` would hold more than maxOutput bytes.
template <class Step> StepResult pump(z_stream& stream, std::string_view data, std::string& out, size_t maxOutput,
                                     Step&& step) {
    // Not zero-filled: zlib writes before anything reads.
    const std::unique_ptr<Bytef[]> window(new Bytef[kWindow]);
    size_t consumed = 0;
    HugePageAdvice advice;
    for (;;) {
        advice.apply(out);
        feed(stream, data, consumed);
        stream.next_out = window.get();
        stream.avail_out = static_cast<uInt>(kWindow);
        const StepResult result = step(consumed == data.size());
        const size_t produced = kWindow - stream.avail_out;
        if (produced > maxOutput - out.size()) return StepResult::Failed;
        out.append(reinterpret_cast<const char*>(window.get()), produced);
        if (result != StepResult::Continue) return result;
    }
}

} // namespace

std::string deflateStream(std::string_view data, int level, StreamWrapper wrapper) {
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION)
        throw std::invalid_argument("deflateStream: level " + std::to_string(level) + " is not between -1 and 9");
    if (wrapper == StreamWrapper::Detect) throw std::invalid_argument("deflateStream: a stream needs one wrapper");
    if (data.empty()) return {};
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBitsFor(wrapper), kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    std::string out;
    const StepResult result = pump(stream, data, out, SIZE_MAX, [&stream](bool allFed) {
        const int status = deflate(&stream, allFed ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_END) return StepResult::End;
        return status == Z_STREAM_ERROR ? StepResult::Failed : StepResult::Continue;
    });
    deflateEnd(&stream);
    if (result == StepResult::Failed) throw std::runtime_error("deflateStream: stream error");
    return out;
}

std::optional<std::string> inflateStream(std::string_view data, size_t maxOutput, StreamWrapper wrapper) {
    if (data.empty()) return std::string();
    z_stream stream{};
    if (inflateInit2(&stream, windowBitsFor(wrapper)) != Z_OK) return std::nullopt;
    std::string out;
    // Room for the usual ratio of text up front; reserved memory that zlib never reaches is never touched.
    out.reserve(std::min(maxOutput, std::max<size_t>(data.size() * kExpectedRatio, kWindow)));
    const StepResult result = pump(stream, data, out, maxOutput, [&stream](bool allFed) {
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) return StepResult::End;
        if (status == Z_OK) return StepResult::Continue;
        // No progress: the input is used up before the end (cut short), or zlib needs room it already has.
        if (status == Z_BUF_ERROR && !(stream.avail_in == 0 && allFed)) return StepResult::Continue;
        return StepResult::Failed;
    });
    inflateEnd(&stream);
    if (result != StepResult::End) return std::nullopt;
    return out;
}

uint32_t crc32Of(std::string_view data) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < data.size()) {
        const size_t piece = std::min(data.size() - done, kMaxChunk);
        crc = ::crc32(crc, bytesOf(data.substr(done, piece)), static_cast<uInt>(piece));
        done += piece;
    }
    return static_cast<uint32_t>(crc);
}

} // namespace fnd
