#pragma once
// Why a file operation failed: a kind a caller can act on, the system's code and a text that names the path.
#include "fnd/Result.h"

#include <string>

namespace fnd {

enum class FileFailure {
    NotFound,
    IsLink,         // the path names a symbolic link, which the operation does not follow
    NotRegularFile, // a folder, FIFO, device or socket where a plain file was asked for
    NotDirectory,   // a file where a folder was asked for
    TooLarge,       // above the size cap of a read
    Exists,         // an exclusive create or rename found the name taken
    NotOwned,       // a private folder that belongs to another user
    CrossDevice,    // a rename between file systems
    PermissionDenied,
    IoError,        // anything else the system reported
};

struct FileError {
    FileFailure failure = FileFailure::IoError;
    int systemCode = 0; // errno, or 0 where the failure was found by a check of our own
    std::string text;   // "<path>: <reason>"

    // The failure of a system call on `path` from its errno.
    static FileError fromSystem(int code, const std::string& path);
    static FileError make(FileFailure failure, const std::string& path, const std::string& reason);

    // So that FND_TRY passes a file failure on from a function whose error is a text.
    explicit operator std::string() const { return text; }
};

template <typename T>
using FileResult = Result<T, FileError>;

} // namespace fnd
