/*
 * Builds the text of a mail by appending to one string: headers, an empty line, the body part, one
 * part for each attachment and the closing boundary. Values from the message pass a helper first:
 * addresses are tested, the subject is encoded, MIME types are tested or replaced, file names are
 * quoted or percent-encoded, and body and attachment data go out as Base64. Nothing is kept
 * between calls except a random generator for each thread.
 */
#include "mail/MailMessage.h"

#include "fnd/Log.h"
#include "fnd/values/Base64.h"
#include "net/UrlEncoding.h"

#include <ctime>
#include <random>

namespace mail {

namespace {

constexpr char kCRLF[] = "\r\n";
constexpr size_t kBase64LineLength = 76;
// An encoded word may be 75 characters long: "=?UTF-8?B?" and "?=" leave 63 for Base64, so 45 bytes of text.
constexpr size_t kEncodedWordBytes = 45;
constexpr char kDefaultMimeType[] = "application/octet-stream";

bool isPrintableAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// RFC 2047 words for a header value that is not plain ASCII, cut between whole UTF-8 characters.
std::string encodedWords(const std::string& text) {
    // A plain text holding "=?" is encoded too, since a mail reader could take it for an encoded
    // word. Line breaks count as not printable, so they end up inside Base64. An empty subject is
    // returned as it is.
    if (isPrintableAscii(text) && text.find("=?") == std::string::npos) return text;
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        // The cut moves back while it would fall on a UTF-8 continuation byte. With 25 two-byte
        // characters the first cut at 45 falls inside a character, so the words take 44 and 6
        // bytes. Each round takes at least one byte, so malformed text cannot stall the loop.
        size_t end = std::min(text.size(), start + kEncodedWordBytes);
        while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        // A line break and a space fold the header. Readers drop the white space between
        // neighbouring encoded words, so the text joins up again without a gap.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + fnd::base64Encode(std::string_view(text).substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

std::string base64Lines(std::string_view bytes) {
    const std::string encoded = fnd::base64Encode(bytes);
    std::string out;
    // The last line gets its CRLF too, so that the boundary after it starts a line. 100 bytes
    // encode to 136 characters, which makes lines of 76 and 60.
    for (size_t at = 0; at < encoded.size(); at += kBase64LineLength) {
        out += encoded.substr(at, kBase64LineLength);
        out += kCRLF;
    }
    return out;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("!#$&-^_.+").find(static_cast<char>(c)) != std::string_view::npos;
        if (!plain) return false;
    }
    return true;
}

// The subtype is everything after the first slash, and a token holds neither slash, semicolon nor
// space. So "image/png" is kept, while "a/b/c", "image/" and a type with parameters fall back to
// the default.
std::string mimeTypeOf(const std::string& type) {
    const size_t slash = type.find('/');
    if (slash == std::string::npos || !isToken(type.substr(0, slash)) || !isToken(type.substr(slash + 1)))
        return kDefaultMimeType;
    return type;
}

// A file-name parameter: quoted when plain, else in RFC 2231 form.
std::string fileNameParameter(const char* parameter, const std::string& name) {
    if (isPrintableAscii(name) && name.find_first_of("\"\\") == std::string::npos)
        return std::string(parameter) + "=\"" + name + "\"";
    const std::string encoded = net::percentEncoded(name);
    return std::string(parameter) + "*=UTF-8''" + encoded;
}

// Gives two characters for each byte, the high half first: 0xA7 becomes "a7". The generator is
// seeded once in each thread, so threads share no state and need no lock.
std::string randomHex(size_t bytes) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned>(generator() & 0xFF);
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
    return out;
}

std::string dateHeader(fnd::Date date) {
    const auto seconds = static_cast<time_t>(date.timeIntervalSince1970());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

} // namespace

bool isPlainAddress(const std::string& address) {
    const size_t at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size() || address.find('@', at + 1) != std::string::npos)
        return false;
    for (unsigned char c : address) {
        if (c <= 0x20 || c == 0x7F || std::string_view(",;<>()[]\\\"").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    return true;
}

std::string rfc5322Text(const MailMessage& message, fnd::Date date) {
    std::string recipients;
    for (const std::string& address : message.toRecipients) {
        if (!isPlainAddress(address)) {
            FND_LOG("A recipient that is no plain address is left out");
            continue;
        }
        // The test looks at the string and not at the position in the list, so a refused first
        // address leaves no leading comma.
        if (!recipients.empty()) recipients += ", ";
        recipients += address;
    }
    // The parts hold only Base64 lines, and "_" is not in that alphabet, so no line of content can
    // equal the boundary. Its "=" is why the header below puts it in quotes.
    const std::string boundary = "=_tessaly_" + randomHex(12);
    std::string text;
    if (isPlainAddress(message.from)) text += "From: " + message.from + kCRLF;
    if (!recipients.empty()) text += "To: " + recipients + kCRLF;
    text += "Subject: " + encodedWords(message.subject) + kCRLF;
    text += "Date: " + dateHeader(date) + kCRLF;
    text += "Message-ID: <" + randomHex(16) + "@tessaly.invalid>" + kCRLF;
    text += std::string("MIME-Version: 1.0") + kCRLF;
    text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"" + kCRLF;
    text += kCRLF;

    text += "--" + boundary + kCRLF;
    text += std::string("Content-Type: ") + (message.bodyIsHTML ? "text/html" : "text/plain") + "; charset=UTF-8" + kCRLF;
    // The first CRLF ends the header line, the second is the empty line before the content.
    text += std::string("Content-Transfer-Encoding: base64") + kCRLF + kCRLF;
    text += base64Lines(message.body);
    for (const MailAttachment& attachment : message.attachments) {
        text += "--" + boundary + kCRLF;
        text += "Content-Type: " + mimeTypeOf(attachment.mimeType) + "; " + fileNameParameter("name", attachment.fileName) + kCRLF;
        text += "Content-Disposition: attachment; " + fileNameParameter("filename", attachment.fileName) + kCRLF;
        text += std::string("Content-Transfer-Encoding: base64") + kCRLF + kCRLF;
        text += base64Lines(attachment.data);
    }
    text += "--" + boundary + "--" + kCRLF;
    return text;
}

} // namespace mail
