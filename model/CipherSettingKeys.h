#pragma once
// The settings of the password token and the file cipher, with the installation's values as their defaults. The
// values are secrets of the installation: they are read where they are used and never logged.
namespace tessaly {

// The token cipher's key (64 hexadecimal digits) and initialisation vector (32 hexadecimal digits).
inline constexpr char kPasswordTokenKeyKey[] = "PasswordTokenKey";
inline constexpr char kPasswordTokenIVKey[] = "PasswordTokenIV";
// The passphrase of encrypted files and notes, and the digest openssl derives their key with.
inline constexpr char kFileCipherPassphraseKey[] = "FileCipherPassphrase";
inline constexpr char kFileCipherDigestKey[] = "FileCipherDigest";

inline constexpr char kDefaultPasswordTokenKey[] = "E7C4A95F3B2D86E1F04C7A39D5B2E86F1C3A97D4E0B5F28C6A1D93E7B4F02C58";
inline constexpr char kDefaultPasswordTokenIV[] = "5E8D2B7F4C9A6E3D1F8B5C2A7E4D9F6B";
inline constexpr char kDefaultFileCipherPassphrase[] = "E7C4A95F3B2D86E1F04C7A39D5B2E86F1C3A97D4E0B5F28C6A1D93E7B4F02C58";
// The digest of the device's own openssl, which wrote the archives of earlier versions.
inline constexpr char kDefaultFileCipherDigest[] = "md5";

} // namespace tessaly
