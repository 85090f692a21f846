#pragma once
// net::HttpRequest: everything one HTTP(S) exchange needs: method, URL, headers, a body from memory, from a part of
// a file or as multipart form parts, an optional download file, the credential and the origins it was made for, the
// redirect rule, time-outs, progress and cancellation.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An "Authorization" header value and the origins ("https://host:port") it may be sent to. Sent to no other
// origin, whatever a redirect asks.
struct Credential {
    std::string headerValue;
    std::vector<std::string> origins;
};

enum class RedirectRule {
    // Redirects are answers, not followed.
    None,
    // Followed within the request's origin only; a redirect elsewhere fails the request.
    SameOrigin,
    // Followed anywhere over HTTPS; the credential stays behind when the origin changes (signed download links).
    AnyOriginWithoutCredential,
};

// A part of a multipart/form-data body: a text value, or a file streamed from disk.
struct FormPart {
    std::string name;
    std::string value;
    std::optional<std::string> filePath;
    std::string fileName;
    std::string contentType;
};

struct TransferProgress {
    bool upload = false;
    uint64_t done = 0;
    uint64_t total = 0;
    // done / total; -1 while the size is unknown.
    double fraction = -1;
    double bytesPerSecond = 0;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<Credential> credential;

    // One body at most: memory, a file range, or form parts.
    std::string body;
    std::optional<std::string> bodyFile;
    uint64_t bodyFileOffset = 0;
    // The bytes of the file from the offset on; the rest of the file when none.
    std::optional<uint64_t> bodyFileLength;
    std::vector<FormPart> formParts;

    // A 2xx answer's body goes into this file (written beside it, renamed into place when whole); other answers'
    // bodies stay in memory.
    std::optional<std::string> downloadFile;

    RedirectRule redirects = RedirectRule::SameOrigin;
    int maximumRedirects = 5;
    // Seconds to connect, and seconds an exchange may go without a byte moving.
    double connectTimeout = 30;
    double stallTimeout = 60;
    // Repeats of an exchange that timed out or got no answer (a download resumes where it stopped).
    int transientRetries = 0;
    // Bodies kept in memory are cut off above this size (the request then fails).
    uint64_t maximumBodyBytes = uint64_t{16} << 20;

    std::function<void(const TransferProgress&)> onProgress;
    // Asked while the exchange runs, from the calling thread; true aborts it.
    std::function<bool()> isCanceled;
};

} // namespace net
