#pragma once
// FileCipher: encrypted files as the device's openssl writes them ("enc -a -salt -aes-256-cbc": a salted header
// and the cipher text, Base64 in lines), made and read by the real openssl through the control centre's shell. The
// passphrase reaches openssl in a private file (mode 0600, removed at once), never on a command line. A file is
// replaced, by a rename, only when openssl succeeded; otherwise it stays as it was and no temporary file is left.
#include <functional>
#include <string>
#include <vector>

namespace tessaly {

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

private:
    enum class Direction { Encrypt, Decrypt };
    bool run(Direction direction, const std::string& path, const std::string& digest, const Acceptance& accept) const;

    std::string passphrase_;
    std::string digest_;
};

} // namespace tessaly
