/*
 * Parses HTTP/1.0 and 1.1 requests out of bytes that arrive in pieces of any size. feed() appends
 * to buffer_ and parse() goes as far as the bytes allow: it waits for the whole head, lets
 * parseHead() fill request_ and bodyLength_, then waits for the body. Once the state is Complete,
 * take() hands out the request and starts on what follows in the buffer. A refusal goes through
 * fail(), which keeps the status and text for the answer; after it feed() ignores further bytes.
 */
#include "display/HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace display {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

// Takes an unsigned char because std::isalnum() is undefined for negative values, which a plain
// char above 0x7f can have.
bool isTokenChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return isTokenChar(c); });
}

// Field values: visible characters, spaces, tabs and bytes of UTF-8; no control characters.
bool isFieldValue(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a comma-separated header value lists a token (any case).
bool listsToken(const std::string* value, std::string_view token) {
    // An absent header lists nothing. Only the items are lowered, so the token must be given in
    // lower case: "Keep-Alive, Upgrade" is split at the comma and its first item matches
    // "keep-alive".
    if (!value) return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = trimmedSpace(rest.substr(0, comma));
        if (asciiLowered(item) == token) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

// The result points into the same characters as the argument, so those must outlive it.
std::string_view trimmedSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". After a failure out holds the part
// decoded so far and must not be used.
bool percentDecode(std::string_view text, bool plusIsSpace, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%41" passes since 0 + 2 < 3, and "%4" fails
            // since 0 + 2 >= 2.
            if (i + 2 >= text.size()) return false;
            int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            char decoded = static_cast<char>(high * 16 + low);
            // A NUL would cut the text short wherever it is passed on as a C string, as realpath()
            // takes it.
            if (decoded == '\0') return false;
            out += decoded;
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

// Compares exactly, which works because parseHead() stores names in lower case. With a repeated
// header the first one is returned.
const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return &value;
    return nullptr;
}

bool HttpRequest::keepAlive() const {
    const std::string* connection = header("connection");
    if (listsToken(connection, "close")) return false;
    if (minorVersion == 0) return listsToken(connection, "keep-alive");
    return true;
}

HttpRequestParser::HttpRequestParser(HttpLimits limits) : limits_(limits) {}

// While a complete request waits for take(), new bytes are only stored, so request_ is not
// overwritten by the next one.
HttpRequestParser::State HttpRequestParser::feed(std::string_view bytes) {
    if (state_ == State::Error) return state_;
    buffer_.append(bytes);
    if (state_ == State::NeedMore) state_ = parse();
    return state_;
}

// Call this only in the Complete state. The head flag and body length are reset before parse()
// relies on them, and the state may be Complete again on return when a second request was already
// in the buffer.
HttpRequest HttpRequestParser::take() {
    HttpRequest request = std::move(request_);
    request_ = {};
    headDone_ = false;
    bodyLength_ = 0;
    state_ = State::NeedMore;
    state_ = parse();
    return request;
}

// Clearing buffer_ invalidates the string views parseHead() holds into it, so parseHead() must
// return right after a failure.
HttpRequestParser::State HttpRequestParser::fail(int status, std::string message) {
    errorStatus_ = status;
    errorMessage_ = std::move(message);
    buffer_.clear();
    return State::Error;
}

HttpRequestParser::State HttpRequestParser::parse() {
    // headDone_ keeps the head from being parsed again on each feed() while the body is still
    // arriving.
    if (!headDone_) {
        // Empty lines before a request are allowed between keep-alive requests.
        while (buffer_.starts_with(kLineEnd)) buffer_.erase(0, kLineEnd.size());
        size_t end = buffer_.find(kHeadEnd);
        if (end == std::string::npos) {
            // The head is over the limit and has no end yet, so the status depends on the first
            // line. With the default limits a line that is unfinished or longer than 4096 + 32 =
            // 4128 bytes gives 414, anything else 431; the 32 bytes leave room for the method and
            // version around the target.
            if (buffer_.size() > limits_.maxHeaderBytes) {
                size_t lineEnd = buffer_.find(kLineEnd);
                if (lineEnd == std::string::npos || lineEnd > limits_.maxTargetBytes + 32)
                    return fail(414, "Request line too long");
                return fail(431, "Request headers too large");
            }
            return State::NeedMore;
        }
        if (end + kHeadEnd.size() > limits_.maxHeaderBytes) return fail(431, "Request headers too large");
        // The view ends after the line end of the last header, so parseHead() finds one for each
        // line. For "GET / HTTP/1.1" and an empty line, end is 14: 16 bytes are parsed and 18 are
        // erased afterwards, since erasing first would move the bytes under the view.
        if (!parseHead(std::string_view(buffer_).substr(0, end + kLineEnd.size()))) return State::Error;
        buffer_.erase(0, end + kHeadEnd.size());
        headDone_ = true;
    }
    // Without a Content-Length the length is 0 and the request is complete at once. Bytes past the
    // body stay in the buffer for the next request.
    if (buffer_.size() < bodyLength_) return State::NeedMore;
    request_.body = buffer_.substr(0, bodyLength_);
    buffer_.erase(0, bodyLength_);
    return State::Complete;
}

bool HttpRequestParser::parseHead(std::string_view head) {
    auto failed = [this](int status, std::string message) {
        fail(status, std::move(message));
        return false;
    };
    size_t lineEnd = head.find(kLineEnd);
    std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + kLineEnd.size());

    // Request line: METHOD SP target SP HTTP/1.x
    size_t first = line.find(' ');
    // The outer two spaces bound the target. A line with one space has first equal to last, and an
    // extra space in the middle lands in the target, where the check below refuses it.
    size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return failed(400, "Malformed request line");
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, last - first - 1);
    std::string_view version = line.substr(last + 1);
    if (!isToken(method)) return failed(400, "Malformed method");
    if (target.size() > limits_.maxTargetBytes) return failed(414, "Request target too long");
    if (target.empty() || target.front() != '/' ||
        std::any_of(target.begin(), target.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return failed(400, "Malformed request target");
    // Exactly eight characters, as in "HTTP/1.1", with the major digit at 5 and the minor at 7. A
    // misshapen version gives 400, a well-formed one such as "HTTP/2.0" gives 505.
    if (version.size() != 8 || !version.starts_with("HTTP/") || version[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(version[5])) ||
        !std::isdigit(static_cast<unsigned char>(version[7])))
        return failed(400, "Malformed HTTP version");
    if (version[5] != '1' || (version[7] != '0' && version[7] != '1'))
        return failed(505, "HTTP version not supported");
    request_.method = std::string(method);
    request_.target = std::string(target);
    request_.minorVersion = version[7] - '0';

    // The target is split before it is decoded, so that encoded separators stay data: "/a%3Fb?x=1"
    // has the path "/a?b" and the query x = 1.
    size_t queryStart = target.find('?');
    std::string_view rawPath = target.substr(0, queryStart);
    if (size_t fragment = rawPath.find('#'); fragment != std::string_view::npos) rawPath = rawPath.substr(0, fragment);
    if (!percentDecode(rawPath, false, request_.path)) return failed(400, "Malformed path");
    if (queryStart != std::string_view::npos) {
        std::string_view query = target.substr(queryStart + 1);
        if (size_t fragment = query.find('#'); fragment != std::string_view::npos) query = query.substr(0, fragment);
        while (!query.empty()) {
            size_t amp = query.find('&');
            std::string_view pair = query.substr(0, amp);
            size_t eq = pair.find('=');
            std::string key, value;
            if (!percentDecode(pair.substr(0, eq), true, key) ||
                !percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true, value))
                return failed(400, "Malformed query");
            // emplace() keeps the first value of a repeated name, so "a=1&a=2" leaves a = 1. A
            // pair without a name is dropped.
            if (!key.empty()) request_.query.emplace(std::move(key), std::move(value));
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }

    // Header fields, one a line; folded lines are refused.
    while (!head.empty()) {
        lineEnd = head.find(kLineEnd);
        line = head.substr(0, lineEnd);
        head.remove_prefix(lineEnd + kLineEnd.size());
        if (line.empty()) continue;
        if (line.front() == ' ' || line.front() == '\t') return failed(400, "Folded header line");
        size_t colon = line.find(':');
        // A space is not a token character, so a name with a space before its colon is refused
        // too.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return failed(400, "Malformed header line");
        std::string_view value = trimmedSpace(line.substr(colon + 1));
        if (!isFieldValue(value)) return failed(400, "Control character in a header");
        if (request_.headers.size() >= limits_.maxHeaderCount) return failed(431, "Too many headers");
        request_.headers.emplace_back(asciiLowered(line.substr(0, colon)), std::string(value));
    }

    if (request_.minorVersion == 1) {
        size_t hosts = std::count_if(request_.headers.begin(), request_.headers.end(),
                                     [](const auto& h) { return h.first == "host"; });
        if (hosts != 1) return failed(400, "A request needs exactly one Host header");
    }
    // Only Content-Length sets the size of a body here; a chunked body let through would be read
    // as the next request.
    if (request_.header("transfer-encoding")) return failed(501, "Transfer encodings are not supported");
    bool haveLength = false;
    for (const auto& [key, value] : request_.headers) {
        if (key != "content-length") continue;
        // Twelve digits at most, so std::stoull() below can neither overflow nor throw. Repeated
        // headers pass when their numbers agree.
        if (value.empty() || value.size() > 12 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return failed(400, "Malformed Content-Length");
        size_t length = std::stoull(value);
        if (haveLength && length != bodyLength_) return failed(400, "Conflicting Content-Length headers");
        haveLength = true;
        bodyLength_ = length;
    }
    if (bodyLength_ > limits_.maxBodyBytes) return failed(413, "Request body too large");
    return true;
}

} // namespace display
