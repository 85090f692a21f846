#pragma once
// PasswordToken: what a session keeps of its backup password. The token is the AES-256-CBC encryption (PKCS #7
// padding) of the password's first 44 characters under the installation's key and initialisation vector, as
// upper-case hexadecimal; the same password always gives the same token. The key material stays in the object
// and is wiped with it; no text it answers names it.
#include "fnd/Result.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly {

class PasswordToken {
public:
    // Only this many characters of a password count.
    static constexpr size_t kPasswordCharacters = 44;

    // A key of 64 and a vector of 32 hexadecimal digits (either case); a failure says which one is malformed.
    static fnd::Result<PasswordToken> fromHex(std::string_view keyHex, std::string_view ivHex);
    // From the settings "PasswordTokenKey" and "PasswordTokenIV", the installation's values when absent.
    static fnd::Result<PasswordToken> fromSettings();

    PasswordToken(const PasswordToken&) = default;
    PasswordToken& operator=(const PasswordToken&) = default;
    ~PasswordToken();

    // The password is UTF-8 text; a character beyond ASCII counts as one character and is encrypted as its UTF-8
    // bytes.
    fnd::Result<std::string> encrypt(std::string_view password) const;
    // The text a token was made from; a failure for a text that is no token of this key.
    fnd::Result<std::string> decrypt(std::string_view token) const;

    // The first `count` characters of UTF-8 text (all of it when shorter), never splitting a character.
    static std::string_view leadingCharacters(std::string_view text, size_t count);

private:
    PasswordToken() = default;

    std::array<unsigned char, 32> key_{};
    std::array<unsigned char, 16> iv_{};
};

} // namespace tessaly
