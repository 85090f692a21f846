#include "model/PartWriter.h"

#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/values/Base64.h"
#include "fnd/files/FileStream.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly {

namespace {

// What the plain stream is read in: large enough that handing a piece on costs little beside its work, small
// enough that the queues hold a few megabytes at most.
constexpr size_t kPieceBytes = 1 << 20;
// Pieces a queue holds before the stage feeding it waits: enough to smooth out a stage's uneven pace.
constexpr size_t kQueuedPieces = 4;

constexpr char kUnreadableFormat[] = "The archive could not be read from its pipe after %@ bytes";
constexpr char kNotEncryptedFormat[] = "The archive could not be encrypted after %@ bytes";
constexpr char kPartNotCreatedFormat[] = "Couldn't create the part <%@>: %@";
constexpr char kPartNotWrittenFormat[] = "Couldn't write the part <%@>";
constexpr char kTooManyPartsFormat[] = "The encrypted archive needs more than %@ parts of %@ bytes";

// A queue of pieces between two stages. A stage that fails closes every queue, so that the stages before it stop
// at their next piece and those after it end with what they have.
class PieceQueue {
public:
    // False when the queue was closed: the stage after it has stopped.
    bool push(std::string piece) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return pieces_.size() < kQueuedPieces || closed_; });
        if (closed_) return false;
        pieces_.push_back(std::move(piece));
        ready_.notify_one();
        return true;
    }
    // The next piece; none once the stream has ended (or the queue was closed) and nothing is left.
    std::optional<std::string> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !pieces_.empty() || ended_ || closed_; });
        if (closed_ || pieces_.empty()) return std::nullopt;
        std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        room_.notify_one();
        return piece;
    }
    // The stage before it has written its last piece.
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        ready_.notify_all();
    }
    // The stream is abandoned: nothing more goes in or comes out.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pieces_.clear();
        ready_.notify_all();
        room_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::string> pieces_;
    bool ended_ = false;
    bool closed_ = false;
};

// Pieces of the plain stream that a stage is done with, kept for the reading stage to fill again: a new piece would
// be zero-filled only to be overwritten at once.
class SparePieces {
public:
    void give(std::string piece) {
        std::lock_guard lock(mutex_);
        if (pieces_.size() < kQueuedPieces && piece.capacity() >= kPieceBytes) pieces_.push_back(std::move(piece));
    }
    // A piece of kPieceBytes whose bytes are to be overwritten.
    std::string take() {
        std::string piece;
        {
            std::lock_guard lock(mutex_);
            if (!pieces_.empty()) {
                piece = std::move(pieces_.back());
                pieces_.pop_back();
            }
        }
        piece.resize(kPieceBytes);
        return piece;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> pieces_;
};

// The stage that failed first keeps its text.
class Failure {
public:
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        if (text_.empty()) text_ = std::move(text);
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

} // namespace

PartWriter::PartWriter(std::optional<EncryptingStream> stream, uint64_t partBytes, size_t maximumParts,
                                         PartPath partPath)
    : stream_(std::move(stream)), partBytes_(std::max<uint64_t>(partBytes, 1)), maximumParts_(maximumParts),
      partPath_(std::move(partPath)) {}

PartWriterOutcome PartWriter::run(const Read& readSome) {
    PartWriterOutcome outcome;
    PieceQueue plain, binary, text;
    const bool encrypting = stream_.has_value();
    // A stream kept as it is goes from the reading stage straight to the writing one.
    PieceQueue& intake = encrypting ? plain : text;
    Failure failure;
    SparePieces spare;
    const auto fail = [&](std::string why) {
        failure.set(std::move(why));
        for (PieceQueue* queue : {&plain, &binary, &text}) queue->close();
    };

    const auto encrypt = [&] {
        uint64_t encrypted = 0;
        while (std::optional<std::string> piece = plain.pop()) {
            std::string out;
            out.reserve(piece->size() + 64);
            if (!stream_->put(*piece, out)) {
                fail(fnd::format(kNotEncryptedFormat, std::to_string(encrypted)));
                return;
            }
            encrypted += piece->size();
            spare.give(std::move(*piece));
            if (!binary.push(std::move(out))) return;
        }
        std::string last;
        // A stream abandoned before its end gets no padding block: nothing after it will be kept.
        if (!failure.text().empty()) return;
        if (!stream_->finish(last)) {
            fail(fnd::format(kNotEncryptedFormat, std::to_string(encrypted)));
            return;
        }
        if (binary.push(std::move(last))) binary.end();
    };
    const auto encode = [&] {
        fnd::Base64LineEncoder lines;
        while (std::optional<std::string> piece = binary.pop()) {
            std::string out;
            out.reserve(piece->size() / 48 * 65 + 65);
            lines.put(*piece, out);
            if (!text.push(std::move(out))) return;
        }
        if (!failure.text().empty()) return;
        std::string last;
        lines.finish(last);
        if (text.push(std::move(last))) text.end();
    };
    std::thread cipher, encoder;
    if (encrypting) {
        cipher = std::thread(encrypt);
        encoder = std::thread(encode);
    }

    std::thread writer([&] {
        fnd::OutputFileStream part;
        std::string path;
        uint64_t inPart = 0;
        size_t parts = 0;
        uint64_t written = 0;
        // A part closed starts on its way to the disk while the next one is packed, so that the store's sync
        // before the history lists the session finds little left to wait for.
        const auto closePart = [&] {
            part.close();
            if (!part) return false;
            (void)fnd::startWriteOut(path);
            return true;
        };
        const auto openNext = [&]() -> bool {
            if (part.is_open() && !closePart()) return false;
            if (parts == maximumParts_) {
                outcome.tooManyParts = true;
                fail(fnd::format(kTooManyPartsFormat, std::to_string(maximumParts_), std::to_string(partBytes_)));
                return false;
            }
            path = partPath_(parts);
            // Made exclusively and private, then written through a stream without a buffer of its own: the pieces
            // are large already.
            if (const fnd::FileResult<void> made = fnd::createFile(path, {}); !made) {
                fail(fnd::format(kPartNotCreatedFormat, path, made.error().text));
                return false;
            }
            part.open(path, std::ios::binary | std::ios::app, 1);
            ++parts;
            inPart = 0;
            return static_cast<bool>(part);
        };
        while (std::optional<std::string> piece = text.pop()) {
            std::string_view rest = *piece;
            while (!rest.empty()) {
                if ((!part.is_open() || inPart == partBytes_) && !openNext()) {
                    if (!outcome.tooManyParts) fail(fnd::format(kPartNotWrittenFormat, path));
                    return;
                }
                const size_t take = static_cast<size_t>(std::min<uint64_t>(rest.size(), partBytes_ - inPart));
                if (!part.write(rest.data(), static_cast<std::streamsize>(take))) {
                    fail(fnd::format(kPartNotWrittenFormat, path));
                    return;
                }
                inPart += take;
                written += take;
                rest.remove_prefix(take);
            }
            spare.give(std::move(*piece));
        }
        if (part.is_open() ? !closePart() : part.fail()) {
            fail(fnd::format(kPartNotWrittenFormat, path));
            return;
        }
        outcome.parts = parts;
        outcome.textBytes = written;
    });

    // The reading stage, on the calling thread.
    uint64_t readBytes = 0;
    bool ended = false;
    while (!ended) {
        std::string piece = spare.take();
        size_t filled = 0;
        while (filled < piece.size()) {
            const std::optional<size_t> got = readSome(piece.data() + filled, piece.size() - filled);
            if (!got) {
                fail(fnd::format(kUnreadableFormat, std::to_string(readBytes + filled)));
                ended = true;
                break;
            }
            if (*got == 0) {
                ended = true;
                break;
            }
            filled += *got;
        }
        readBytes += filled;
        piece.resize(filled);
        if (!piece.empty() && !intake.push(std::move(piece))) break;
    }
    intake.end();
    if (encrypting) {
        cipher.join();
        encoder.join();
    }
    writer.join();

    outcome.plainBytes = readBytes;
    outcome.error = failure.text();
    outcome.written = outcome.error.empty();
    return outcome;
}

} // namespace tessaly
