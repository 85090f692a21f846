#pragma once
// Logging in the system's format: the function's signature and source line, then the message.
// Lines go to the system log where /dev/log exists and to standard error otherwise.
#include <string>
#include <string_view>

namespace fnd {

void logLine(std::string_view function, int line, std::string_view message);

// The prefix every log line starts with: "<function> [L:<line>] ".
std::string logPrefix(std::string_view function, int line);

} // namespace fnd

#define FND_LOG(message) ::fnd::logLine(__PRETTY_FUNCTION__, __LINE__, (message))
