#pragma once
// Logging in the system's format: the function as "Class::method", its source line, then the message, as one
// line that outside text cannot break. Lines go to the system log where /dev/log exists, else to standard error;
// once the program has named its log file (setLogFile), every line goes there instead and standard error keeps only
// warnings and errors, so that a terminal shows what needs a person.
#include <string>
#include <string_view>

namespace fnd {

enum class LogLevel { Notice, Warning, Error };

// `function` is the compiler's __PRETTY_FUNCTION__; see logFunctionName().
void logLine(std::string_view function, int line, std::string_view message, LogLevel level = LogLevel::Notice);

// From now on lines are appended to the file at `path` (made, owner only, when missing; never through a link).
// False, and lines stay where they went, when it cannot be opened. An empty path goes back to the default.
bool setLogFile(const std::string& path);

// The prefix every log line starts with: "<Class::method> [L:<line>] ".
std::string logPrefix(std::string_view function, int line);

// The signature reduced to "Class::method": no return type, namespaces, argument lists or template arguments, and
// a lambda named by the function it is written in. A component counts as a namespace when it has no capital
// letter (our classes are all capitalised, our namespaces never are) or is an anonymous namespace.
std::string logFunctionName(std::string_view prettyFunction);

// The message with control characters written out (\n, \r, \t, others as \xNN), so it stays one line.
std::string escapedLogMessage(std::string_view message);

} // namespace fnd

#define FND_LOG(message) ::fnd::logLine(__PRETTY_FUNCTION__, __LINE__, (message))
#define FND_WARN(message) ::fnd::logLine(__PRETTY_FUNCTION__, __LINE__, (message), ::fnd::LogLevel::Warning)
#define FND_ERROR(message) ::fnd::logLine(__PRETTY_FUNCTION__, __LINE__, (message), ::fnd::LogLevel::Error)
