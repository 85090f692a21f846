#pragma once
// The photo library's errors: the platform's domain and codes, with a text that says what went wrong.
#include <cstdint>
#include <string>

namespace photos {

inline constexpr char kErrorDomain[] = "ALAssetsLibraryErrorDomain";

namespace error_code {
inline constexpr int64_t kUnknown = -1;
inline constexpr int64_t kWriteFailed = -3300;
inline constexpr int64_t kWriteBusy = -3301;
inline constexpr int64_t kWriteInvalidData = -3302;
inline constexpr int64_t kWriteIncompatibleData = -3303;
inline constexpr int64_t kWriteDataEncoding = -3304;
inline constexpr int64_t kWriteDiskSpace = -3305;
inline constexpr int64_t kDataUnavailable = -3310;
inline constexpr int64_t kAccessUserDenied = -3311;
inline constexpr int64_t kAccessGloballyDenied = -3312;
} // namespace error_code

struct Error {
    std::string domain = kErrorDomain;
    int64_t code = error_code::kUnknown;
    std::string reason;

    Error() = default;
    Error(int64_t errorCode, std::string text) : code(errorCode), reason(std::move(text)) {}

    // "<reason> (<domain> error <code>)", as logs show an error.
    std::string description() const;
};

// An error for a failed system call: the code given, the reason followed by the system's text for `errnoValue`.
Error systemError(int64_t code, const std::string& reason, int errnoValue);

} // namespace photos
