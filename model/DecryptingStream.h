#pragma once
// DecryptingStream: decrypts an encrypted text that arrives in pieces, in the program, to the same bytes as
// FileCipher's openssl stage writes, failing where it fails. The Base64 is decoded by fnd's stream decoder (openssl's
// own decoding, done in a process of its own, takes longer than the decryption) on the caller's thread, straight from
// the text it hands on into a piece (about what copying it there would cost), and the cipher text is decrypted by the
// same library openssl uses on a thread of the stream's own, beside the caller's reading and writing. The plain text
// comes out in order; the pieces between the caller and that output are few and reused, so the memory held stays the
// same however long the text is.
#include <memory>
#include <string>
#include <string_view>

// The library's own type, without its headers.
struct evp_md_st;

namespace tessaly {

class DecryptingStream {
public:
    DecryptingStream(DecryptingStream&& other) noexcept;
    DecryptingStream& operator=(DecryptingStream&& other) noexcept;
    DecryptingStream(const DecryptingStream&) = delete;
    ~DecryptingStream();

    // Hands on the piece `text` of the encrypted text and appends to `plain` what the text so far has decrypted to
    // (the rest follows with later pieces and finish()); waits while the pieces in hand are all in use. False (and
    // false from then on) once the text has shown itself no encrypted text: a character outside Base64, or no
    // salted header.
    bool put(std::string_view text, std::string& plain);
    // The text has ended: appends the rest, the last block without its padding; false when the padding is not valid
    // (a wrong passphrase or digest, or a damaged text), the text ended early or was no encrypted text.
    bool finish(std::string& plain);
    // Whether put() or finish() has failed.
    bool failed() const;

private:
    friend class FileCipher;
    DecryptingStream(std::string passphrase, const ::evp_md_st* digest);

    class Pipeline;
    std::unique_ptr<Pipeline> pipeline_;
};

} // namespace tessaly
