#pragma once
// DecryptingStream: decrypts an encrypted text that arrives in pieces, in the program, to the same bytes as
// FileCipher's openssl stage writes, failing where it fails. The Base64 is decoded by fnd's stream decoder (openssl's
// own decoding, done in a process of its own, takes longer than the decryption) on the caller's thread, straight from
// the text it hands on into a piece (about what copying it there would cost); the cipher text is decrypted by the
// same library openssl uses on a thread of the stream's own, which hands the plain text on from there, so that the
// caller's reading and decoding never wait for where the plain text goes. The plain text comes out in order; the
// pieces between the caller and that output are few and reused, so the memory held stays the same however long the
// text is.
#include <functional>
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

    // Where the plain text goes: to `output`, in order, called on the stream's own thread (the last bytes on the
    // caller's, in finish()). Once it answers false the stream ends (refused()). Set before the first put();
    // `output` must stay usable until finish() or stop() returns.
    using Output = std::function<bool(std::string_view plain)>;
    void sendTo(Output output);

    // Hands on the piece `text` of the encrypted text; what it decrypts to goes to the output as the stream's own
    // thread gets to it. Waits while the pieces in hand are all in use. False (and false from then on) once the
    // text has shown itself no encrypted text (a character outside Base64, or no salted header), or the output
    // refused what it was given.
    bool put(std::string_view text);
    // The text has ended: the rest goes to the output, the last block without its padding; false when the padding
    // is not valid (a wrong passphrase or digest, or a damaged text), the text ended early or was no encrypted
    // text, or the output refused. The output is not called after it returns.
    bool finish();
    // Whether the text was found no encrypted text (by put() or finish()).
    bool failed() const;
    // Whether the output answered false.
    bool refused() const;
    // Ends the stream's own thread where it stands: the output is not called after it returns. The stream is no
    // use after it; the destructor does the same.
    void stop();

private:
    friend class FileCipher;
    DecryptingStream(std::string passphrase, const ::evp_md_st* digest);

    class Pipeline;
    std::unique_ptr<Pipeline> pipeline_;
};

} // namespace tessaly
