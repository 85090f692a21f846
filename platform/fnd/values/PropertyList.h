#pragma once
// Property lists: fnd::Value to and from the binary ("bplist00") and XML formats.
#include "fnd/values/FormatError.h"
#include "fnd/values/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

enum class PlistFormat { Binary, Xml };

// Bounds for reading input the program did not write itself. Exceeding one is a FormatError.
struct PlistLimits {
    size_t maxBytes = 256u << 20;  // size of the whole input
    size_t maxDepth = 512;         // nesting of arrays and dictionaries
    size_t maxObjects = 1u << 21;  // values in the tree (counting each repeated reference again)
};

// Reads a binary or XML property list (the format is told by its first bytes). Throws FormatError on bad input.
Value readPropertyList(std::string_view bytes, const PlistLimits& limits = {});
Value readPropertyListFile(const std::string& path, const PlistLimits& limits = {});

// The format of bytes that look like a property list, or nullopt.
std::optional<PlistFormat> detectPlistFormat(std::string_view bytes);

// Writes a value; throws FormatError for a value that no property list can hold (a null value).
std::string writePropertyList(const Value& value, PlistFormat format);
// Writes atomically: a temporary file beside the target, then a rename. Throws std::system_error on I/O failure.
void writePropertyListFile(const std::string& path, const Value& value, PlistFormat format);

} // namespace fnd
