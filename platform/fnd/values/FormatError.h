#pragma once
// The error every reader of stored or outside formats throws on bad input.
#include <stdexcept>
#include <string>

namespace fnd {

class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace fnd
