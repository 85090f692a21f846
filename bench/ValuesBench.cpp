// The value benchmarks' driver: writes the fixtures, and times or measures one operation of the history text,
// the keyed archive or zlib on a fixture file. scripts/bench runs it inside a device next to bench/reference.py.
//
//   tessaly-bench-values fixtures DIR
//   tessaly-bench-values time OPERATION FILE RUNS     prints the median CPU time in milliseconds
//   tessaly-bench-values peak OPERATION FILE          prints the KiB of resident memory the operation added
//   tessaly-bench-values base64 MIB RUNS              decodes MIB of bytes in openssl's Base64 lines with the stream
//                                                     decoder (its widest and its portable instructions), with the
//                                                     decoder it had before (a line of 64 at a time, four lookups a
//                                                     group) and with base64Decode(), taking turns; prints each
//                                                     one's median CPU milliseconds and GB/s of text
#include "BenchClock.h"
#include "BenchFixtures.h"
#include "ZlibReference.h"

#include "fnd/values/Base64.h"
#include "fnd/values/KeyedArchive.h"
#include "fnd/values/Zlib.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>

namespace tessaly::bench {
namespace {

constexpr size_t kZlibInputBytes = size_t{100} << 20;
constexpr int kZlibFixtureLevel = 6;
constexpr int kHistoryLevel = 9;
constexpr size_t kHistoryInflateCap = size_t{64} << 20;

fnd::ArchiveObject unarchived(std::string_view bytes) {
    fnd::ArchiveLimits limits;
    limits.maxObjects = 1u << 22;
    return fnd::KeyedUnarchiver::unarchiveObjectWithData(bytes, benchRecordNames(), limits);
}

// The history text: keyed archive, zlib at level 9, Base64 without line breaks; and back.
std::string historyTextOf(const fnd::ArchiveObject& root) {
    return fnd::base64Encode(fnd::zlibDeflate(fnd::KeyedArchiver::archivedDataWithRootObject(root), kHistoryLevel));
}

fnd::ArchiveObject decodedHistoryText(std::string_view text) {
    const auto compressed = fnd::base64Decode(text, fnd::Base64Decoding::Strict);
    if (!compressed) throw std::runtime_error("not Base64");
    const auto archive = fnd::zlibInflate(*compressed, kHistoryInflateCap);
    if (!archive) throw std::runtime_error("not one zlib stream");
    return unarchived(*archive);
}

void writeFixtures(const std::string& folder) {
    const auto session = makeSession(480000000, 5000, 1);
    writeWholeFile(folder + "/session.archive", fnd::KeyedArchiver::archivedDataWithRootObject(session));
    writeWholeFile(folder + "/session.history", historyTextOf(session));
    const auto note = makeNote();
    writeWholeFile(folder + "/note.archive",
                   fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject::arrayOf(note)));
    writeWholeFile(folder + "/note.history", historyTextOf(fnd::ArchiveObject::arrayOf(note)));
    writeWholeFile(folder + "/plain.archive", fnd::KeyedArchiver::archivedDataWithRootObject(makePlainShape()));
    writeWholeFile(folder + "/text.zlib", fnd::zlibDeflate(compressibleText(kZlibInputBytes), kZlibFixtureLevel));
}

// An operation on the bytes of its file; the preparation outside the timed part is done once.
using Operation = std::function<void()>;

Operation operationFor(const std::string& name, const std::string& bytes) {
    if (name == "history-decode") {
        return [&bytes] {
            auto decoded = decodedHistoryText(bytes);
            keep(&decoded);
        };
    }
    if (name == "archive-read") {
        return [&bytes] {
            auto root = unarchived(bytes);
            keep(&root);
        };
    }
    if (name == "history-encode" || name == "archive-write") {
        auto root = std::make_shared<fnd::ArchiveObject>(unarchived(bytes));
        if (name == "history-encode") {
            return [root] {
                auto text = historyTextOf(*root);
                keep(text.data());
            };
        }
        return [root] {
            auto archive = fnd::KeyedArchiver::archivedDataWithRootObject(*root);
            keep(archive.data());
        };
    }
    if (name == "zlib-inflate") {
        return [&bytes] {
            auto text = fnd::zlibInflate(bytes, SIZE_MAX);
            if (!text) throw std::runtime_error("inflate failed");
            keep(text->data());
        };
    }
    if (name == "zlib-growing") {
        return [&bytes] {
            if (inflateIntoGrowingBuffer(bytes) == 0) throw std::runtime_error("inflate failed");
        };
    }
    if (name == "zlib-window") {
        return [&bytes] {
            if (inflateWithFixedWindow(bytes) == 0) throw std::runtime_error("inflate failed");
        };
    }
    throw std::runtime_error("unknown operation " + name);
}

// The stream decoder as it was before its quick ways were widened, for the base64 comparison: a whole line of 64
// characters at a group's start in one step, four table lookups a group; anything else a character at a time.
class PreviousStreamDecoder {
public:
    explicit PreviousStreamDecoder() {
        for (auto& entry : table_) entry = -1;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) table_[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
        for (char blank : {' ', '\t', '\r', '\n'}) table_[static_cast<uint8_t>(blank)] = -2;
    }
    bool put(std::string_view text, char* out, size_t& written) {
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        const size_t size = text.size();
        char* at = out;
        size_t i = 0;
        while (i < size) {
            if (pending_ == 0 && padding_ == 0 && i + 64 < size && in[i + 64] == '\n') {
                int8_t check = 0;
                char* const lineStart = at;
                for (size_t group = 0; group < 64; group += 4) {
                    const int8_t a = table_[in[i + group]], b = table_[in[i + group + 1]],
                                 c = table_[in[i + group + 2]], d = table_[in[i + group + 3]];
                    check |= a | b | c | d;
                    const uint32_t n = uint32_t(uint8_t(a)) << 18 | uint32_t(uint8_t(b)) << 12 |
                                       uint32_t(uint8_t(c)) << 6 | uint32_t(uint8_t(d));
                    at[0] = static_cast<char>(n >> 16);
                    at[1] = static_cast<char>(n >> 8 & 0xFF);
                    at[2] = static_cast<char>(n & 0xFF);
                    at += 3;
                }
                if (check >= 0) {
                    i += 65;
                    continue;
                }
                at = lineStart;
            }
            const int8_t sextet = table_[in[i]];
            if (sextet == -2) {
            } else if (in[i] == '=') {
                if (pending_ < 2 || pending_ + padding_ >= 4) return false;
                ++padding_;
            } else {
                if (sextet < 0 || padding_ > 0) return false;
                accumulator_ = accumulator_ << 6 | static_cast<uint32_t>(sextet);
                if (++pending_ == 4) {
                    at[0] = static_cast<char>(accumulator_ >> 16 & 0xFF);
                    at[1] = static_cast<char>(accumulator_ >> 8 & 0xFF);
                    at[2] = static_cast<char>(accumulator_ & 0xFF);
                    at += 3;
                    accumulator_ = 0;
                    pending_ = 0;
                }
            }
            ++i;
        }
        written = static_cast<size_t>(at - out);
        return true;
    }

private:
    int8_t table_[256];
    uint32_t accumulator_ = 0;
    int pending_ = 0;
    int padding_ = 0;
};

// The decoders on MIB of random bytes in openssl's lines, fed in the decrypting stream's pieces of 512 KiB.
int benchBase64(size_t mebibytes, int runs) {
    std::mt19937_64 random(64);
    std::string bytes(mebibytes << 20, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    std::string text;
    fnd::Base64LineEncoder lines;
    lines.put(bytes, text);
    lines.finish(text);
    constexpr size_t kPiece = size_t{512} << 10;
    std::string out(fnd::Base64StreamDecoder::decodedBound(kPiece), '\0');
    const auto streamed = [&](auto&& decoder) {
        size_t total = 0;
        for (size_t at = 0; at < text.size(); at += kPiece) {
            size_t written = 0;
            if (!decoder.put(std::string_view(text).substr(at, kPiece), out.data(), written))
                throw std::runtime_error("not decoded");
            total += written;
        }
        if (total + 2 < bytes.size()) throw std::runtime_error("decoded short");
        keep(out.data());
    };
    const std::vector<std::function<void()>> operations = {
        [&] { streamed(fnd::Base64StreamDecoder(fnd::Base64StreamDecoder::Instructions::Widest)); },
        [&] { streamed(fnd::Base64StreamDecoder(fnd::Base64StreamDecoder::Instructions::Portable)); },
        [&] { streamed(PreviousStreamDecoder()); },
        [&] {
            auto decoded = fnd::base64Decode(text);
            if (!decoded || *decoded != bytes) throw std::runtime_error("base64Decode differs");
            keep(decoded->data());
        },
    };
    const std::vector<double> medians = mediansInTurn(operations, runs, Clock::Cpu);
    const char* names[] = {"stream-widest", "stream-portable", "stream-previous", "base64Decode"};
    for (size_t i = 0; i < medians.size(); ++i) {
        std::printf("%s %.1f ms %.2f GB/s\n", names[i], medians[i], static_cast<double>(text.size()) / medians[i] / 1e6);
    }
    return 0;
}

int run(int argc, char** argv) {
    registerBenchRecords();
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "base64" && argc == 4) return benchBase64(static_cast<size_t>(std::atol(argv[2])), std::atoi(argv[3]));
    if (command == "fixtures" && argc == 3) {
        writeFixtures(argv[2]);
        return 0;
    }
    if ((command == "time" && argc == 5) || (command == "peak" && argc == 4)) {
        const std::string bytes = readWholeFile(argv[3]);
        const Operation operation = operationFor(argv[2], bytes);
        if (command == "time") {
            std::printf("%.3f\n", medianMilliseconds(operation, std::atoi(argv[4]), Clock::Cpu));
        } else {
            std::printf("%ld\n", peakKibibytesAdded(operation));
        }
        return 0;
    }
    std::cerr << "usage: tessaly-bench-values fixtures DIR | time OPERATION FILE RUNS | peak OPERATION FILE\n";
    return 2;
}

} // namespace
} // namespace tessaly::bench

int main(int argc, char** argv) { return tessaly::bench::runDriver("tessaly-bench-values", tessaly::bench::run, argc, argv); }
