/*
 * Turns failures into FileError values. fromSystem sorts an errno into a kind and keeps the number
 * with the system's message; make serves checks that fail without an errno and stores code 0. Both
 * put the path first in the text.
 */
#include "fnd/files/FileError.h"

#include <cerrno>
#include <cstring>

namespace fnd {

FileError FileError::fromSystem(int code, const std::string& path) {
    FileFailure failure;
    switch (code) {
    case ENOENT: failure = FileFailure::NotFound; break;
    case ELOOP: failure = FileFailure::IsLink; break;
    case EISDIR: failure = FileFailure::NotRegularFile; break;
    case ENOTDIR: failure = FileFailure::NotDirectory; break;
    case EEXIST:
    case ENOTEMPTY: failure = FileFailure::Exists; break;
    case EFBIG: failure = FileFailure::TooLarge; break;
    case EXDEV: failure = FileFailure::CrossDevice; break;
    case EACCES:
    case EPERM: failure = FileFailure::PermissionDenied; break;
    // A code not listed above becomes IoError; systemCode still tells which it was.
    default: failure = FileFailure::IoError; break;
    }
    return FileError{failure, code, path + ": " + std::strerror(code)};
}

FileError FileError::make(FileFailure failure, const std::string& path, const std::string& reason) {
    return FileError{failure, 0, path + ": " + reason};
}

} // namespace fnd
