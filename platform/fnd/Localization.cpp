/*
 * Finds the text for a key in the tables of the preferred languages, then in the "en" table, and
 * falls back to the key itself. localizedString gets a table's path from the Bundle,
 * StringsTable::load reads the bytes, parse brings them to UTF-8 by their byte order mark, and
 * Parser turns them into entries. Tables are kept for the life of the process. One mutex guards
 * the language list, another the tables.
 */
#include "fnd/Localization.h"

#include "fnd/Bundle.h"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <cctype>
#include <stdexcept>

namespace fnd {

namespace {

// The size of the code point decides the number of bytes: 0xE9 takes two, 0xC3 and 0xA9.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    auto unit = [&](size_t i) -> unsigned {
        unsigned char a = bytes[i], b = bytes[i + 1];
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    // Starts at 2 to step over the byte order mark; an odd last byte is ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        unsigned cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            unsigned low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra step below then passes over the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        appendUtf8(out, cp);
    }
    return out;
}

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::map<std::string, std::string> run() {
        std::map<std::string, std::string> entries;
        // Space is skipped before each end test, so trailing blanks or comments end the loop
        // instead of reaching token.
        for (skipSpace(); pos_ < s_.size(); skipSpace()) {
            std::string key = token();
            skipSpace();
            // An entry without "=" stands for itself: "OK"; maps OK to OK.
            std::string value = key;
            if (peek() == '=') {
                ++pos_;
                skipSpace();
                value = token();
                skipSpace();
            }
            expect(';');
            // When a key occurs twice, the later entry wins.
            entries[key] = value;
        }
        return entries;
    }

private:
    // The '\0' at the end equals none of the characters asked for, so callers need no bounds
    // check.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    [[noreturn]] void fail(const std::string& what) const {
        int line = 1;
        // Lines are counted only on failure, so parsing itself carries no counter.
        for (size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
        throw std::runtime_error("strings table, line " + std::to_string(line) + ": " + what);
    }

    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }

    void skipSpace() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (s_.substr(pos_, 2) == "//") {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else if (s_.substr(pos_, 2) == "/*") {
                size_t end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) fail("unterminated comment");
                pos_ = end + 2;
            } else {
                break;
            }
        }
    }

    std::string token() {
        if (peek() != '"') {
            // Unquoted tokens: letters, digits and a few punctuation marks, as the format allows.
            size_t start = pos_;
            // The cast is needed because isalnum is undefined for negative values. Since "/" is
            // allowed here, "//" inside a token belongs to it and starts no comment.
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) ||
                                        std::string_view("_.-:/$").find(s_[pos_]) != std::string_view::npos))
                ++pos_;
            if (start == pos_) fail("expected a quoted string");
            return std::string(s_.substr(start, pos_ - start));
        }
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) fail("unterminated string");
            char c = s_[pos_++];
            if (c == '"') break;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) fail("unterminated escape");
            char e = s_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            case 'U':
            case 'u': {
                if (pos_ + 4 > s_.size()) fail("short unicode escape");
                // Four hex digits make one code point: 00e9 gives 0xE9.
                unsigned cp = std::stoul(std::string(s_.substr(pos_, 4)), nullptr, 16);
                pos_ += 4;
                appendUtf8(out, cp);
                break;
            }
            // Any other escaped character stands for itself, which covers the quote and the
            // backslash.
            default: out += e; break;
            }
        }
        return out;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// Never destroyed, as the tables below: a worker still at work when the process ends may look a text up then.
std::mutex& languageMutex() {
    static auto* const m = new std::mutex;
    return *m;
}

std::vector<std::string>& preferred() {
    static auto* const languages = new std::vector<std::string>;
    return *languages;
}

} // namespace

StringsTable StringsTable::parse(std::string_view text) {
    StringsTable table;
    if (text.size() >= 2 && (unsigned char)text[0] == 0xFF && (unsigned char)text[1] == 0xFE) {
        // The parser only views this string, so it must live until run returns; the entries are
        // copies.
        std::string utf8 = utf16ToUtf8(text, false);
        table.entries_ = Parser(utf8).run();
    } else if (text.size() >= 2 && (unsigned char)text[0] == 0xFE && (unsigned char)text[1] == 0xFF) {
        std::string utf8 = utf16ToUtf8(text, true);
        table.entries_ = Parser(utf8).run();
    } else {
        // Left in place, the mark would be neither space nor a token, and the parser would fail on
        // it.
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        table.entries_ = Parser(text).run();
    }
    return table;
}

std::optional<StringsTable> StringsTable::load(const std::string& path) {
    // Close-on-exec, as every descriptor of the program: no command started meanwhile inherits it.
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
    // fread returns 0 both at the end and on an error, and the stream can be asked which only
    // before it is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return parse(bytes);
}

std::optional<std::string> StringsTable::lookup(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

// Applies from the next lookup on; the loaded tables stay valid because they are kept by language.
void setPreferredLanguages(std::vector<std::string> languages) {
    std::lock_guard lock(languageMutex());
    preferred() = std::move(languages);
}

std::string localizedString(const std::string& key) {
    static std::mutex& cacheMutex = *new std::mutex;
    static auto& tables = *new std::map<std::string, std::optional<StringsTable>>;
    std::vector<std::string> languages;
    {
        std::lock_guard lock(languageMutex());
        // Copied so that the language lock is released before any file is read.
        languages = preferred();
    }
    languages.push_back("en");
    // Held while a table loads, so two threads never load the same one at once.
    std::lock_guard lock(cacheMutex);
    for (const auto& language : languages) {
        auto it = tables.find(language);
        if (it == tables.end()) {
            std::optional<StringsTable> table;
            if (auto path = Bundle::main().pathForResource("Localizable", "strings", language + ".lproj"))
                table = StringsTable::load(*path);
            // A missing table is stored as an empty optional, so its file is not looked for again.
            it = tables.emplace(language, std::move(table)).first;
        }
        // A table that lacks the key is passed over, and the next language gets its turn.
        if (it->second)
            if (auto text = it->second->lookup(key)) return *text;
    }
    return key;
}

} // namespace fnd
