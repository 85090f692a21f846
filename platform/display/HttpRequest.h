#pragma once
// display::HttpRequest and its parser: one HTTP/1.1 request read from a socket, strictly and within size limits,
// since anything on this machine can connect to the display's port.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace display {

struct HttpRequest {
    std::string method;
    std::string target;                         // as sent ("/input?x=1")
    std::string path;                           // percent-decoded, without the query
    std::map<std::string, std::string> query;   // decoded
    int minorVersion = 1;                       // HTTP/1.<minor>
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case, in the order sent
    std::string body;

    // The value of a header (name in lower case); null when absent.
    const std::string* header(std::string_view name) const;
    // The connection stays open after the answer.
    bool keepAlive() const;
};

struct HttpLimits {
    std::size_t maxHeaderBytes = 16 * 1024; // request line and headers together
    std::size_t maxTargetBytes = 4 * 1024;
    std::size_t maxHeaderCount = 64;
    std::size_t maxBodyBytes = 64 * 1024;
};

// Reads requests from a byte stream, one after the other (keep-alive and pipelining).
class HttpRequestParser {
public:
    enum class State { NeedMore, Complete, Error };

    explicit HttpRequestParser(HttpLimits limits = {});

    // Adds bytes read from the connection and parses as far as they go.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    // Whether part of a request has arrived (for the time-out of a slow sender).
    bool hasPartialRequest() const { return !buffer_.empty() || state_ != State::NeedMore; }

    // The complete request; the parser goes on with the bytes after it.
    HttpRequest take();

    // After an error: the status to answer (400, 413, 414, 431, 501, 505) and why.
    int errorStatus() const { return errorStatus_; }
    const std::string& errorMessage() const { return errorMessage_; }

private:
    State parse();
    State fail(int status, std::string message);
    bool parseHead(std::string_view head);

    HttpLimits limits_;
    std::string buffer_;
    State state_ = State::NeedMore;
    bool headDone_ = false;
    std::size_t bodyLength_ = 0;
    HttpRequest request_;
    int errorStatus_ = 0;
    std::string errorMessage_;
};

// Header texts: ASCII lower case, and without the spaces and tabs around them.
std::string asciiLowered(std::string_view text);
std::string_view trimmedSpace(std::string_view text);

// Percent-decoding of a path or query part; false for a bad escape or an encoded NUL.
bool percentDecode(std::string_view text, bool plusIsSpace, std::string& out);

} // namespace display
