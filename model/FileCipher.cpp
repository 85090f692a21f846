/*
 * Encrypts and decrypts in the salted Base64 format of `openssl enc`, for whole files, for streams
 * and for reads at any offset. Encryption runs in the program: encryptingStream() draws a salt and
 * derives the key, then put() and finish() yield binary that encryptFileAtPath() turns into lines
 * of text. Decrypting a file runs the openssl command with the passphrase in a file owned by a
 * CipherStage, and tries the digests of decryptionDigests() in turn. openEncrypted() checks size
 * and header and hands out a DecryptingReader that decrypts only the blocks a read touches. A file
 * is replaced last.
 */
#include "model/FileCipher.h"

#include "model/CipherSettingKeys.h"
#include "model/OpensslEncryptedFormat.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/AtomicFileWriter.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/values/Base64.h"
#include "fnd/files/FileStream.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace tessaly {

namespace {

// A stage reads its standard input and writes its standard output. (The encrypted form is what the same command with
// -e writes; the program writes it itself.)
constexpr char kDecryptStageFormat[] = "openssl enc -d -a -salt -aes-256-cbc -md %@ -pass file:\"%@\"";
// The exit status goes to a file of its own: the control centre's shell discards the command's.
constexpr char kFileCommandFormat[] = "%@ -in \"%@\" -out \"%@\"; echo $? > \"%@\"";
// Tried after the configured digest when decrypting; encryption uses the configured one alone.
constexpr char kFallbackDigest[] = "sha256";
// The least openssl writes for a salted encryption: the header, the salt and one block, in Base64 with a line end.
constexpr uint64_t kLeastEncryptedBytes = 45;
// What `echo $?` writes for success, less its line feed, which decryptWith() adds before
// comparing.
constexpr char kSucceeded[] = "0";
// Beside the file, so that the rename never crosses file systems; the name is one the temporary clean-up knows.
constexpr char kOutputPrefix[] = "tessaly-cipher-";
constexpr size_t kStatusLimit = 64;
constexpr size_t kMaxDigestLength = 32;
// What a file is encrypted in, a piece at a time.
constexpr size_t kFilePieceBytes = 1 << 20;

using openssl_format::deriveKey;
using openssl_format::kCipherBlock;
using openssl_format::kKeyBytes;
using openssl_format::kSaltBytes;
using openssl_format::kSaltMagic;
// Base64: four characters for three bytes, 64 characters a line.
constexpr uint64_t kLineCharacters = 64;

constexpr char kNoFileFormat[] = "<%@> is no plain file to %@";
constexpr char kNoTemporaryFileFormat[] = "Couldn't prepare the files to %@ <%@>: %@";
constexpr char kNoStageFormat[] = "Couldn't prepare the passphrase to %@ a stream: %@";
constexpr char kBadDigestFormat[] = "The setting \"%@\" names no digest; <%@> is not %@ with it";
constexpr char kFailedFormat[] = "openssl couldn't %@ <%@> with the digest %@ (status %@)";
constexpr char kNotEncryptedFormat[] = "Couldn't encrypt <%@> with the digest %@";
constexpr char kRefusedFormat[] = "The plain form of <%@> with the digest %@ is not what was encrypted";
constexpr char kNotReplacedFormat[] = "Couldn't replace <%@>: %@";

// A digest name goes on the command line: letters, digits and "-" only.
bool isDigestName(const std::string& name) {
    // The test for an empty name is needed because all_of() over no characters is true.
    return !name.empty() && name.size() <= kMaxDigestLength && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// An empty path stands for "no file": a moved-from CipherStage and a temporary name that could not
// be had both rely on it being skipped.
void removeQuietly(const std::string& path) {
    if (!path.empty()) (void)fnd::removeFile(path);
}

// The bytes of Base64 text in lines; what follows the last whole group of four characters is left out.
std::string decodedHead(std::string_view text) {
    std::string characters;
    for (char c : text) {
        if (c != '\n' && c != '\r') characters += c;
    }
    // The head may be cut anywhere, and the decoder takes whole groups only: of 46 characters 44
    // are kept, which give 33 bytes.
    characters.resize(characters.size() / 4 * 4);
    std::string bytes(characters.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(characters.data()),
                                       static_cast<int>(characters.size()));
    if (length < 0) return {};
    // EVP_DecodeBlock counts the bytes that "=" padding stands for.
    size_t padding = 0;
    // For a text ending in "QQ==" the last group counts as three bytes, two of them padding, so
    // one real byte of it stays.
    for (size_t i = characters.size(); i > 0 && characters[i - 1] == '=' && padding < 2; --i) ++padding;
    bytes.resize(static_cast<size_t>(length) - padding);
    return bytes;
}

// The first whole blocks of the cipher text decrypted (padding left in) with the key openssl derives from the
// passphrase, the salt and `digest`; none when the digest is unknown.
std::optional<std::string> decryptedBlocks(const std::string& passphrase, const std::string& digest,
                                           std::string_view salt, std::string_view cipherText) {
    const EVP_MD* md = EVP_get_digestbyname(digest.c_str());
    if (!md) return std::nullopt;
    const EVP_CIPHER* cipher = EVP_aes_256_cbc();
    unsigned char key[kKeyBytes];
    unsigned char iv[kCipherBlock];
    if (!deriveKey(md, salt, passphrase, key, iv)) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string plain(cipherText.size() + kCipherBlock, '\0');
    int written = 0;
    // Padding is switched off because the head usually stops in mid-text: with it on, the library
    // would hold back the last block. A wrong key therefore gives no error here, just meaningless
    // bytes that the caller has to judge.
    const bool decrypted = context && EVP_DecryptInit_ex(context.get(), cipher, nullptr, key, iv) > 0 &&
                           EVP_CIPHER_CTX_set_padding(context.get(), 0) > 0 &&
                           EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                                             reinterpret_cast<const unsigned char*>(cipherText.data()),
                                             static_cast<int>(cipherText.size())) > 0;
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    if (!decrypted) return std::nullopt;
    plain.resize(static_cast<size_t>(written));
    return plain;
}

// Base64 characters stand in a line of 64, followed by a line feed.
uint64_t textOffsetOfCharacter(uint64_t character) { return character + character / kLineCharacters; }

} // namespace

// One round of EVP_BytesToKey, which is what `openssl enc` does when it is given neither -pbkdf2
// nor -iter, as in the decrypt command above. Changing the count or the function would make
// existing files unreadable. The salt is passed without a length, so it must hold the full
// kSaltBytes.
bool openssl_format::deriveKey(const EVP_MD* digest, std::string_view salt, const std::string& passphrase,
                               unsigned char (&key)[kKeyBytes], unsigned char (&iv)[kCipherBlock]) {
    return EVP_BytesToKey(EVP_aes_256_cbc(), digest, reinterpret_cast<const unsigned char*>(salt.data()),
                          reinterpret_cast<const unsigned char*>(passphrase.data()),
                          static_cast<int>(passphrase.size()), 1, key, iv) > 0;
}

// The binary size, key and vector are not set here; openEncrypted() fills them in before it hands
// the reader out.
DecryptingReader::DecryptingReader(ReadAt read, uint64_t textSize) : read_(std::move(read)), textSize_(textSize) {}

// The key and vector are copied and then wiped in the source, so a single copy lives on. The
// scratch buffers stay behind, since each read fills them anew.
DecryptingReader::DecryptingReader(DecryptingReader&& other) noexcept
    : read_(std::move(other.read_)), textSize_(other.textSize_), binarySize_(other.binarySize_),
      plainSize_(other.plainSize_), context_(std::move(other.context_)) {
    std::copy(std::begin(other.key_), std::end(other.key_), key_);
    std::copy(std::begin(other.iv_), std::end(other.iv_), iv_);
    OPENSSL_cleanse(other.key_, sizeof other.key_);
    OPENSSL_cleanse(other.iv_, sizeof other.iv_);
}

DecryptingReader& DecryptingReader::operator=(DecryptingReader&& other) noexcept {
    if (this != &other) {
        read_ = std::move(other.read_);
        textSize_ = other.textSize_;
        binarySize_ = other.binarySize_;
        plainSize_ = other.plainSize_;
        context_ = std::move(other.context_);
        std::copy(std::begin(other.key_), std::end(other.key_), key_);
        std::copy(std::begin(other.iv_), std::end(other.iv_), iv_);
        OPENSSL_cleanse(other.key_, sizeof other.key_);
        OPENSSL_cleanse(other.iv_, sizeof other.iv_);
    }
    return *this;
}

// OPENSSL_cleanse rather than memset, because a compiler may drop a plain write to memory that is
// about to go away.
DecryptingReader::~DecryptingReader() {
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
}

// Reads a range of the decoded bytes by working out which characters hold it. For offset 16 and
// length 16 the groups are 5 up to 11, so characters 20 up to 44 are read; they decode to 18 bytes
// starting at byte 15, and the first one is skipped.
bool DecryptingReader::readBinary(uint64_t offset, std::string& bytes, size_t length) {
    if (length == 0 || offset + length > binarySize_) return false;
    const uint64_t firstGroup = offset / 3;
    const uint64_t endGroup = (offset + length + 2) / 3;
    const uint64_t firstCharacter = firstGroup * 4;
    const uint64_t endCharacter = endGroup * 4;
    const uint64_t textStart = textOffsetOfCharacter(firstCharacter);
    // Taken from the last character rather than from the end, so that a range ending with a line
    // leaves out its line feed: for an end of 64 this gives 63 + 1 = 64, not 65.
    const uint64_t textEnd = textOffsetOfCharacter(endCharacter - 1) + 1;
    // The listing reads every member's header through here: the buffers are the reader's own and only grow.
    const size_t textLength = textEnd - textStart;
    if (text_.size() < textLength) text_.resize(textLength);
    if (!read_(textStart, text_.data(), textLength)) return false;
    // A line feed exactly where openssl puts one, and nowhere else; the characters between them go on.
    const size_t characterCount = endCharacter - firstCharacter;
    if (characters_.size() < characterCount) characters_.resize(characterCount);
    size_t kept = 0;
    for (size_t i = 0; i < textLength;) {
        // A full line takes 65 bytes of text, so column 64 is where the line feed belongs. It is
        // counted from the start of the text, because a range may begin in the middle of a line.
        const uint64_t column = (textStart + i) % (kLineCharacters + 1);
        if (column == kLineCharacters) {
            if (text_[i] != '\n') return false;
            ++i;
            continue;
        }
        const size_t run = std::min<size_t>(kLineCharacters - column, textLength - i);
        // The first test keeps the copy within `characters_`; the second refuses a line that ends
        // early, which would shift every offset worked out after it.
        if (run > characterCount - kept || std::memchr(text_.data() + i, '\n', run) != nullptr) return false;
        std::memcpy(characters_.data() + kept, text_.data() + i, run);
        kept += run;
        i += run;
    }
    if (kept != characterCount) return false;
    if (decoded_.size() < characterCount / 4 * 3) decoded_.resize(characterCount / 4 * 3);
    const int decodedLength = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded_.data()),
                                              reinterpret_cast<const unsigned char*>(characters_.data()),
                                              static_cast<int>(characterCount));
    if (decodedLength < 0) return false;
    // EVP_DecodeBlock counts the bytes that "=" padding stands for.
    size_t padding = 0;
    for (size_t i = characterCount; i > 0 && characters_[i - 1] == '=' && padding < 2; --i) ++padding;
    const uint64_t skip = offset - firstGroup * 3;
    // Padding shortens the last group, so the range asked for is checked against the bytes really
    // decoded before any are handed out.
    if (static_cast<size_t>(decodedLength) - padding < skip + length) return false;
    bytes.assign(decoded_.data() + skip, length);
    return true;
}

// Finds the size by decrypting the last block alone and reading its padding. With 32 bytes of
// cipher text and a last byte of 5, the last five bytes must all be 5 and the size is 27. A size
// once found is kept, so later calls read nothing.
std::optional<uint64_t> DecryptingReader::plainSize() {
    if (plainSize_) return *plainSize_;
    plainSize_ = std::optional<uint64_t>();
    // openEncrypted() refuses a text shorter than the header and one block, so neither this
    // subtraction nor the one for the last block can wrap.
    const uint64_t cipherBytes = binarySize_ - kSaltMagic.size() - kSaltBytes;
    std::string last(kCipherBlock, '\0');
    // Goes to readBlocks() directly: readAt() asks for the plain size first and would call back
    // into this method.
    if (!readBlocks(cipherBytes - kCipherBlock, last.data(), kCipherBlock)) return std::nullopt;
    const auto padding = static_cast<unsigned char>(last.back());
    if (padding == 0 || padding > kCipherBlock) return std::nullopt;
    for (size_t i = kCipherBlock - padding; i < kCipherBlock; ++i) {
        if (static_cast<unsigned char>(last[i]) != padding) return std::nullopt;
    }
    plainSize_ = cipherBytes - padding;
    return *plainSize_;
}

bool DecryptingReader::readAt(uint64_t offset, char* data, size_t length) {
    const std::optional<uint64_t> size = plainSize();
    // Written as a subtraction, since `offset + length` could overflow and pass the test. A range
    // that reaches past the end fails as a whole; nothing is cut short.
    if (!size || offset > *size || length > *size - offset) return false;
    return readBlocks(offset, data, length);
}

// Decrypts the whole blocks around a range and copies the range out. For offset 40 and length 10
// these are blocks 2 and 3; reading starts at binary byte 32 with block 1, which serves as the
// vector, and the copy skips 8 plain bytes. The range is not checked against the padding, which is
// up to the caller.
bool DecryptingReader::readBlocks(uint64_t offset, char* data, size_t length) {
    if (length == 0) return true;
    const uint64_t header = kSaltMagic.size() + kSaltBytes;
    const uint64_t firstBlock = offset / kCipherBlock;
    const uint64_t endBlock = (offset + length + kCipherBlock - 1) / kCipherBlock;
    // Each block is decrypted with the cipher text of the block before it (the first with the derived vector).
    const uint64_t from = header + (firstBlock == 0 ? 0 : (firstBlock - 1) * kCipherBlock);
    if (!readBinary(from, binary_, header + endBlock * kCipherBlock - from)) return false;
    unsigned char iv[kCipherBlock];
    std::string_view cipherText(binary_);
    if (firstBlock == 0) {
        std::copy(std::begin(iv_), std::begin(iv_) + kCipherBlock, iv);
    } else {
        std::copy_n(binary_.begin(), kCipherBlock, iv);
        cipherText.remove_prefix(kCipherBlock);
    }
    // The context is made once and keeps the key, so later reads set just the vector. If the
    // set-up fails it is dropped, and the next read starts over instead of using a half-prepared
    // one.
    if (!context_) {
        context_ = {EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
        if (!context_ || EVP_DecryptInit_ex(context_.get(), EVP_aes_256_cbc(), nullptr, key_, nullptr) <= 0 ||
            EVP_CIPHER_CTX_set_padding(context_.get(), 0) <= 0) {
            context_.reset();
            return false;
        }
    }
    // One block more than the cipher text, the room the library may ask for in an update.
    if (plain_.size() < cipherText.size() + kCipherBlock) plain_.resize(cipherText.size() + kCipherBlock);
    int written = 0;
    // Null for the cipher and the key keeps those already set; the new vector starts the chain
    // afresh, so reads may come in any order.
    const bool decrypted =
        EVP_DecryptInit_ex(context_.get(), nullptr, nullptr, nullptr, iv) > 0 &&
        EVP_DecryptUpdate(context_.get(), reinterpret_cast<unsigned char*>(plain_.data()), &written,
                          reinterpret_cast<const unsigned char*>(cipherText.data()),
                          static_cast<int>(cipherText.size())) > 0;
    if (!decrypted || static_cast<uint64_t>(written) < offset - firstBlock * kCipherBlock + length) return false;
    std::copy_n(plain_.begin() + static_cast<std::ptrdiff_t>(offset - firstBlock * kCipherBlock), length, data);
    return true;
}

// Accepts a text by its size, last characters and header, without decrypting any of it. A wrong
// passphrase or digest is therefore not noticed here; it can show later, when plainSize() checks
// the padding.
std::optional<DecryptingReader> FileCipher::openEncrypted(DecryptingReader::ReadAt read, uint64_t textSize,
                                                          const std::string& digest) const {
    const EVP_MD* md = EVP_get_digestbyname(digest.c_str());
    // The text ends with a line feed; every line but the last holds 64 characters.
    if (!md || textSize < kLeastEncryptedBytes) return std::nullopt;
    // Each line, the last included, has one line feed, so the lines are the size divided by 65,
    // rounded up. A text of 90 bytes has 2 lines and 88 characters; ending in "==", it holds 64
    // bytes, which are the header of 16 and three blocks.
    const uint64_t lines = (textSize + kLineCharacters) / (kLineCharacters + 1);
    const uint64_t characters = textSize - lines;
    if (characters % 4 != 0) return std::nullopt;
    std::string tail(3, '\0');
    // The three characters before the final line feed, of which the last two show the padding.
    // This has to come before `read` is moved into the reader.
    if (!read(textSize - 4, tail.data(), 3)) return std::nullopt;
    const uint64_t padding = tail[2] == '=' ? (tail[1] == '=' ? 2 : 1) : 0;
    DecryptingReader reader(std::move(read), textSize);
    reader.binarySize_ = characters / 4 * 3 - padding;
    const uint64_t header = kSaltMagic.size() + kSaltBytes;
    if (reader.binarySize_ < header + kCipherBlock || (reader.binarySize_ - header) % kCipherBlock != 0) {
        return std::nullopt;
    }
    std::string start;
    // readBinary() checks its range against `binarySize_`, so that must be set before the header
    // is read.
    if (!reader.readBinary(0, start, header) || !start.starts_with(kSaltMagic)) return std::nullopt;
    unsigned char key[kKeyBytes];
    unsigned char iv[kCipherBlock];
    if (!deriveKey(md, std::string_view(start).substr(kSaltMagic.size(), kSaltBytes), passphrase_, key, iv)) {
        return std::nullopt;
    }
    std::copy_n(key, sizeof reader.key_, reader.key_);
    std::copy_n(iv, sizeof reader.iv_, reader.iv_);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    return reader;
}

// Takes ownership of the context, which must already hold the key and vector. The header waits for
// the first put().
EncryptingStream::EncryptingStream(EVP_CIPHER_CTX* context, std::string header)
    : context_(context), header_(std::move(header)) {}

EncryptingStream::EncryptingStream(EncryptingStream&& other) noexcept
    : context_(other.context_), header_(std::move(other.header_)) {
    // Without this both objects would free the same context.
    other.context_ = nullptr;
}

EncryptingStream& EncryptingStream::operator=(EncryptingStream&& other) noexcept {
    if (this != &other) {
        if (context_) EVP_CIPHER_CTX_free(context_);
        context_ = other.context_;
        header_ = std::move(other.header_);
        other.context_ = nullptr;
    }
    return *this;
}

EncryptingStream::~EncryptingStream() {
    if (context_) EVP_CIPHER_CTX_free(context_);
}

// Appends to `binary` what the cipher gives out; bytes short of a block stay in the context until
// the next call. A first put() of 20 bytes adds the header and 16 bytes and holds 4 back. Once
// finish() has succeeded there is no context, and the call fails.
bool EncryptingStream::put(std::string_view plain, std::string& binary) {
    if (!context_) return false;
    // Comes before the test for an empty piece, so that an empty text still gets its header;
    // clearing it keeps it from being written twice.
    binary += header_;
    header_.clear();
    if (plain.empty()) return true;
    const size_t start = binary.size();
    // The output can exceed the piece by what earlier calls held back, which is less than a block;
    // the surplus is cut off below.
    binary.resize(start + plain.size() + kCipherBlock);
    int written = 0;
    // The library takes an int: a piece larger than that goes in several calls.
    size_t done = 0;
    size_t at = start;
    while (done < plain.size()) {
        const size_t piece = std::min<size_t>(plain.size() - done, 1u << 30);
        if (EVP_EncryptUpdate(context_, reinterpret_cast<unsigned char*>(binary.data() + at), &written,
                              reinterpret_cast<const unsigned char*>(plain.data() + done),
                              static_cast<int>(piece)) <= 0) {
            binary.resize(start);
            return false;
        }
        done += piece;
        at += static_cast<size_t>(written);
    }
    binary.resize(at);
    return true;
}

// The empty put() writes the header if nothing has been put yet, and refuses a second finish().
bool EncryptingStream::finish(std::string& binary) {
    if (!put({}, binary)) return false;
    const size_t start = binary.size();
    // The final call writes exactly one block, since padding is always added: a text of 16 bytes
    // gets a second block made up of padding alone.
    binary.resize(start + kCipherBlock);
    int written = 0;
    if (EVP_EncryptFinal_ex(context_, reinterpret_cast<unsigned char*>(binary.data() + start), &written) <= 0) {
        binary.resize(start);
        return false;
    }
    binary.resize(start + static_cast<size_t>(written));
    // Freed at once, and the null pointer marks the stream as ended for put(), finish() and the
    // destructor.
    EVP_CIPHER_CTX_free(context_);
    context_ = nullptr;
    return true;
}

std::optional<EncryptingStream> FileCipher::encryptingStream() const {
    unsigned char salt[kSaltBytes];
    // A new salt for each stream gives each its own key and vector, even with the same passphrase.
    // Without random bytes there is no stream at all.
    if (RAND_bytes(salt, sizeof salt) != 1) {
        FND_LOG(fnd::format(kNoStageFormat, "encrypt", "no random salt"));
        return std::nullopt;
    }
    return encryptingStreamWithSalt(std::string_view(reinterpret_cast<const char*>(salt), sizeof salt));
}

std::optional<EncryptingStream> FileCipher::encryptingStreamForTesting(std::string_view salt) const {
    return encryptingStreamWithSalt(salt);
}

std::optional<EncryptingStream> FileCipher::encryptingStreamWithSalt(std::string_view salt) const {
    const EVP_MD* md = isDigestName(digest_) ? EVP_get_digestbyname(digest_.c_str()) : nullptr;
    if (!md || salt.size() != kSaltBytes) {
        FND_LOG(fnd::format(kNoStageFormat, "encrypt", fnd::format("\"%@\" is no digest", kFileCipherDigestKey)));
        return std::nullopt;
    }
    unsigned char key[kKeyBytes];
    unsigned char iv[kCipherBlock];
    // A plain pointer until the end: the failure path below frees it, and on success the
    // EncryptingStream takes it over.
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const bool ready = context && deriveKey(md, salt, passphrase_, key, iv) &&
                       EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv) > 0;
    // Wiped whether or not the set-up worked; the context holds its own copy of the key by now.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    if (!ready) {
        if (context) EVP_CIPHER_CTX_free(context);
        FND_LOG(fnd::format(kNoStageFormat, "encrypt", "the cipher could not be set up"));
        return std::nullopt;
    }
    return EncryptingStream(context, std::string(kSaltMagic) + std::string(salt));
}

std::optional<DecryptingStream> FileCipher::decryptingStream(const std::string& digest) const {
    const EVP_MD* md = EVP_get_digestbyname(digest.c_str());
    if (!md) return std::nullopt;
    // The stream takes the passphrase by value, so it keeps its own copy and may outlive this
    // object.
    return DecryptingStream(passphrase_, md);
}

CipherStage::CipherStage(std::string command, std::string passphraseFile)
    : command_(std::move(command)), passphraseFile_(std::move(passphraseFile)) {}

CipherStage::CipherStage(CipherStage&& other) noexcept
    : command_(std::move(other.command_)), passphraseFile_(std::move(other.passphraseFile_)) {
    // A moved-from string need not be empty, and a path left in it would make the old object
    // delete the file the new one still needs.
    other.passphraseFile_.clear();
}

CipherStage& CipherStage::operator=(CipherStage&& other) noexcept {
    if (this != &other) {
        // The file held so far goes first, as its path is overwritten next and nothing else would
        // remove it.
        removeQuietly(passphraseFile_);
        command_ = std::move(other.command_);
        passphraseFile_ = std::move(other.passphraseFile_);
        other.passphraseFile_.clear();
    }
    return *this;
}

CipherStage::~CipherStage() { removeQuietly(passphraseFile_); }

FileCipher FileCipher::fromSettings() {
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    return FileCipher(
        supervisor.lowLevelGetStringPreferencesDataForKey(kFileCipherPassphraseKey).value_or(kDefaultFileCipherPassphrase),
        supervisor.lowLevelGetStringPreferencesDataForKey(kFileCipherDigestKey).value_or(kDefaultFileCipherDigest));
}

FileCipher::FileCipher(std::string passphrase, std::string digest)
    : passphrase_(std::move(passphrase)), digest_(std::move(digest)) {}

FileCipher::~FileCipher() {
    OPENSSL_cleanse(passphrase_.data(), passphrase_.size());
}

// The order counts: the configured digest is tried first and sha256 second, left out when it is
// the configured one so that no attempt is made twice.
std::vector<std::string> FileCipher::decryptionDigests() const {
    std::vector<std::string> digests{digest_};
    if (digest_ != kFallbackDigest) digests.emplace_back(kFallbackDigest);
    return digests;
}

// Works out the text size without encrypting. For 20 plain bytes the padding fills two blocks, so
// the binary is 16 + 32 = 48 bytes, which make 64 characters and one line feed: 65. For 0 bytes it
// is 45, the least openEncrypted() accepts.
uint64_t FileCipher::encryptedSize(uint64_t plainBytes) {
    const uint64_t binary = kSaltMagic.size() + kSaltBytes + (plainBytes / kCipherBlock + 1) * kCipherBlock;
    const uint64_t characters = (binary + 2) / 3 * 4;
    return characters + (characters + kLineCharacters - 1) / kLineCharacters;
}

// The returned stage must live until its command has ended, because the command reads the
// passphrase from the file that the stage's destructor removes.
std::optional<CipherStage> FileCipher::decryptionStage(const std::string& digest) const {
    const char* verb = "decrypt";
    if (!isDigestName(digest)) {
        FND_LOG(fnd::format(kNoStageFormat, verb, fnd::format("\"%@\" is no digest", kFileCipherDigestKey)));
        return std::nullopt;
    }
    const std::string passphraseFile = Supervisor::sharedSupervisor().getTemporaryFileName(true);
    if (passphraseFile.empty()) {
        FND_LOG(fnd::format(kNoStageFormat, verb, "no temporary file"));
        return std::nullopt;
    }
    // Made private (mode 0600) by the control centre; the stage removes it whatever happens next.
    CipherStage made(fnd::format(kDecryptStageFormat, dev::shellQuote(digest), dev::shellQuoteDouble(passphraseFile)),
                     passphraseFile);
    if (const fnd::FileResult<void> written = fnd::overwriteFile(passphraseFile, passphrase_); !written) {
        FND_LOG(fnd::format(kNoStageFormat, verb, written.error().text));
        return std::nullopt;
    }
    return made;
}

// Tells which digest fits from the start of a text alone. The digests are tried in order and the
// first whose plain bytes `accept` takes is returned. As the padding is left in, `accept` may see
// padding bytes at the end when the head is the whole text.
std::optional<std::string> FileCipher::digestOfEncryptedHead(std::string_view encryptedHead,
                                                             const HeadAcceptance& accept) const {
    const std::string binary = decodedHead(encryptedHead);
    const size_t header = kSaltMagic.size() + kSaltBytes;
    if (binary.size() < header + kCipherBlock || !std::string_view(binary).starts_with(kSaltMagic)) return std::nullopt;
    const std::string_view salt = std::string_view(binary).substr(kSaltMagic.size(), kSaltBytes);
    std::string_view cipherText = std::string_view(binary).substr(header);
    // Cut to whole blocks: 100 characters decode to 75 bytes, of which 59 follow the header, and
    // 48 of those are used.
    cipherText = cipherText.substr(0, cipherText.size() / kCipherBlock * kCipherBlock);
    for (const std::string& digest : decryptionDigests()) {
        const std::optional<std::string> plain = decryptedBlocks(passphrase_, digest, salt, cipherText);
        if (plain && accept(*plain)) return digest;
    }
    return std::nullopt;
}

bool FileCipher::encryptFileAtPath(const std::string& path) const {
    if (!fnd::isRegularFile(path)) {
        FND_LOG(fnd::format(kNoFileFormat, path, "encrypt"));
        return false;
    }
    std::optional<EncryptingStream> stream = encryptingStream();
    if (!stream) return false;
    fnd::InputFileStream in(path);
    // Beside the file, so that the rename never crosses file systems; gone unless committed.
    fnd::FileResult<fnd::AtomicFileWriter> out = fnd::AtomicFileWriter::begin(path);
    if (!in || !out) {
        FND_LOG(fnd::format(kNoTemporaryFileFormat, "encrypt", path, out ? std::string("unreadable") : out.error().text));
        return false;
    }
    fnd::Base64LineEncoder lines;
    std::string piece(kFilePieceBytes, '\0');
    std::string binary, text;
    bool ended = false;
    while (!ended) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // A read that comes up short ends the loop, but its bytes still count and are encrypted
        // below. A file of exactly 1 MiB fills the first read, so the end shows on a second, empty
        // one.
        ended = !in;
        if (in.bad()) break;
        binary.clear();
        text.clear();
        // On the last piece finish() adds the final block to the same binary, so the encoder gets
        // it before it is told to end.
        const bool encrypted = stream->put(std::string_view(piece.data(), static_cast<size_t>(in.gcount())), binary) &&
                               (!ended || stream->finish(binary));
        if (!encrypted) break;
        lines.put(binary, text);
        if (ended) lines.finish(text);
        if (!out.value().write(text)) break;
        if (ended) {
            // Only this commit puts the encrypted text in the file's place; every earlier way out
            // leaves the file as it was.
            if (const fnd::FileResult<void> committed = out.value().commit(); !committed) {
                FND_LOG(fnd::format(kNotReplacedFormat, path, committed.error().text));
                return false;
            }
            return true;
        }
    }
    FND_LOG(fnd::format(kNotEncryptedFormat, path, digest_));
    return false;
}

bool FileCipher::decryptFileAtPath(const std::string& path, const Acceptance& accept) const {
    const std::vector<std::string> digests = decryptionDigests();
    // Stops at the first digest that works. Trying again is possible because decryptWith() leaves
    // the file untouched until an attempt has succeeded.
    return std::any_of(digests.begin(), digests.end(),
                       [&](const std::string& digest) { return decryptWith(path, digest, accept); });
}

// Decrypts into a new file beside the original, lets `accept` look at it and then renames it over
// the original. An attempt that fails removes its output file. Without an `accept`, the exit
// status alone decides.
bool FileCipher::decryptWith(const std::string& path, const std::string& digest, const Acceptance& accept) const {
    const char* verb = "decrypt";
    if (!fnd::isRegularFile(path)) {
        FND_LOG(fnd::format(kNoFileFormat, path, verb));
        return false;
    }
    if (!isDigestName(digest)) {
        FND_LOG(fnd::format(kBadDigestFormat, kFileCipherDigestKey, path, "decrypted"));
        return false;
    }
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string statusFile = supervisor.getTemporaryFileName(false);
    fnd::FileResult<std::string> output =
        fnd::createUniqueFile(fnd::joinPath(fnd::deletingLastPathComponent(path), kOutputPrefix));
    std::optional<CipherStage> cipher = decryptionStage(digest);
    std::string problem;
    if (statusFile.empty()) {
        problem = "no temporary file";
    } else if (!output) {
        problem = output.error().text;
    } else if (!cipher) {
        problem = "no passphrase file";
    }
    // Some of the files may exist even though another could not be made, so each is removed if it
    // is there; the passphrase file goes with `cipher` on return.
    if (!problem.empty()) {
        FND_LOG(fnd::format(kNoTemporaryFileFormat, verb, path, problem));
        removeQuietly(statusFile);
        if (output) removeQuietly(output.value());
        return false;
    }

    supervisor.systemExecute(fnd::format(kFileCommandFormat, cipher->command(), dev::shellQuoteDouble(path),
                                         dev::shellQuoteDouble(output.value()), dev::shellQuoteDouble(statusFile)));
    // Removes the passphrase file as soon as the command is through, rather than at the end of the
    // method. This, like the status read next, relies on systemExecute() returning after the
    // command has ended.
    cipher.reset();
    const std::string status = fnd::readFile(statusFile, kStatusLimit).valueOr("");
    removeQuietly(statusFile);

    // The whole text must be "0" and a line feed, so a status file that is missing, empty or cut
    // short counts as failure.
    const bool succeeded = status == std::string(kSucceeded) + "\n";
    // Asked before the rename, so a refused result never replaces the encrypted file and the next
    // digest can still be tried.
    if (succeeded && accept && !accept(output.value())) {
        FND_LOG(fnd::format(kRefusedFormat, path, digest));
        removeQuietly(output.value());
        return false;
    }
    if (!succeeded) {
        FND_LOG(fnd::format(kFailedFormat, verb, path, digest, status.empty() ? "none" : status.substr(0, status.find('\n'))));
        removeQuietly(output.value());
        return false;
    }
    if (const fnd::FileResult<void> renamed = fnd::renameItem(output.value(), path); !renamed) {
        FND_LOG(fnd::format(kNotReplacedFormat, path, renamed.error().text));
        removeQuietly(output.value());
        return false;
    }
    return true;
}

} // namespace tessaly
