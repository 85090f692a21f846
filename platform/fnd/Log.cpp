/*
 * Turns a compiler-made function signature, a line number and a message into one line of text and
 * sends it to the log. logLine builds the line from logPrefix, which shortens the signature
 * through logFunctionName, and from escapedLogMessage; it then takes the mutex and picks the named
 * log file, the system log or standard error. The signature is reduced by plain text scanning,
 * with helpers that find where the name starts and ends. setLogFile and logLine share the file
 * descriptor, which they touch only under that mutex.
 */
#include "fnd/Log.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace fnd {

namespace {

constexpr std::string_view kTemplateArguments = " [with ";
constexpr std::string_view kLambda = "::<lambda";
constexpr std::string_view kOperator = "operator";

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The position of `needle` outside any brackets, or npos.
size_t findOutsideBrackets(std::string_view text, std::string_view needle) {
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A match inside an argument list, such as a lambda named in a parameter type, lies at
        // depth 1 or more and is passed over.
        if (depth == 0 && text.substr(i, needle.size()) == needle) return i;
        const char c = text[i];
        if (c == '(' || c == '[') ++depth;
        if ((c == ')' || c == ']') && depth > 0) --depth;
    }
    return std::string_view::npos;
}

// Where the word "operator" starts, when the name is an operator.
size_t findOperator(std::string_view text) {
    for (size_t at = text.find(kOperator); at != std::string_view::npos; at = text.find(kOperator, at + 1)) {
        const size_t after = at + kOperator.size();
        // Both neighbours must be no identifier characters, so "operatorCount" or "my_operator"
        // does not match and the search goes on.
        const bool startsWord = at == 0 || !isIdentifierChar(text[at - 1]);
        const bool endsWord = after >= text.size() || !isIdentifierChar(text[after]);
        if (startsWord && endsWord) return at;
    }
    return std::string_view::npos;
}

// The end of an operator's name: "operator()", "operator<<", "operator new[]", "operator bool".
size_t operatorNameEnd(std::string_view text, size_t at) {
    size_t end = at + kOperator.size();
    // Tested first, because the "(" would otherwise be taken for the argument list and leave a
    // bare "operator".
    if (text.substr(end, 2) == "()") return end + 2;
    const size_t symbols = end;
    while (end < text.size() && std::string_view("+-*/%^&|~!=<>,[]").find(text[end]) != std::string_view::npos) ++end;
    if (end > symbols) return end;
    // A named operator (new, delete) or a conversion: up to its argument list.
    int angles = 0;
    // A conversion to "std::function<void(int)>" has a parenthesis inside its angle brackets;
    // counting them keeps the scan from stopping there.
    while (end < text.size() && !(text[end] == '(' && angles == 0)) {
        if (text[end] == '<') ++angles;
        if (text[end] == '>' && angles > 0) --angles;
        ++end;
    }
    return end;
}

// Where the qualified name ends: at the argument list, outside template brackets. A return type that is itself a
// function pointer ("void (* f())(int)") opens a bracket of its own first; the name is inside it.
size_t nameEnd(std::string_view text, size_t& nameStart) {
    int angles = 0;
    for (size_t i = nameStart; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<') ++angles;
        if (c == '>' && angles > 0) --angles;
        if (c == '(' && angles == 0) {
            // For "void (* f())(int)" the bracket at index 5 moves nameStart to 8, the "f", and i
            // to 7, so that the loop's own step resumes at 8; the "(" at 9 then ends the name.
            if (i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '&')) {
                nameStart = i + 2;
                while (nameStart < text.size() && text[nameStart] == ' ') ++nameStart;
                i = nameStart - 1;
                continue;
            }
            return i;
        }
    }
    return text.size();
}

// The start of the qualified name ending at `end`: after the last space outside template brackets (the return
// type and "static" come before it).
size_t nameStartBefore(std::string_view text, size_t end, size_t from) {
    int angles = 0;
    size_t start = from;
    for (size_t i = from; i < end; ++i) {
        const char c = text[i];
        if (c == '<') ++angles;
        if (c == '>' && angles > 0) --angles;
        // In "std::map<int, int> fnd::Store::all" the space after the comma is at angle depth 1
        // and does not count; the one after ">" gives the start.
        if (c == ' ' && angles == 0) start = i + 1;
    }
    return start;
}

// Nested arguments go whole, "Box<List<int>>::get" giving "Box::get", so a "::" inside an argument
// is never taken for a scope.
std::string withoutTemplateArguments(std::string_view name) {
    std::string out;
    int depth = 0;
    for (char c : name) {
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (depth == 0) out += c;
    }
    return out;
}

// The text after the last "::" is a part too, so there is at least one: "fnd::Store::" gives
// "fnd", "Store" and "", and an empty name gives one empty part.
std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = name.find("::"); at != std::string::npos; at = name.find("::", start)) {
        parts.push_back(name.substr(start, at - start));
        start = at + 2;
    }
    parts.push_back(name.substr(start));
    return parts;
}

bool isNamespace(const std::string& component) {
    if (component.empty() || component.front() == '{') return true;
    for (char c : component) {
        if (c >= 'A' && c <= 'Z') return false;
    }
    return true;
}

} // namespace

// For "void fnd::Store::open(int)" the name lies between "void " and the "("; the last "::" splits
// it into "fnd::Store::" and "open", and the result is "Store::open". When no name is found, the
// shortened signature itself is returned.
std::string logFunctionName(std::string_view signature) {
    // The template tail goes first, since the types listed in it could hold text that the later
    // searches would match.
    if (const size_t with = signature.find(kTemplateArguments); with != std::string_view::npos)
        signature = signature.substr(0, with);
    if (const size_t lambda = findOutsideBrackets(signature, kLambda); lambda != std::string_view::npos)
        signature = signature.substr(0, lambda);

    std::string qualified;
    std::string method;
    // Operators take their own path because their names can hold "<", "(" or spaces, which the
    // ordinary scan reads as brackets and separators.
    if (const size_t op = findOperator(signature); op != std::string_view::npos) {
        const size_t start = nameStartBefore(signature, op, 0);
        qualified = withoutTemplateArguments(signature.substr(start, op - start));
        method = std::string(signature.substr(op, operatorNameEnd(signature, op) - op));
        while (!method.empty() && method.back() == ' ') method.pop_back();
    } else {
        size_t from = 0;
        const size_t end = nameEnd(signature, from);
        const size_t start = nameStartBefore(signature, end, from);
        qualified = withoutTemplateArguments(signature.substr(start, end - start)) ;
        const size_t last = qualified.rfind("::");
        method = last == std::string::npos ? qualified : qualified.substr(last + 2);
        qualified = last == std::string::npos ? std::string() : qualified.substr(0, last + 2);
    }
    // `qualified` now holds the scopes with a trailing "::"; the nearest one that is a class names the method.
    std::vector<std::string> scopes = components(qualified);
    // Drops the empty part after the trailing "::"; components() never returns an empty list, so
    // there is always one to drop.
    scopes.pop_back();
    if (!scopes.empty() && !isNamespace(scopes.back())) return scopes.back() + "::" + method;
    return method.empty() ? std::string(signature) : method;
}

std::string escapedLogMessage(std::string_view message) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the "< 0x20"
        // test; unsigned, they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                out += "\\x";
                // The high half comes first: 0x1b gives 1 and then b.
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string logPrefix(std::string_view function, int line) {
    std::string prefix = logFunctionName(function);
    prefix += " [L:";
    prefix += std::to_string(line);
    prefix += "] ";
    return prefix;
}

namespace {

// Made on first use, so a line logged while other files' static objects are being built finds it
// ready.
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

// The program's log file, -1 while none is named.
int& logFile() {
    // Read or change it only with logMutex() held.
    static int descriptor = -1;
    return descriptor;
}

} // namespace

bool setLogFile(const std::string& path) {
    if (path.empty()) {
        std::lock_guard lock(logMutex());
        if (logFile() >= 0) ::close(logFile());
        logFile() = -1;
        return true;
    }
    // Opened before the lock is taken, so a slow open holds up no logging thread and a failed one
    // leaves the current file in use.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    std::lock_guard lock(logMutex());
    // Closed under the lock; otherwise another thread could write to a descriptor already closed
    // or given to another file.
    if (logFile() >= 0) ::close(logFile());
    logFile() = descriptor;
    return true;
}

void logLine(std::string_view function, int line, std::string_view message, LogLevel level) {
    // Decided at the first call and kept for the life of the process.
    static const bool toSyslog = access("/dev/log", W_OK) == 0;
    std::string text = logPrefix(function, line);
    text += escapedLogMessage(message);
    std::lock_guard lock(logMutex());
    if (logFile() >= 0) {
        const std::string entry = text + "\n";
        // One write per line: lines of several threads never interleave in an appended file.
        const ssize_t written = ::write(logFile(), entry.data(), entry.size());
        (void)written;
        if (level != LogLevel::Notice) std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    if (toSyslog) {
        static std::once_flag opened;
        std::call_once(opened, [] { openlog("Tessaly", LOG_PID, LOG_USER); });
        // The text is an argument and not the format, so a "%" in a message is logged as it
        // stands.
        syslog(level == LogLevel::Error ? LOG_ERR : level == LogLevel::Warning ? LOG_WARNING : LOG_NOTICE, "%s",
               text.c_str());
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

} // namespace fnd
