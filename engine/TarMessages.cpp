#include "engine/TarMessages.h"

#include "fnd/text/TextPieces.h"

#include <algorithm>
#include <optional>

namespace tessaly {

namespace {

constexpr std::string_view kTarPrefix = "tar: ";

// What a form's line stands for: a cause, or nothing to report.
struct TarForm {
    std::string_view text; // "%s" stands for any text; a form that begins with "%n: " names a member there
    std::optional<TarCause> cause;
};

// tar's messages of an unpack (GNU tar in the C locale); the first form a line matches decides it. The reasons after
// "Cannot %s: " are the C library's texts of the errors.
constexpr TarForm kTarForms[] = {
    {"%n: Cannot %s: File exists", TarCause::InTheWay},
    {"%n: Cannot %s: Is a directory", TarCause::InTheWay},
    {"%n: Cannot %s: Not a directory", TarCause::InTheWay},
    {"%n: Cannot %s: Directory not empty", TarCause::InTheWay},
    {"%n: Cannot %s: File name too long", TarCause::NameTooLong},
    {"%n: Was unable to backup this file: File name too long", TarCause::NameTooLong},
    {"%n: Cannot %s: No space left on device", TarCause::NoSpace},
    {"%n: Cannot %s: Disk quota exceeded", TarCause::NoSpace},
    {"%n: Was unable to backup this file: No space left on device", TarCause::NoSpace},
    {"%n: Wrote only %s of %s bytes", TarCause::NoSpace},
    {"%n: Cannot %s: Permission denied", TarCause::NotPermitted},
    {"%n: Cannot %s: Operation not permitted", TarCause::NotPermitted},
    {"%n: Cannot %s: Read-only file system", TarCause::NotPermitted},
    // Nothing left unwritten.
    {"Exiting with failure status due to previous errors", std::nullopt},
    {"%n: time stamp %s is %s s in the future", std::nullopt},
    {"%n: implausibly old time stamp %s", std::nullopt},
    {"%n: Not found in archive", std::nullopt},
    {"A lone zero block at %s", std::nullopt},
    // The archive itself: what follows the damage was never read.
    {"Unexpected EOF in archive", TarCause::Damaged},
    {"This does not look like a tar archive", TarCause::Damaged},
    {"Skipping to next header", TarCause::Damaged},
    {"Error is not recoverable: exiting now", TarCause::Damaged},
    {"Archive contains obsolescent base-64 headers", TarCause::Damaged},
    {"%n: Cannot %s: %s", TarCause::Other},
};

// The quoted name at the start of `line` up to tar's ": " (a colon in a name is escaped), and where it ends.
std::optional<size_t> nameEnd(std::string_view line) {
    for (size_t at = 0; at + 1 < line.size(); ++at) {
        if (line[at] == '\\') {
            ++at;
            continue;
        }
        if (line[at] == ':' && line[at + 1] == ' ') return at;
    }
    return std::nullopt;
}

// Whether `text` matches `form`, where "%s" stands for any text (the shortest that lets the rest match).
bool matches(std::string_view text, std::string_view form) {
    const size_t hole = form.find("%s");
    if (hole == std::string_view::npos) return text == form;
    if (!text.starts_with(form.substr(0, hole))) return false;
    text.remove_prefix(hole);
    const std::string_view rest = form.substr(hole + 2);
    for (size_t taken = 0; taken <= text.size(); ++taken) {
        if (matches(text.substr(taken), rest)) return true;
    }
    return false;
}

// The form a line (without "tar: ") matches, with the member it names.
std::optional<TarMessage> readLine(std::string_view line) {
    const std::optional<size_t> end = nameEnd(line);
    for (const TarForm& form : kTarForms) {
        std::string_view pattern = form.text;
        std::string_view text = line;
        std::string path;
        if (pattern.starts_with("%n: ")) {
            if (!end) continue;
            pattern.remove_prefix(4);
            path = unescapedTarName(line.substr(0, *end));
            text = line.substr(*end + 2);
        }
        if (!matches(text, pattern)) continue;
        if (!form.cause) return std::nullopt;
        return TarMessage{std::move(path), *form.cause};
    }
    return TarMessage{{}, TarCause::Other};
}

} // namespace

std::string unescapedTarName(std::string_view quoted) {
    std::string name;
    for (size_t at = 0; at < quoted.size(); ++at) {
        const char c = quoted[at];
        if (c != '\\' || at + 1 == quoted.size()) {
            name += c;
            continue;
        }
        const char next = quoted[++at];
        if (next >= '0' && next <= '7') {
            int value = 0;
            size_t digits = 0;
            while (digits < 3 && at < quoted.size() && quoted[at] >= '0' && quoted[at] <= '7') {
                value = value * 8 + (quoted[at++] - '0');
                ++digits;
            }
            --at;
            name += static_cast<char>(value);
            continue;
        }
        switch (next) {
        case 'n': name += '\n'; break;
        case 't': name += '\t'; break;
        case 'r': name += '\r'; break;
        case 'a': name += '\a'; break;
        case 'b': name += '\b'; break;
        case 'f': name += '\f'; break;
        case 'v': name += '\v'; break;
        default: name += next; break; // "\\", "\:", "\ " and the like stand for themselves
        }
    }
    return name;
}

std::vector<TarMessage> readTarMessages(std::string_view errors) {
    std::vector<TarMessage> messages;
    for (const std::string& line : fnd::split(errors, '\n', fnd::EmptyPieces::Skip)) {
        // tar names itself as it was started: "tar", or by its path.
        const size_t named = std::string_view(line).find(kTarPrefix);
        if (named == std::string_view::npos || (named > 0 && (line[named - 1] != '/' || line.front() != '/')) ||
            line.find(' ') < named) {
            continue;
        }
        std::optional<TarMessage> message = readLine(std::string_view(line).substr(named + kTarPrefix.size()));
        if (!message) continue;
        // A line about the whole archive counts once for its cause.
        const bool known = std::any_of(messages.begin(), messages.end(), [&](const TarMessage& seen) {
            return seen.path == message->path && (!seen.path.empty() || seen.cause == message->cause);
        });
        if (!known) messages.push_back(std::move(*message));
    }
    return messages;
}

} // namespace tessaly
