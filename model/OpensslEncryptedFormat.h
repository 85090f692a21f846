#pragma once
// What "openssl enc -salt -aes-256-cbc" puts before the cipher text, and how it derives the key and the vector from
// the passphrase and the salt: shared by the program's readers and writers of that format.
#include <cstddef>
#include <string>
#include <string_view>

// The library's own type, without its headers.
struct evp_md_st;

namespace tessaly::openssl_format {

// The binary form: "Salted__", eight bytes of salt, then the cipher text in blocks.
inline constexpr std::string_view kSaltMagic = "Salted__";
inline constexpr size_t kSaltBytes = 8;
inline constexpr size_t kHeaderBytes = kSaltMagic.size() + kSaltBytes;
inline constexpr size_t kCipherBlock = 16;
inline constexpr size_t kKeyBytes = 32;

// The key and vector openssl derives from the passphrase and the salt with `digest` (one round: what "enc" does
// without -pbkdf2); false when the library fails.
bool deriveKey(const ::evp_md_st* digest, std::string_view salt, const std::string& passphrase,
               unsigned char (&key)[kKeyBytes], unsigned char (&iv)[kCipherBlock]);

} // namespace tessaly::openssl_format
