/*
 * Turns a request into libcurl options, performs it once and folds the outcome into an
 * HttpResponse. runExchange keeps an Exchange on its stack and gives its address to libcurl, whose
 * callbacks take the body to send from it and record headers, body and the reason for a stop in
 * it. The first body chunk, or the end of a transfer that brought none, settles whether the answer
 * belongs in the download target or in memory. A callback stops a transfer through its return
 * value alone, so it leaves a flag or text that runExchange reads before the curl code.
 */
#include "net/HttpExchange.h"

#include "net/Sockets.h"
#include "net/TlsTrust.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace net {

namespace {

// Hosts reached directly even when the environment names a proxy.
constexpr char kLoopbackHosts[] = "localhost,127.0.0.1,::1";
constexpr char kAllowedProtocols[] = "http,https";
constexpr char kAuthorizationHeader[] = "Authorization";
constexpr char kContentRangeHeader[] = "Content-Range";
constexpr char kCanceledText[] = "Canceled";
constexpr char kTooLargeText[] = "Answer body too large";
constexpr char kUnreadableBodyText[] = "Can't read the body file ";
constexpr long kPartialContent = 206;

// Exchanges may start on several threads at once, and curl_global_init is not thread-safe in every
// libcurl build. call_once also makes the latecomers wait until the first call has finished.
void initializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The status of the latest answer, 0 while none has arrived. It can be asked in the middle of a
// transfer, which receive() and decideBody() rely on.
long statusOf(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Where "bytes N-M/T" of a Content-Range header starts.
std::optional<uint64_t> rangeStart(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    const size_t space = header->find(' ');
    if (space == std::string::npos) return std::nullopt;
    try {
        return std::stoull(header->substr(space + 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The state of one runExchange call. libcurl holds its address as a plain pointer, so the object
// has to stay in place until curl_easy_perform returns. The request and the download target are
// borrowed from the caller.
struct Exchange {
    const HttpRequest& request;
    DownloadTarget& download;
    // Borrowed from the unique_ptr in runExchange; the callbacks ask it for status and speed.
    CURL* curl = nullptr;
    HttpResponse response;
    // Body source.
    std::unique_ptr<std::FILE, FileCloser> bodyFile;
    // Bytes of the file range still to send; a body from memory is tracked by memoryOffset
    // instead.
    uint64_t bodyRemaining = 0;
    size_t memoryOffset = 0;
    // Chooses the direction that progress() reports: the upload when the request has a body, else
    // the download.
    bool hasBody = false;
    // What the answer's body does.
    uint64_t resumedFrom = 0;
    // Set by the first decideBody() call, so that the choice is made once and later chunks follow
    // it.
    bool bodyDecided = false;
    bool intoFile = false;
    // Why a callback stopped the transfer.
    bool canceled = false;
    bool tooLarge = false;
    // The text from the failed write to the download target; empty while writes succeed.
    std::string fileError;

    Exchange(const HttpRequest& request, DownloadTarget& download) : request(request), download(download) {}

    // Needs the status and headers to be complete, which holds once body bytes arrive or the
    // transfer is over. An answer outside 2xx leaves intoFile false, so an error page never mixes
    // with the bytes already downloaded.
    bool decideBody() {
        bodyDecided = true;
        const long status = statusOf(curl);
        if (!download.active() || status < 200 || status >= 300) return true;
        intoFile = true;
        if (download.written() > 0) {
            // Bytes may be appended only if they start where the target ends. With 500 bytes held,
            // a 206 with "bytes 500-999/1000" continues them; a 200, which sends the whole from
            // byte 0, or a 206 without a matching Content-Range makes the target start over.
            const bool continues = status == kPartialContent &&
                                   rangeStart(response.header(kContentRangeHeader)) == download.written();
            if (!continues) download.restart();
        }
        return true;
    }

    // Returning any count other than size makes libcurl break off the transfer, so 0 is the way to
    // stop after a failed write or an oversized body.
    size_t receive(const char* data, size_t size) {
        if (!bodyDecided) decideBody();
        const long status = statusOf(curl);
        // A redirect's body is read and dropped: it counts neither against the limit nor into the
        // response.
        if (status >= 300 && status < 400) return size;
        if (intoFile) {
            fileError = download.write(std::string_view(data, size));
            return fileError.empty() ? size : 0;
        }
        // Checked before the append, so memory never holds more than the limit; a body of exactly
        // maximumBodyBytes still passes.
        if (response.body.size() + size > request.maximumBodyBytes) {
            tooLarge = true;
            return 0;
        }
        response.body.append(data, size);
        return size;
    }

    // libcurl calls this once for each header line, the status line included. Lines it can't use
    // still return size, since a smaller count would end the transfer.
    size_t header(const char* data, size_t size) {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            // A new answer (after "100 Continue" or a proxy's): forget the earlier one's headers.
            response.headers.clear();
            // The reason follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found". A
            // status line without a second space gives an empty reason.
            const size_t first = line.find(' ');
            const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
            response.statusMessage = second == std::string::npos ? std::string() : line.substr(second + 1);
            return size;
        }
        const size_t colon = line.find(':');
        // The blank line that closes the headers has no colon and is passed over here.
        if (colon == std::string::npos) return size;
        std::string value = line.substr(colon + 1);
        const size_t start = value.find_first_not_of(" \t");
        // Repeated headers stay separate entries in the order received; HttpResponse::header()
        // returns the first.
        response.headers.emplace_back(line.substr(0, colon), start == std::string::npos ? "" : value.substr(start));
        return size;
    }

    // Returns how many bytes it put into the buffer; 0 tells libcurl that the body is at its end.
    // A body file takes precedence over a body in memory.
    size_t send(char* buffer, size_t size) {
        if (bodyFile) {
            // The range may end before the file does, so a read never asks for more than
            // bodyRemaining.
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, bodyRemaining));
            const size_t got = wanted == 0 ? 0 : std::fread(buffer, 1, wanted, bodyFile.get());
            // A short read can also mean the end of the file; only a real read error aborts.
            if (got < wanted && std::ferror(bodyFile.get())) return CURL_READFUNC_ABORT;
            bodyRemaining -= got;
            return got;
        }
        const size_t count = std::min(size, request.body.size() - memoryOffset);
        std::copy_n(request.body.data() + memoryOffset, count, buffer);
        memoryOffset += count;
        return count;
    }

    // libcurl calls this during the transfer and also while it waits, so a cancellation is noticed
    // on an idle connection too. A result other than 0 aborts.
    int progress(curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal, curl_off_t uploadNow) {
        // Asked before the onProgress check, so that a request without a progress observer can
        // still be cancelled.
        if (request.isCanceled && request.isCanceled()) {
            canceled = true;
            return 1;
        }
        if (!request.onProgress) return 0;
        TransferProgress progress;
        progress.upload = hasBody;
        curl_off_t speed = 0;
        if (progress.upload) {
            progress.done = static_cast<uint64_t>(uploadNow);
            progress.total = static_cast<uint64_t>(uploadTotal);
            curl_easy_getinfo(curl, CURLINFO_SPEED_UPLOAD_T, &speed);
        } else {
            progress.done = resumedFrom + static_cast<uint64_t>(downloadNow);
            // libcurl counts only this attempt's bytes. With 500 bytes resumed, 100 received and
            // 500 announced, progress is 600 of 1000, a fraction of 0.6. An unknown size stays 0
            // rather than appearing as resumedFrom.
            progress.total = downloadTotal > 0 ? resumedFrom + static_cast<uint64_t>(downloadTotal) : 0;
            curl_easy_getinfo(curl, CURLINFO_SPEED_DOWNLOAD_T, &speed);
        }
        // Without a total the fraction keeps its -1, and a division by zero is avoided.
        if (progress.total > 0) progress.fraction = static_cast<double>(progress.done) / progress.total;
        progress.bytesPerSecond = static_cast<double>(speed);
        request.onProgress(progress);
        return 0;
    }
};

// libcurl takes plain function pointers, so these four functions cast the user pointer back to the
// Exchange and forward. The pointers set in runExchange must therefore be Exchange addresses.
size_t onReceive(char* data, size_t size, size_t count, void* exchange) {
    return static_cast<Exchange*>(exchange)->receive(data, size * count);
}
size_t onHeader(char* data, size_t size, size_t count, void* exchange) {
    return static_cast<Exchange*>(exchange)->header(data, size * count);
}
size_t onSend(char* buffer, size_t size, size_t count, void* exchange) {
    return static_cast<Exchange*>(exchange)->send(buffer, size * count);
}
int onProgress(void* exchange, curl_off_t dt, curl_off_t dn, curl_off_t ut, curl_off_t un) {
    return static_cast<Exchange*>(exchange)->progress(dt, dn, ut, un);
}

// Used when no callback gave a reason of its own. Codes not listed become NoAnswer, which
// isTransient() counts as worth another try, so an error that would only repeat needs its own
// case.
HttpFailure failureOf(CURLcode code) {
    switch (code) {
    // Covers both the connect time-out and the low-speed limit.
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return HttpFailure::Certificate;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpFailure::BadRequest;
    case CURLE_READ_ERROR: return HttpFailure::LocalFile;
    default: return HttpFailure::NoAnswer;
    }
}

// Opens the body file at its offset; the bytes to send, or an error text.
// libcurl opens its sockets without close-on-exec; these are, as every descriptor of the program, so that no command
// it starts inherits a connection.
curl_socket_t onOpenSocket(void*, curlsocktype, curl_sockaddr* address) {
    const int fd = openSocket(address->family, address->socktype, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Returns none on success and the error text otherwise. On success the file stands at the offset
// and bodyRemaining holds the length to send.
std::optional<std::string> openBodyFile(Exchange& exchange) {
    const HttpRequest& request = exchange.request;
    exchange.bodyFile.reset(std::fopen(request.bodyFile->c_str(), "rbe"));
    if (!exchange.bodyFile) return kUnreadableBodyText + *request.bodyFile;
    std::FILE* file = exchange.bodyFile.get();
    if (std::fseek(file, 0, SEEK_END) != 0) return kUnreadableBodyText + *request.bodyFile;
    const long size = std::ftell(file);
    // An offset equal to the size is allowed and gives an empty body. One beyond it is refused
    // here, before the unsigned subtraction below could wrap around.
    if (size < 0 || static_cast<uint64_t>(size) < request.bodyFileOffset ||
        std::fseek(file, static_cast<long>(request.bodyFileOffset), SEEK_SET) != 0) {
        return kUnreadableBodyText + *request.bodyFile;
    }
    const uint64_t available = static_cast<uint64_t>(size) - request.bodyFileOffset;
    // For a 1000-byte file and offset 400, 600 bytes are available: a length of 100 sends 100, a
    // length of 900 sends 600, and no length sends 600.
    exchange.bodyRemaining = std::min(available, request.bodyFileLength.value_or(available));
    return std::nullopt;
}

} // namespace

// When withCredential is true, request.credential must hold a value, as it is dereferenced
// unchecked. A failure is reported in the response, and the download target keeps what it has
// received.
HttpResponse runExchange(const HttpRequest& request, bool withCredential, DownloadTarget& download) {
    initializeOnce();
    Exchange exchange(request, download);
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    exchange.curl = curl.get();
    CURL* handle = curl.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    const auto addHeader = [&](const std::string& line) {
        // Appending to an empty list makes a new head, so the list is released and the returned
        // head taken over.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    for (const auto& [name, value] : request.headers) addHeader(name + ": " + value);
    if (withCredential) addHeader(std::string(kAuthorizationHeader) + ": " + request.credential->headerValue);
    // Bodies go at once: a server that refuses them answers all the same.
    addHeader("Expect:");
    if (download.written() > 0) {
        exchange.resumedFrom = download.written();
        // Set as a plain header rather than through libcurl's resume option, which would fail the
        // transfer when the server ignores the range; decideBody() handles that answer by
        // restarting. With 500 bytes held the line is "Range: bytes=500-".
        addHeader("Range: bytes=" + std::to_string(download.written()) + "-");
    }

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    // A redirect must come back as an answer, so that the caller can apply its rule and decide
    // about the credential before the next request.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, kLoopbackHosts);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const auto caFile = TlsTrust::certificateAuthorityFile();
    if (caFile) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile->c_str());
    // Seconds become milliseconds before the cast, so 0.5 stays 500 instead of turning into 0.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout * 1000));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit of 1 byte per second, this ends a stalled transfer. A time of 0
    // would switch the check off, so a stallTimeout below 1 is raised to 1 second.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.stallTimeout)));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onReceive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    // Progress calls are off by default; without this line isCanceled would never be asked.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (!request.formParts.empty()) {
        exchange.hasBody = true;
        mime.reset(curl_mime_init(handle));
        for (const FormPart& part : request.formParts) {
            curl_mimepart* field = curl_mime_addpart(mime.get());
            curl_mime_name(field, part.name.c_str());
            if (part.filePath) {
                // Opened only to find an unreadable file before anything is sent; libcurl opens
                // the file itself when it streams the part.
                std::unique_ptr<std::FILE, FileCloser> probe(std::fopen(part.filePath->c_str(), "rbe"));
                if (!probe) {
                    exchange.response.failure = HttpFailure::LocalFile;
                    exchange.response.error = kUnreadableBodyText + *part.filePath;
                    return exchange.response;
                }
                curl_mime_filedata(field, part.filePath->c_str());
                // Must follow curl_mime_filedata, which sets the file name to the last component
                // of the path.
                curl_mime_filename(field, part.fileName.c_str());
            } else {
                curl_mime_data(field, part.value.data(), part.value.size());
            }
            if (!part.contentType.empty()) curl_mime_type(field, part.contentType.c_str());
        }
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
        // A form makes libcurl send a POST; this replaces the verb and leaves the body as it is.
        if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.bodyFile || !request.body.empty() || request.method == "POST" || request.method == "PUT") {
        exchange.hasBody = true;
        uint64_t size = request.body.size();
        if (request.bodyFile) {
            if (auto failed = openBodyFile(exchange)) {
                exchange.response.failure = HttpFailure::LocalFile;
                exchange.response.error = *failed;
                return exchange.response;
            }
            size = exchange.bodyRemaining;
        }
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, onSend);
        curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
        if (request.method == "PUT") {
            curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        } else {
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            // With no POSTFIELDS set, libcurl fetches the body through onSend, and the size given
            // here becomes the Content-Length.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
            if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else if (request.method == "HEAD") {
        // Tells libcurl that no body follows; with HEAD as a mere custom verb it would wait for
        // one.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // libcurl keeps the pointer without copying the list, so headers must live until the transfer
    // is over and be complete by now.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode code = curl_easy_perform(handle);

    HttpResponse& response = exchange.response;
    response.status = statusOf(handle);
    char* effective = nullptr;
    if (response.status >= 300 && response.status < 400) {
        // libcurl makes a relative Location absolute here. Without a Location, as in a 304, the
        // pointer stays null and finalUrl empty.
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &effective);
    } else {
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    }
    if (effective) response.finalUrl = effective;
    // An HTTP error such as 404 also ends with CURLE_OK; the caller tells it by the status.
    if (code == CURLE_OK) {
        // An empty 2xx download still makes its (empty) file.
        if (!exchange.bodyDecided) exchange.decideBody();
        return response;
    }
    // A stop from a callback shows up as a general write or abort code, so the recorded reasons
    // come before failureOf().
    if (exchange.canceled) {
        response.failure = HttpFailure::Canceled;
        response.error = kCanceledText;
    } else if (exchange.tooLarge) {
        response.failure = HttpFailure::TooLarge;
        response.error = kTooLargeText;
    } else if (!exchange.fileError.empty()) {
        response.failure = HttpFailure::LocalFile;
        response.error = exchange.fileError;
    } else {
        response.failure = failureOf(code);
        response.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    }
    // A partial body is not passed on; status and headers stay as far as they arrived.
    response.body.clear();
    return response;
}

} // namespace net
