#include "model/DecryptingStream.h"

#include "model/OpensslEncryptedFormat.h"

#include "fnd/values/Base64.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly {

namespace {

using openssl_format::kCipherBlock;
using openssl_format::kHeaderBytes;
using openssl_format::kKeyBytes;

// The text a piece is decoded from: large enough that handing it on costs little beside its work, small enough that
// the pieces in hand hold a few megabytes at most.
constexpr size_t kPieceTextBytes = size_t{512} << 10;
// Pieces between the caller and the output: enough to keep every stage busy while another waits.
constexpr size_t kPiecesInHand = 4;

// Room for bytes that is filled before it is read: never cleared, only grown.
struct Buffer {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    void reserve(size_t bytes) {
        if (capacity >= bytes) return;
        data = std::make_unique_for_overwrite<char[]>(bytes);
        capacity = bytes;
    }
};

struct Piece {
    // The decoded bytes: what the last piece left short of a block first, then what this piece's text decoded to;
    // from `cipherStart`, `cipherBytes` of whole cipher blocks, decrypted in place.
    Buffer binary;
    size_t binaryBytes = 0;
    size_t textBytes = 0; // of the text decoded into it
    size_t cipherStart = 0;
    size_t cipherBytes = 0;
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

// The caller's thread decodes the text it is handed straight into a piece, while the text is still in its cache (the
// decoding costs about what a copy would), takes the header off the first bytes, and hands each full piece's whole
// blocks to the cipher thread. That thread decrypts them in place, in the order they came, and hands their plain
// text to the output itself, so that a slow output holds up only the decryption, not the reading and decoding; the
// piece is then free again. One lock guards what the two share (the queue, the free pieces, the flags); a piece's
// bytes belong to one side at a time.
class DecryptingStream::Pipeline {
public:
    Pipeline(std::string passphrase, const EVP_MD* digest) : passphrase_(std::move(passphrase)), digest_(digest) {}

    ~Pipeline() {
        stop();
        OPENSSL_cleanse(passphrase_.data(), passphrase_.size());
    }

    void sendTo(Output output) { output_ = std::move(output); }

    bool put(std::string_view text) {
        start();
        if (ended()) return false;
        while (!text.empty()) {
            if (!filling_ && !(filling_ = freePiece())) return false;
            const size_t take = std::min(text.size(), kPieceTextBytes - filling_->textBytes);
            size_t decoded = 0;
            if (!decoder_.put(text.substr(0, take), filling_->binary.data.get() + filling_->binaryBytes, decoded)) {
                return fail();
            }
            filling_->binaryBytes += decoded;
            filling_->textBytes += take;
            text.remove_prefix(take);
            if (filling_->textBytes == kPieceTextBytes && !handOn()) return fail();
        }
        return !ended();
    }

    bool finish() {
        start();
        if (ended()) return false;
        // What a final group short of padding holds ends the last piece, which must then end on a whole block.
        if (!filling_ && !(filling_ = freePiece())) return false;
        std::string last;
        if (!decoder_.finish(last)) return fail();
        std::memcpy(filling_->binary.data.get() + filling_->binaryBytes, last.data(), last.size());
        filling_->binaryBytes += last.size();
        if (!handOn() || !carry_.empty() || !context_) return fail();
        {
            std::unique_lock lock(mutex_);
            textEnded_ = true;
            toDecrypt_.notify_one();
            // Everything handed on goes to the output first.
            pieceFree_.wait(lock, [&] { return decryptedAll_ || failed_ || refused_; });
        }
        stop();
        if (ended()) return false;
        // The padding check: what openssl reports as "bad decrypt".
        if (heldBytes_ != kCipherBlock) return fail();
        const auto padding = static_cast<unsigned char>(held_[kCipherBlock - 1]);
        if (padding == 0 || padding > kCipherBlock ||
            !std::all_of(held_ + kCipherBlock - padding, held_ + kCipherBlock,
                         [&](char c) { return static_cast<unsigned char>(c) == padding; })) {
            return fail();
        }
        heldBytes_ = 0;
        if (padding < kCipherBlock && !output_(std::string_view(held_, kCipherBlock - padding))) {
            refused_ = true;
            return false;
        }
        return true;
    }

    bool failed() const { return failed_; }
    bool refused() const { return refused_; }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        toDecrypt_.notify_all();
        if (cipherThread_.joinable()) cipherThread_.join();
    }

private:
    bool ended() const { return failed_ || refused_; }

    bool fail() {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        pieceFree_.notify_all();
        toDecrypt_.notify_all();
        return false;
    }

    void start() {
        // A stream with nowhere to send its plain text takes nothing.
        if (!output_) refused_ = true;
        if (!cipherThread_.joinable() && !closed_ && !ended()) {
            cipherThread_ = std::thread([this] { decryptPieces(); });
        }
    }

    // The piece being filled goes to the cipher thread: its header taken off (the cipher set up from it), its whole
    // blocks to be decrypted, what is short of a block kept for the next piece. False when the header is no salted
    // header.
    bool handOn() {
        Piece* piece = filling_;
        filling_ = nullptr;
        char* binary = piece->binary.data.get();
        size_t start = 0;
        size_t blocks = 0;
        if (!context_ && piece->binaryBytes < kHeaderBytes) {
            carry_.assign(binary, piece->binaryBytes);
        } else {
            if (!context_) {
                if (!startCipher(std::string_view(binary, kHeaderBytes))) return false;
                start = kHeaderBytes;
            }
            blocks = (piece->binaryBytes - start) / kCipherBlock * kCipherBlock;
            carry_.assign(binary + start + blocks, piece->binaryBytes - start - blocks);
        }
        piece->cipherStart = start;
        piece->cipherBytes = blocks;
        {
            std::lock_guard lock(mutex_);
            decryptQueue_.push_back(piece);
        }
        toDecrypt_.notify_one();
        return true;
    }

    // A piece to fill, beginning with what the last piece left short of a block: a free one, or a new one while
    // fewer than kPiecesInHand exist; waits for one to come free otherwise. None once the stream has ended.
    Piece* freePiece() {
        Piece* piece = nullptr;
        {
            std::unique_lock lock(mutex_);
            pieceFree_.wait(lock, [&] { return ended() || !free_.empty() || pieces_.size() < kPiecesInHand; });
            if (ended()) return nullptr;
            if (!free_.empty()) {
                piece = free_.back();
                free_.pop_back();
            } else {
                pieces_.push_back(std::make_unique<Piece>());
                piece = pieces_.back().get();
                piece->binary.reserve(kHeaderBytes + fnd::Base64StreamDecoder::decodedBound(kPieceTextBytes) +
                                      kCipherBlock);
            }
        }
        std::memcpy(piece->binary.data.get(), carry_.data(), carry_.size());
        piece->binaryBytes = carry_.size();
        piece->textBytes = 0;
        carry_.clear();
        return piece;
    }

    // The cipher thread: the pieces in the order they were handed on, until the text's end, each decrypted and
    // handed to the output, then free again.
    void decryptPieces() {
        std::unique_lock lock(mutex_);
        for (;;) {
            toDecrypt_.wait(lock, [&] { return closed_ || failed_ || !decryptQueue_.empty() || textEnded_; });
            // A text found bad part way sends nothing more.
            if (closed_ || failed_) return;
            if (decryptQueue_.empty()) {
                decryptedAll_ = true;
                pieceFree_.notify_all();
                return;
            }
            Piece* piece = decryptQueue_.front();
            decryptQueue_.pop_front();
            lock.unlock();
            const bool decrypted = decryptInPlace(piece->binary.data.get() + piece->cipherStart, piece->cipherBytes);
            const bool taken = decrypted && handOut(piece->binary.data.get() + piece->cipherStart, piece->cipherBytes);
            lock.lock();
            if (!decrypted || !taken) {
                (decrypted ? refused_ : failed_) = true;
                pieceFree_.notify_all();
                return;
            }
            free_.push_back(piece);
            pieceFree_.notify_all();
        }
    }

    // Hands plain text to the output. The last plain block is held back until the text ends: it carries the padding.
    bool handOut(const char* bytes, size_t length) {
        if (length == 0) return true;
        if (heldBytes_ != 0 && !output_(std::string_view(held_, heldBytes_))) return false;
        if (length > kCipherBlock && !output_(std::string_view(bytes, length - kCipherBlock))) return false;
        std::memcpy(held_, bytes + length - kCipherBlock, kCipherBlock);
        heldBytes_ = kCipherBlock;
        return true;
    }

    // The key and the first vector come from the salt, as openssl derives them; the context carries each block's
    // vector to the next from then on.
    bool startCipher(std::string_view header) {
        if (!header.starts_with(openssl_format::kSaltMagic)) return false;
        unsigned char key[kKeyBytes];
        unsigned char iv[kCipherBlock];
        CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        const bool ready = context &&
                           openssl_format::deriveKey(digest_, header.substr(openssl_format::kSaltMagic.size()),
                                                     passphrase_, key, iv) &&
                           EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) > 0 &&
                           EVP_CIPHER_CTX_set_padding(context.get(), 0) > 0;
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
        if (ready) context_ = std::move(context);
        return ready;
    }

    // Whole blocks, without padding: the context keeps nothing back.
    bool decryptInPlace(char* data, size_t length) {
        if (length == 0) return true;
        auto* bytes = reinterpret_cast<unsigned char*>(data);
        int written = 0;
        return EVP_DecryptUpdate(context_.get(), bytes, &written, bytes, static_cast<int>(length)) > 0 &&
               static_cast<size_t>(written) == length;
    }

    std::string passphrase_;
    const EVP_MD* digest_;
    Output output_;

    // The caller's own; the context is set up by the caller before the first piece that needs it is handed on, and
    // used by the cipher thread alone from then on.
    fnd::Base64StreamDecoder decoder_;
    CipherContext context_{nullptr, EVP_CIPHER_CTX_free};
    std::string carry_;        // decoded bytes short of a block (or of the header), for the next piece
    Piece* filling_ = nullptr; // taking the text that put() is given, until it is full
    // The last plain block handed out so far: the cipher thread's while it runs, the caller's in finish() after.
    char held_[kCipherBlock] = {};
    size_t heldBytes_ = 0;

    std::mutex mutex_;
    std::condition_variable toDecrypt_, pieceFree_;
    std::vector<std::unique_ptr<Piece>> pieces_;
    std::vector<Piece*> free_;
    std::deque<Piece*> decryptQueue_; // in the order of the text
    std::atomic<bool> failed_ = false;
    std::atomic<bool> refused_ = false;
    bool textEnded_ = false;
    bool decryptedAll_ = false;
    bool closed_ = false;

    std::thread cipherThread_;
};

DecryptingStream::DecryptingStream(std::string passphrase, const EVP_MD* digest)
    : pipeline_(std::make_unique<Pipeline>(std::move(passphrase), digest)) {}

DecryptingStream::DecryptingStream(DecryptingStream&& other) noexcept = default;
DecryptingStream& DecryptingStream::operator=(DecryptingStream&& other) noexcept = default;
DecryptingStream::~DecryptingStream() = default;

void DecryptingStream::sendTo(Output output) { pipeline_->sendTo(std::move(output)); }

bool DecryptingStream::put(std::string_view text) { return pipeline_->put(text); }

bool DecryptingStream::finish() { return pipeline_->finish(); }

bool DecryptingStream::failed() const { return pipeline_->failed(); }

bool DecryptingStream::refused() const { return pipeline_->refused(); }

void DecryptingStream::stop() { pipeline_->stop(); }

} // namespace tessaly
