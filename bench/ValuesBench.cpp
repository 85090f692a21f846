// The value benchmarks' driver: writes the fixtures, and times or measures one operation of the history text,
// the keyed archive or zlib on a fixture file. scripts/bench runs it inside a device next to bench/reference.py.
//
//   tessaly-bench-values fixtures DIR
//   tessaly-bench-values time OPERATION FILE RUNS     prints the median CPU time in milliseconds
//   tessaly-bench-values peak OPERATION FILE          prints the KiB of resident memory the operation added
#include "BenchClock.h"
#include "BenchFixtures.h"
#include "ZlibReference.h"

#include "fnd/values/Base64.h"
#include "fnd/values/KeyedArchive.h"
#include "fnd/values/Zlib.h"

#include <cstdio>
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

int run(int argc, char** argv) {
    registerBenchRecords();
    const std::string command = argc > 1 ? argv[1] : "";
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
