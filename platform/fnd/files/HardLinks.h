#pragma once
// Second names of a file (hard links): making one, and how many names a file has. A file with more than one name
// shares its data with the others, so what is written to it through one name shows through all of them.
#include "fnd/files/FileError.h"

#include <cstdint>
#include <string>

namespace fnd {

// A second name at `path` for the file at `existing`, which must not be a link itself (IsLink); CrossDevice
// between file systems. Nothing may lie at `path` yet.
FileResult<void> createHardLink(const std::string& existing, const std::string& path);

// How many names the entry at `path` has, read without following a link.
FileResult<uint64_t> nameCount(const std::string& path);

} // namespace fnd
