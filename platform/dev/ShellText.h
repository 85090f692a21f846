#pragma once
// Making outside values safe for a shell command line, and the name checks that decide whether a value
// may become a package operand or one component of a path.
#include <string>
#include <string_view>

namespace dev {

// The value as one single-quoted shell word: 'value', each ' of the value written as '\''.
// For a placeholder that stands bare in a command ("rm -f -- %@").
std::string shellQuote(std::string_view value);

// The value escaped for use between the double quotes a command already has ("cd \"%@\""): a backslash
// goes before each ", \, $ and ` of the value. The quotes themselves are not added.
std::string shellQuoteDouble(std::string_view value);

// The value escaped for use between the single quotes a command already has ("echo '%@'"): each ' becomes
// '\''. shellQuote() is this between two quotes.
std::string shellEscapeSingleQuoted(std::string_view value);

// A package name as dpkg accepts it: letters (either case), digits, "+", "-" and ".", starting with a
// letter or a digit. Anything else (empty, a leading "-", blanks, "/", shell characters) is refused.
bool isValidPackageName(std::string_view name);

// One plain path component: not empty, not "." or "..", and without "/", "\", NUL, CR or LF.
bool isPlainPathComponent(std::string_view name);

} // namespace dev
