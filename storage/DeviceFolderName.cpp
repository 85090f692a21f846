#include "storage/DeviceFolderName.h"

#include <array>
#include <cctype>

namespace tessaly {

namespace {

// The characters written as an escape: those no path component may hold, and the escape's own sign.
constexpr std::string_view kEscaped = std::string_view("/\\\r\n%\0", 6);

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

std::string escape(unsigned char c) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    return {'%', kDigits[c >> 4], kDigits[c & 0xF]};
}

// The escape at `at` ("%2F") and what it stands for, when it is one this mapping writes.
bool escapeAt(std::string_view text, size_t at, char& stands) {
    if (at + 2 >= text.size() || text[at] != '%' || !isHex(text[at + 1]) || !isHex(text[at + 2])) return false;
    const char c = static_cast<char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
    if (c != '.' && kEscaped.find(c) == std::string_view::npos) return false;
    stands = c;
    return true;
}

} // namespace

std::string deviceFolderName(std::string_view deviceName) {
    if (deviceName == ".") return "%2E";
    if (deviceName == "..") return "%2E%2E";
    std::string folder;
    folder.reserve(deviceName.size());
    for (size_t at = 0; at < deviceName.size(); ++at) {
        const char c = deviceName[at];
        char stands = 0;
        // A lone "%" ("100% #1") stays as it is; one that would read as an escape is escaped itself.
        // A leading "." would hide the folder: WebDAV and FTP servers leave such names out of their listings.
        const bool escapes = c == '%'   ? escapeAt(deviceName, at, stands)
                             : c == '.' ? at == 0
                                        : kEscaped.find(c) != std::string_view::npos;
        if (escapes) {
            folder += escape(static_cast<unsigned char>(c));
        } else {
            folder += c;
        }
    }
    return folder;
}

std::string deviceNameOfFolder(std::string_view folderName) {
    std::string name;
    name.reserve(folderName.size());
    for (size_t at = 0; at < folderName.size(); ++at) {
        char stands = 0;
        if (escapeAt(folderName, at, stands)) {
            name += stands;
            at += 2;
        } else {
            name += folderName[at];
        }
    }
    return name;
}

} // namespace tessaly
