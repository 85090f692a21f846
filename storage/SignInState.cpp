/*
 * Spells sixteen bytes from OpenSSL's generator as lowercase hexadecimal, and throws when the
 * generator fails, so no caller gets text made from unfilled bytes.
 */
#include "storage/SignInState.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace tessaly {

namespace {

constexpr size_t kStateBytes = 16;

} // namespace

std::string newSignInState() {
    unsigned char bytes[kStateBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a sign-in");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        // High half first: 0x3A gives "3a".
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0xF]);
    }
    return text;
}

} // namespace tessaly
