/*
 * Builds errors from failed system calls and formats errors as text; ENOENT, for example, adds ":
 * No such file or directory" to the reason.
 */
#include "photos/Error.h"

#include <cstring>

namespace photos {

std::string Error::description() const {
    return reason + " (" + domain + " error " + std::to_string(code) + ")";
}

Error systemError(int64_t code, const std::string& reason, int errnoValue) {
    return Error(code, reason + ": " + std::strerror(errnoValue));
}

} // namespace photos
