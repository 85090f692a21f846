#include "storage/AbstractStorageWrapper.h"

namespace tessaly {

std::optional<std::string> AbstractStorageWrapper::errorMessage() const {
    std::lock_guard guard(lock_);
    return errorMessage_;
}

void AbstractStorageWrapper::setErrorMessage(std::optional<std::string> message) {
    std::lock_guard guard(lock_);
    errorMessage_ = std::move(message);
}

} // namespace tessaly
