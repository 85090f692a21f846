#include "model/FileCipher.h"

#include "model/CipherSettingKeys.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tessaly {

namespace {

// The exit status goes to a file of its own: the control centre's shell discards the command's.
constexpr char kEncryptCommandFormat[] =
    "openssl enc -e -a -salt -aes-256-cbc -md %@ -in \"%@\" -pass file:\"%@\" -out \"%@\"; echo $? > \"%@\"";
constexpr char kDecryptCommandFormat[] =
    "openssl enc -d -a -salt -aes-256-cbc -md %@ -in \"%@\" -pass file:\"%@\" -out \"%@\"; echo $? > \"%@\"";
constexpr char kFallbackDigest[] = "sha256";
// The least openssl writes for a salted encryption: the header, the salt and one block, in Base64 with a line end.
constexpr uint64_t kLeastEncryptedBytes = 45;
constexpr char kSucceeded[] = "0";
// Beside the file, so that the rename never crosses file systems; the name is one the temporary clean-up knows.
constexpr char kOutputPrefix[] = "tessaly-cipher-";
constexpr size_t kStatusLimit = 64;
constexpr size_t kMaxDigestLength = 32;

constexpr char kNoFileFormat[] = "<%@> is no plain file to %@";
constexpr char kNoTemporaryFileFormat[] = "Couldn't prepare the files to %@ <%@>: %@";
constexpr char kBadDigestFormat[] = "The setting \"%@\" names no digest; <%@> is not %@ with it";
constexpr char kFailedFormat[] = "openssl couldn't %@ <%@> with the digest %@ (status %@)";
constexpr char kRefusedFormat[] = "The plain form of <%@> with the digest %@ is not what was encrypted";
constexpr char kNotReplacedFormat[] = "Couldn't replace <%@>: %@";

// A digest name goes on the command line: letters, digits and "-" only.
bool isDigestName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxDigestLength && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

void removeQuietly(const std::string& path) {
    if (!path.empty()) (void)fnd::removeFile(path);
}

} // namespace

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

std::vector<std::string> FileCipher::decryptionDigests() const {
    std::vector<std::string> digests{digest_};
    if (digest_ != kFallbackDigest) digests.emplace_back(kFallbackDigest);
    return digests;
}

bool FileCipher::encryptFileAtPath(const std::string& path) const {
    return run(Direction::Encrypt, path, digest_, {});
}

bool FileCipher::decryptFileAtPath(const std::string& path, const Acceptance& accept) const {
    const std::vector<std::string> digests = decryptionDigests();
    return std::any_of(digests.begin(), digests.end(),
                       [&](const std::string& digest) { return run(Direction::Decrypt, path, digest, accept); });
}

bool FileCipher::run(Direction direction, const std::string& path, const std::string& digest,
                     const Acceptance& accept) const {
    const bool encrypting = direction == Direction::Encrypt;
    const char* verb = encrypting ? "encrypt" : "decrypt";
    if (!fnd::isRegularFile(path)) {
        FND_LOG(fnd::format(kNoFileFormat, path, verb));
        return false;
    }
    if (!isDigestName(digest)) {
        FND_LOG(fnd::format(kBadDigestFormat, kFileCipherDigestKey, path, encrypting ? "encrypted" : "decrypted"));
        return false;
    }
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string passphraseFile = supervisor.getTemporaryFileName(true);
    const std::string statusFile = supervisor.getTemporaryFileName(false);
    fnd::FileResult<std::string> output =
        fnd::createUniqueFile(fnd::joinPath(fnd::deletingLastPathComponent(path), kOutputPrefix));
    std::string problem;
    if (passphraseFile.empty() || statusFile.empty()) {
        problem = "no temporary file";
    } else if (!output) {
        problem = output.error().text;
    } else if (const fnd::FileResult<void> written = fnd::overwriteFile(passphraseFile, passphrase_); !written) {
        problem = written.error().text;
    }
    if (!problem.empty()) {
        FND_LOG(fnd::format(kNoTemporaryFileFormat, verb, path, problem));
        removeQuietly(passphraseFile);
        removeQuietly(statusFile);
        if (output) removeQuietly(output.value());
        return false;
    }

    const std::string quotedOutput = dev::shellQuoteDouble(output.value());
    supervisor.systemExecute(fnd::format(encrypting ? kEncryptCommandFormat : kDecryptCommandFormat,
                                         dev::shellQuote(digest), dev::shellQuoteDouble(path),
                                         dev::shellQuoteDouble(passphraseFile), quotedOutput,
                                         dev::shellQuoteDouble(statusFile)));
    removeQuietly(passphraseFile);
    const std::string status = fnd::readFile(statusFile, kStatusLimit).valueOr("");
    removeQuietly(statusFile);

    bool succeeded = status == std::string(kSucceeded) + "\n";
    if (succeeded && encrypting) {
        succeeded = fnd::fileSize(output.value()).value_or(0) >= kLeastEncryptedBytes;
    }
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
