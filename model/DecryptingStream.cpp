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
    bool done = false; // under the pipeline's lock
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

// The caller's thread decodes the text it is handed straight into a piece, while the text is still in its cache (the
// decoding costs about what a copy would), takes the header off the first bytes, and hands each full piece's whole
// blocks to the cipher thread, which decrypts them in place; the caller takes their plain text back in order. One
// lock guards what the two share (the pieces in flight, the queue, the flags); a piece's bytes belong to one side at
// a time.
class DecryptingStream::Pipeline {
public:
    Pipeline(std::string passphrase, const EVP_MD* digest) : passphrase_(std::move(passphrase)), digest_(digest) {}

    ~Pipeline() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        toDecrypt_.notify_all();
        if (cipherThread_.joinable()) cipherThread_.join();
        OPENSSL_cleanse(passphrase_.data(), passphrase_.size());
    }

    bool put(std::string_view text, std::string& plain) {
        if (failed_) return false;
        start();
        while (!text.empty()) {
            if (!filling_ && !(filling_ = freePiece(plain))) return false;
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
        std::unique_lock lock(mutex_);
        deliverDone(lock, plain);
        return !failed_;
    }

    bool finish(std::string& plain) {
        if (failed_) return false;
        start();
        // What a final group short of padding holds ends the last piece, which must then end on a whole block.
        if (!filling_ && !(filling_ = freePiece(plain))) return false;
        std::string last;
        if (!decoder_.finish(last)) return fail();
        std::memcpy(filling_->binary.data.get() + filling_->binaryBytes, last.data(), last.size());
        filling_->binaryBytes += last.size();
        if (!handOn() || !carry_.empty() || !context_) return fail();
        std::unique_lock lock(mutex_);
        ended_ = true;
        toDecrypt_.notify_one();
        // Everything handed on comes out first.
        for (;;) {
            deliverDone(lock, plain);
            if (failed_) return false;
            if (inFlight_.empty() && decryptedAll_) break;
            output_.wait(lock);
        }
        lock.unlock();
        // The padding check: what openssl reports as "bad decrypt".
        if (heldBytes_ != kCipherBlock) return fail();
        const auto padding = static_cast<unsigned char>(held_[kCipherBlock - 1]);
        if (padding == 0 || padding > kCipherBlock ||
            !std::all_of(held_ + kCipherBlock - padding, held_ + kCipherBlock,
                         [&](char c) { return static_cast<unsigned char>(c) == padding; })) {
            return fail();
        }
        plain.append(held_, kCipherBlock - padding);
        heldBytes_ = 0;
        return true;
    }

    bool failed() const { return failed_; }

private:
    bool fail() {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        output_.notify_all();
        return false;
    }

    void start() {
        if (!cipherThread_.joinable()) cipherThread_ = std::thread([this] { decryptPieces(); });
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
            inFlight_.push_back(piece);
            decryptQueue_.push_back(piece);
        }
        toDecrypt_.notify_one();
        return true;
    }

    // A piece to fill, beginning with what the last piece left short of a block: a free one, or a new one while
    // fewer than kPiecesInHand exist; waits for one to come out otherwise, appending what comes out meanwhile. None
    // once the stream has failed.
    Piece* freePiece(std::string& plain) {
        Piece* piece = nullptr;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                deliverDone(lock, plain);
                if (failed_) return nullptr;
                if (!free_.empty()) {
                    piece = free_.back();
                    free_.pop_back();
                    break;
                }
                if (pieces_.size() < kPiecesInHand) {
                    pieces_.push_back(std::make_unique<Piece>());
                    piece = pieces_.back().get();
                    piece->binary.reserve(kHeaderBytes + fnd::Base64StreamDecoder::decodedBound(kPieceTextBytes) +
                                          kCipherBlock);
                    break;
                }
                output_.wait(lock);
            }
        }
        std::memcpy(piece->binary.data.get(), carry_.data(), carry_.size());
        piece->binaryBytes = carry_.size();
        piece->textBytes = 0;
        carry_.clear();
        return piece;
    }

    // Appends the plain text of the pieces at the head of the stream that are done, and frees them. The lock is let
    // go while their bytes are copied: the cipher thread no longer touches a piece that is done.
    void deliverDone(std::unique_lock<std::mutex>& lock, std::string& plain) {
        while (!inFlight_.empty() && inFlight_.front()->done) {
            Piece* piece = inFlight_.front();
            inFlight_.pop_front();
            lock.unlock();
            appendHoldingBack(piece->binary.data.get() + piece->cipherStart, piece->cipherBytes, plain);
            lock.lock();
            piece->done = false;
            free_.push_back(piece);
        }
    }

    // The last plain block is held back until the text ends: it carries the padding.
    void appendHoldingBack(const char* bytes, size_t length, std::string& plain) {
        if (length == 0) return;
        plain.append(held_, heldBytes_);
        plain.append(bytes, length - kCipherBlock);
        std::memcpy(held_, bytes + length - kCipherBlock, kCipherBlock);
        heldBytes_ = kCipherBlock;
    }

    // The cipher thread: the pieces in the order they were handed on, until the text's end.
    void decryptPieces() {
        std::unique_lock lock(mutex_);
        for (;;) {
            toDecrypt_.wait(lock, [&] { return closed_ || !decryptQueue_.empty() || ended_; });
            if (closed_) return;
            if (decryptQueue_.empty()) {
                decryptedAll_ = true;
                output_.notify_all();
                return;
            }
            Piece* piece = decryptQueue_.front();
            decryptQueue_.pop_front();
            lock.unlock();
            const bool decrypted = decryptInPlace(piece->binary.data.get() + piece->cipherStart, piece->cipherBytes);
            lock.lock();
            if (!decrypted) {
                failed_ = true;
                output_.notify_all();
                return;
            }
            piece->done = true;
            output_.notify_all();
        }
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

    // The caller's own; the context is set up by the caller before the first piece that needs it is handed on, and
    // used by the cipher thread alone from then on.
    fnd::Base64StreamDecoder decoder_;
    CipherContext context_{nullptr, EVP_CIPHER_CTX_free};
    std::string carry_;        // decoded bytes short of a block (or of the header), for the next piece
    Piece* filling_ = nullptr; // taking the text that put() is given, until it is full
    char held_[kCipherBlock] = {};
    size_t heldBytes_ = 0;

    std::mutex mutex_;
    std::condition_variable toDecrypt_, output_;
    std::vector<std::unique_ptr<Piece>> pieces_;
    std::vector<Piece*> free_;
    std::deque<Piece*> inFlight_; // in the order of the text
    std::deque<Piece*> decryptQueue_;
    std::atomic<bool> failed_ = false;
    bool ended_ = false;
    bool decryptedAll_ = false;
    bool closed_ = false;

    std::thread cipherThread_;
};

DecryptingStream::DecryptingStream(std::string passphrase, const EVP_MD* digest)
    : pipeline_(std::make_unique<Pipeline>(std::move(passphrase), digest)) {}

DecryptingStream::DecryptingStream(DecryptingStream&& other) noexcept = default;
DecryptingStream& DecryptingStream::operator=(DecryptingStream&& other) noexcept = default;
DecryptingStream::~DecryptingStream() = default;

bool DecryptingStream::put(std::string_view text, std::string& plain) { return pipeline_->put(text, plain); }

bool DecryptingStream::finish(std::string& plain) { return pipeline_->finish(plain); }

bool DecryptingStream::failed() const { return pipeline_->failed(); }

} // namespace tessaly
