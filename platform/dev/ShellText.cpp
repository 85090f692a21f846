/*
 * Escapes text for single or double shell quotes and checks names character by character, keeping
 * no state between calls.
 */
#include "dev/ShellText.h"

namespace dev {

namespace {

// Spelled out because std::isalnum follows the locale and is undefined for negative char values.
bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::string shellEscapeSingleQuoted(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and reopens them: it's becomes it'\''s.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out;
}

std::string shellQuote(std::string_view value) {
    return "'" + shellEscapeSingleQuoted(value) + "'";
}

std::string shellQuoteDouble(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        // These four stay special inside double quotes; $HOME becomes \$HOME.
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

bool isValidPackageName(std::string_view name) {
    // A leading "-" would let a name pass for an option.
    if (name.empty() || !isAsciiAlnum(name.front())) return false;
    for (char c : name) {
        if (!isAsciiAlnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool isPlainPathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0' || c == '\r' || c == '\n') return false;
    }
    return true;
}

} // namespace dev
