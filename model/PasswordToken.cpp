/*
 * Turns a password into a repeatable hexadecimal token and back with AES-256-CBC. The key and
 * vector arrive as hexadecimal text, from the caller or the settings, and fromHex is where both
 * routes check their length and digits. Encrypting cuts the password to its leading characters,
 * runs the cipher and writes the bytes as digits; decrypting takes the same steps backwards,
 * without the cut. Key bytes are wiped from the working copies made here and from the object when
 * it ends.
 */
#include "model/PasswordToken.h"

#include "model/CipherSettingKeys.h"

#include "core/Supervisor.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace tessaly {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kMalformedKey[] = "The password token's key is not 64 hexadecimal digits";
constexpr char kMalformedIV[] = "The password token's initialisation vector is not 32 hexadecimal digits";
constexpr char kCipherFailed[] = "The password token's cipher failed";
constexpr char kNotAToken[] = "The text is no password token of this installation";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of an even number of hexadecimal digits; none for anything else.
std::optional<std::string> bytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "4F" the digits are 4 and 15, giving the byte 4 * 16 + 15 = 79.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::string hexOf(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte of 0x80 or more would be negative and its shifted value
        // would index before the digit table.
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(kHexDigits[byte >> 4]);
        hex.push_back(kHexDigits[byte & 0x0F]);
    }
    return hex;
}

// The target is written only when the text decodes to exactly N bytes, so a failure leaves it as
// it was. The decoded copy is wiped either way, since it may hold key bytes.
template <size_t N>
bool fill(std::array<unsigned char, N>& target, std::string_view hex) {
    std::optional<std::string> bytes = bytesOfHex(hex);
    const bool fits = bytes && bytes->size() == N;
    if (fits) std::copy(bytes->begin(), bytes->end(), target.begin());
    if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
    return fits;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One AES-256-CBC pass with PKCS #7 padding; none when the cipher refuses the input (a bad padding on decryption).
std::optional<std::string> runCipher(bool encrypting, const unsigned char* key, const unsigned char* iv,
                                     std::string_view input) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypting ? 1 : 0) != 1)
        return std::nullopt;
    // Padding can lengthen the output by up to one block, so that room is added first and the
    // string is cut to the real length at the end. Encrypting 44 ASCII characters gives 48 bytes,
    // which hexOf turns into 96 digits.
    std::string output(input.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    int written = 0;
    int finished = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &finished) != 1) {
        // On decryption the buffer may already hold plain text when the final padding check fails,
        // so it is wiped before it is released.
        OPENSSL_cleanse(output.data(), output.size());
        return std::nullopt;
    }
    output.resize(static_cast<size_t>(written + finished));
    return output;
}

} // namespace

fnd::Result<PasswordToken> PasswordToken::fromHex(std::string_view keyHex, std::string_view ivHex) {
    PasswordToken token;
    if (!fill(token.key_, keyHex)) return fnd::failure(kMalformedKey);
    if (!fill(token.iv_, ivHex)) return fnd::failure(kMalformedIV);
    return token;
}

fnd::Result<PasswordToken> PasswordToken::fromSettings() {
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    std::string key = supervisor.lowLevelGetStringPreferencesDataForKey(kPasswordTokenKeyKey).value_or(kDefaultPasswordTokenKey);
    std::string iv = supervisor.lowLevelGetStringPreferencesDataForKey(kPasswordTokenIVKey).value_or(kDefaultPasswordTokenIV);
    fnd::Result<PasswordToken> token = fromHex(key, iv);
    // The token has its own copy of the bytes by now, or has failed; the hexadecimal texts are
    // wiped in both cases.
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(iv.data(), iv.size());
    return token;
}

PasswordToken::~PasswordToken() {
    OPENSSL_cleanse(key_.data(), key_.size());
    OPENSSL_cleanse(iv_.data(), iv_.size());
}

std::string_view PasswordToken::leadingCharacters(std::string_view text, size_t count) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A UTF-8 continuation byte (10xxxxxx) belongs to the character before it.
        const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // The count goes up only at bytes that start a character, and the cut falls before the
        // first character beyond the limit. With count 1, the bytes C3 A9 61 are cut at index 2,
        // which keeps the two-byte character whole.
        if (startsCharacter && characters++ == count) return text.substr(0, i);
    }
    return text;
}

fnd::Result<std::string> PasswordToken::encrypt(std::string_view password) const {
    const std::optional<std::string> encrypted =
        runCipher(true, key_.data(), iv_.data(), leadingCharacters(password, kPasswordCharacters));
    if (!encrypted) return fnd::failure(kCipherFailed);
    return hexOf(*encrypted);
}

fnd::Result<std::string> PasswordToken::decrypt(std::string_view token) const {
    const std::optional<std::string> encrypted = bytesOfHex(token);
    // Empty text decodes to no bytes without an error, so it is refused separately: padding makes
    // even an empty password's token one block, or 32 digits, long.
    if (!encrypted || encrypted->empty()) return fnd::failure(kNotAToken);
    std::optional<std::string> text = runCipher(false, key_.data(), iv_.data(), *encrypted);
    if (!text) return fnd::failure(kNotAToken);
    return std::move(*text);
}

} // namespace tessaly
