/*
 * Parses the two kinds of directory listing an FTP server sends, the fact lines of MLSD and the
 * Unix style of LIST, into the same list of entries. Both parsers split the text into lines, skip
 * those that do not have the expected shape, and pass each entry through one name check before
 * keeping it. A bad line thus costs only itself, and no error is reported. The lines and fields
 * are views into the caller's text, which must stay alive during the call; the names in the result
 * are copies.
 */
#include "FtpListing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace ftp {

namespace {

// Lines end in CRLF, or in LF from lax servers.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its line end; start then moves past the size and ends the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The whole text has to be a number: "12a", "" and "-5" all give -1, the mark for an unknown size.
int64_t parseSize(std::string_view text) {
    int64_t size = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size() || size < 0) return -1;
    return size;
}

void keepIfPlain(std::vector<ListEntry>& entries, ListEntry entry) {
    if (isPlainListedName(entry.name)) entries.push_back(std::move(entry));
}

} // namespace

// A listed name must be a single component, because joined to a folder "../x" would lead out of
// it. "a..b" passes. Bytes are compared as unsigned, or UTF-8 bytes from 0x80 up could count as
// below 0x20 and drop the name.
bool isPlainListedName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c == '/' || c == '\\' || c < 0x20; });
}

std::vector<ListEntry> parseMlsdListing(std::string_view text) {
    std::vector<ListEntry> entries;
    for (std::string_view line : splitLines(text)) {
        // "fact=value;fact=value; name": the facts end at the first "; ", everything after it is the name.
        const size_t separator = line.find("; ");
        if (separator == std::string_view::npos) continue;
        ListEntry entry;
        entry.name = std::string(line.substr(separator + 2));
        // Keeps the closing semicolon with the facts. "type=file;size=120; a; b.txt" gives the
        // facts "type=file;size=120;" and the name "a; b.txt".
        std::string_view facts = line.substr(0, separator + 1);
        std::string type;
        while (!facts.empty()) {
            const size_t end = facts.find(';');
            const std::string_view fact = facts.substr(0, end);
            // Advances before the checks below, so skipping a fact without "=" cannot loop
            // forever.
            facts = end == std::string_view::npos ? std::string_view() : facts.substr(end + 1);
            const size_t equals = fact.find('=');
            if (equals == std::string_view::npos) continue;
            const std::string key = lowered(fact.substr(0, equals));
            const std::string_view value = fact.substr(equals + 1);
            if (key == "type") type = lowered(value);
            if (key == "size") entry.size = parseSize(value);
        }
        // These stand for the listed folder itself and its parent, not for something in it.
        if (type == "cdir" || type == "pdir") continue;
        entry.isDirectory = type == "dir";
        // Facts are split at the first "=", so "type=OS.unix=slink:/target" has the lowered value
        // "os.unix=slink:/target". Only its start is compared, as the target may follow.
        entry.isSymlink = type.starts_with("os.unix=symlink") || type.starts_with("os.unix=slink");
        keepIfPlain(entries, std::move(entry));
    }
    return entries;
}

std::vector<ListEntry> parseUnixListing(std::string_view text) {
    std::vector<ListEntry> entries;
    for (std::string_view line : splitLines(text)) {
        // "drwxr-xr-x 2 owner group 4096 Jan  1 12:00 name": eight fields, then the name.
        if (line.empty() || std::string_view("-dl").find(line.front()) == std::string_view::npos) continue;
        size_t position = 0;
        std::string_view fields[8];
        bool complete = true;
        for (auto& field : fields) {
            while (position < line.size() && line[position] == ' ') ++position;
            const size_t end = line.find(' ', position);
            // The eighth field must be followed by a space, or there is no name and the line is
            // dropped.
            if (end == std::string_view::npos) {
                complete = false;
                break;
            }
            field = line.substr(position, end - position);
            position = end;
        }
        if (!complete || position + 1 >= line.size()) continue;
        ListEntry entry;
        // Skips exactly one space, so a name that begins with spaces or contains them stays whole.
        entry.name = std::string(line.substr(position + 1));
        entry.isDirectory = line.front() == 'd';
        entry.isSymlink = line.front() == 'l';
        if (entry.isSymlink) {
            const size_t arrow = entry.name.find(" -> ");
            // Cuts "link -> target" to "link". Only links are cut, since a plain file may have "
            // -> " in its name.
            if (arrow != std::string::npos) entry.name.resize(arrow);
        }
        entry.size = parseSize(fields[4]);
        keepIfPlain(entries, std::move(entry));
    }
    return entries;
}

} // namespace ftp
