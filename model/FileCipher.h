#pragma once
// FileCipher: encrypted files as the device's openssl writes them ("enc -a -salt -aes-256-cbc": a salted header
// and the cipher text, Base64 in lines). The program writes them itself, byte for byte as that command does
// (EncryptingStream); they are read by the program or by the real openssl through the control centre's shell, the
// passphrase reaching openssl in a private file (mode 0600, removed at once), never on a command line. A file is
// replaced, by a rename, only when its other form was made whole; otherwise it stays as it was and no temporary file
// is left.
//
// The format is what "openssl enc -e -a -salt -aes-256-cbc -md <digest>" writes; the program no longer runs that
// command, but decrypting openssl still runs as one stage of a pipeline (CipherStage), reading the encrypted form on
// its standard input and writing the plain one on its standard output, so that a step never keeps the plain and the
// encrypted form of a large archive side by side.
#include "model/DecryptingStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The library's own types, without its headers.
struct evp_cipher_ctx_st;

namespace tessaly {

// One decrypting openssl stage of a pipeline. The passphrase file it names lives as long as the stage.
class CipherStage {
public:
    CipherStage(CipherStage&& other) noexcept;
    CipherStage& operator=(CipherStage&& other) noexcept;
    CipherStage(const CipherStage&) = delete;
    ~CipherStage();

    // The command of the stage, for a pipeline run through the control centre's shell.
    const std::string& command() const { return command_; }

private:
    friend class FileCipher;
    CipherStage(std::string command, std::string passphraseFile);

    std::string command_;
    std::string passphraseFile_;
};

class FileCipher;

// Encrypts a plain stream that arrives in pieces, in the program, to the binary form that "openssl enc -e -salt
// -aes-256-cbc" encodes in Base64: "Salted__", the salt, then the cipher text with its padding, the key and vector
// derived from the passphrase and the salt as openssl derives them. The Base64 lines are fnd::Base64LineEncoder's.
class EncryptingStream {
public:
    EncryptingStream(EncryptingStream&& other) noexcept;
    EncryptingStream& operator=(EncryptingStream&& other) noexcept;
    EncryptingStream(const EncryptingStream&) = delete;
    ~EncryptingStream();

    // Appends to `binary` what `plain` encrypts to (the header with the first piece); false when the library fails.
    bool put(std::string_view plain, std::string& binary);
    // The plain stream has ended: appends the last block with its padding.
    bool finish(std::string& binary);

private:
    friend class FileCipher;
    EncryptingStream(::evp_cipher_ctx_st* context, std::string header);

    ::evp_cipher_ctx_st* context_ = nullptr;
    std::string header_; // written before the first cipher text, then empty
};

// Reads the plain form of an encrypted text at any offset, decrypting only the blocks asked for, so that an archive's
// headers can be read from its encrypted parts without decrypting (or storing) the rest. The text must be laid out
// as openssl writes it (Base64 lines of 64 characters, each ended by a line feed); a read that finds it otherwise
// fails.
class DecryptingReader {
public:
    // Reads exactly `length` bytes of the encrypted text at `offset`.
    using ReadAt = std::function<bool(uint64_t offset, char* data, size_t length)>;

    DecryptingReader(DecryptingReader&&) noexcept;
    DecryptingReader& operator=(DecryptingReader&& other) noexcept;
    ~DecryptingReader();

    // The plain length; none when the last block's padding is not valid (a wrong digest, a damaged text).
    std::optional<uint64_t> plainSize();
    // Exactly `length` plain bytes at `offset`; false when they cannot be read or lie past the plain length.
    bool readAt(uint64_t offset, char* data, size_t length);

private:
    friend class FileCipher;
    DecryptingReader(ReadAt read, uint64_t textSize);
    bool readBinary(uint64_t offset, std::string& bytes, size_t length);
    // Decrypted bytes of the cipher text, its padding included.
    bool readBlocks(uint64_t offset, char* data, size_t length);

    ReadAt read_;
    uint64_t textSize_ = 0;
    uint64_t binarySize_ = 0;
    std::optional<std::optional<uint64_t>> plainSize_;
    unsigned char key_[32] = {};
    unsigned char iv_[16] = {};
    // Set up with the key at the first read; each read gives it only its vector.
    std::unique_ptr<::evp_cipher_ctx_st, void (*)(::evp_cipher_ctx_st*)> context_{nullptr, nullptr};
    // A read's text, its characters, their bytes, its cipher text and its plain text: kept between reads.
    std::vector<char> text_, characters_, decoded_;
    std::string binary_;
    std::vector<char> plain_;
};

class FileCipher {
public:
    // From the settings "FileCipherPassphrase" and "FileCipherDigest", the installation's values when absent.
    static FileCipher fromSettings();
    // `digest` is the digest openssl derives the key with (its -md option).
    FileCipher(std::string passphrase, std::string digest);

    FileCipher(const FileCipher&) = default;
    FileCipher& operator=(const FileCipher&) = default;
    ~FileCipher();

    // Whether the file at `path` now holds its encrypted form.
    bool encryptFileAtPath(const std::string& path) const;
    // Judges a candidate plain form, at the path given, before it replaces the file.
    using Acceptance = std::function<bool(const std::string& plainPath)>;

    // Whether the file at `path` now holds its plain form. The configured digest is tried first, then "sha256"
    // (what newer openssl versions use), so files written by either read back. A file that was never encrypted
    // fails and is left unchanged. The format has no check of its own: about once in 256 files a wrong digest
    // still ends in a valid padding and gives garbage, so a caller that can tell its content (a history text, an
    // archive) passes `accept`, and a refused candidate lets the next digest try.
    bool decryptFileAtPath(const std::string& path, const Acceptance& accept = {}) const;

    // The digests decryption tries, in order.
    std::vector<std::string> decryptionDigests() const;

    // A stage that decrypts its input with `digest` (one of decryptionDigests()).
    std::optional<CipherStage> decryptionStage(const std::string& digest) const;

    // Judges the first plain bytes of a stream.
    using HeadAcceptance = std::function<bool(std::string_view plainHead)>;
    // The digest of decryptionDigests() under which `encryptedHead`, the first bytes of an encrypted text (a few
    // lines are enough), decrypts to a beginning that `accept` takes; none when no digest does or it is no
    // encrypted text. A stream can then be decrypted in one pass, without a second try.
    std::optional<std::string> digestOfEncryptedHead(std::string_view encryptedHead, const HeadAcceptance& accept) const;

    // A stream that encrypts with the configured digest and a salt from the system's random source; none (logged)
    // when the digest is unknown or no salt could be had.
    std::optional<EncryptingStream> encryptingStream() const;
    // The same with a salt of 8 bytes that the caller gives (openssl's -S), so that a test can hold the output to
    // openssl's.
    std::optional<EncryptingStream> encryptingStreamForTesting(std::string_view salt) const;

    // A stream that decrypts with `digest`; none when it names no digest.
    std::optional<DecryptingStream> decryptingStream(const std::string& digest) const;

    // A reader of the plain form of the encrypted text of `textSize` bytes that `read` reads, with `digest`; none
    // when it is no encrypted text of openssl's layout.
    std::optional<DecryptingReader> openEncrypted(DecryptingReader::ReadAt read, uint64_t textSize,
                                                  const std::string& digest) const;

    // The length of the encrypted text of `plainBytes` bytes: the salted header and the padded cipher text, in
    // Base64 lines of 64 characters, each ended by a line feed.
    static uint64_t encryptedSize(uint64_t plainBytes);

private:
    bool decryptWith(const std::string& path, const std::string& digest, const Acceptance& accept) const;
    std::optional<EncryptingStream> encryptingStreamWithSalt(std::string_view salt) const;

    std::string passphrase_;
    std::string digest_;
};

} // namespace tessaly
