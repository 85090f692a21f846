/*
 * Carries out FTP logins, listings, commands, uploads and downloads through libcurl, keeping one
 * control connection for consecutive requests. A request first has prepare() clear the previous
 * one and set its options anew, then adds what is its own, then lets perform() drive it to its
 * end. Meanwhile libcurl's callbacks fill the Handles block and the transcript, from which
 * failure() builds the report, so a report must be built before the next prepare() wipes both. An
 * abort works through a flag and the set of open sockets, which the socket callbacks keep current.
 */
#include "FtpSession.h"

#include "FtpListing.h"
#include "FtpReply.h"

#include "fnd/files/AtomicFileWriter.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "net/Sockets.h"

#include <curl/curl.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

namespace ftp {

namespace {

// Bounds how long one pass of perform()'s loop sleeps, and so how late it sees aborted_ or calls
// the progress handler when no socket stirs.
constexpr long kPollMilliseconds = 5;
// How long a dropped control connection of an upload is given to say why the server ended the transfer.
constexpr int kLastWordsMilliseconds = 500;
constexpr char kMlsd[] = "MLSD";
constexpr char kBinaryType[] = "TYPE I";
constexpr char kSizeCommand[] = "SIZE ";
// The space belongs to it: sizeOfReply() skips exactly these four characters before the number.
constexpr char kSizeReplyCode[] = "213 ";
constexpr char kAborted[] = "Transfer aborted";
constexpr char kServerReplyMark[] = "\nServer reply: ";
constexpr char kUnsendable[] = "Refused to send a path or command holding CR, LF or NUL";
constexpr char kInvalidHost[] = "Invalid host name";
constexpr char kTlsNeedsPassive[] = "FTP over TLS needs passive mode: switch passive mode on for this server";
constexpr char kNoop[] = "NOOP";
constexpr char kNotInHolderFormat[] = " (not there: checked in <%@>)";
// The commands whose path must be there, and those that make it.
constexpr std::string_view kCommandsOnAPath[] = {"DELE", "RMD", "SIZE", "RNFR"};
// For these a missing path is no news: checkedRefusal() asks only whether the folder that would
// hold it is missing.
constexpr std::string_view kCommandsMakingAPath[] = {"MKD", "RNTO"};
constexpr char kSilentConnection[] = "The idle control connection did not answer NOOP: logging in anew";

// The steady clock is never set back or forward, so a change of the system time can't fake a
// silence or an idle span.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The static's initializer runs once even when several threads build their first sessions
// together.
void curlGlobalInit() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

// baseUrl() pastes the host into the URL unescaped, so a "/", "@", "#" or blank would shift where
// the host ends: "a@b" would name the host "b". Colons and brackets are let through for IPv6
// literals. The characters are taken as unsigned because isalnum is undefined for negative values.
bool isValidHost(const std::string& host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
    });
}

// The replies of the server that leave the control connection usable: the server refused one request.
bool keepsConnection(CURLcode code) {
    switch (code) {
    case CURLE_OK:
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_UPLOAD_FAILED:
        return true;
    // A timeout, a broken connection or a refused login lands here; perform() then clears
    // connected_, and close() shuts the sockets down instead of letting QUIT wait.
    default:
        return false;
    }
}

// A listing or command reply the server does not know (no MLSD).
bool isUnknownCommandReply(const std::string& reply) {
    // Decides whether list() falls back from MLSD to LIST: "500 Unknown command" does, while a 550
    // is an answer about the folder and is not asked a second time.
    return reply.starts_with("500") || reply.starts_with("501") || reply.starts_with("502") ||
           reply.starts_with("504");
}

} // namespace

// The libcurl handles, which live across requests, together with the state of the current request.
// Every callback gets a pointer to this block, so it has to outlive the handles it owns.
struct Session::Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Owned here because libcurl keeps only the pointer: the list must stay until the request has
    // ended.
    curl_slist* quote = nullptr;
    Body body = Body::None;
    std::string listing;
    // Tells a listing cut off by our own limit from other failures, since libcurl reports both
    // only as an error code.
    bool listingTooLong = false;
    std::FILE* source = nullptr;
    std::optional<fnd::AtomicFileWriter> sink;
    bool sinkFailed = false;
    FtpTranscript* transcript = nullptr;
    Session* session = nullptr;

    // Closing the cached connection can call onCloseSocket(), which uses the session and its
    // transcript, so both must still be alive. The request is dropped first, which sets the body
    // to None and keeps readLastWords() from waiting here.
    ~Handles() {
        dropRequest();
        if (easy) curl_easy_cleanup(easy);
        // Cleaning up the multi handle closes the cached control connection (QUIT).
        if (multi) curl_multi_cleanup(multi);
    }
    // Releases what belongs to one request and leaves the connection alone. The error buffer is
    // kept on purpose: store() and retrieve() drop the request first and build the failure report
    // afterwards.
    void dropRequest() {
        if (quote) curl_slist_free_all(quote);
        quote = nullptr;
        if (source) std::fclose(source);
        source = nullptr;
        sink.reset();
        sinkFailed = false;
        listing.clear();
        listingTooLong = false;
        body = Body::None;
    }

    // The transcript's view of the control connection: for FTP, incoming headers are the server's
    // replies and outgoing ones the commands. Whatever arrives, reply or data, also restarts the
    // quiet time that perform() measures. libcurl expects 0 back.
    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
        auto* handles = static_cast<Handles*>(self);
        if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN) handles->session->lastHeard_ = steadySeconds();
        if (type == CURLINFO_HEADER_IN) handles->transcript->addReply(std::string_view(data, size));
        if (type == CURLINFO_HEADER_OUT) handles->transcript->addCommand(std::string_view(data, size));
        return 0;
    }
    // Taking fewer bytes than offered makes libcurl end the request with a write error; the flag
    // set just before tells the caller which side gave up.
    static size_t onWrite(char* data, size_t size, size_t count, void* self) {
        auto* handles = static_cast<Handles*>(self);
        const size_t bytes = size * count;
        if (handles->body == Body::Listing) {
            // Checked before appending, so the listing never grows past the limit, not even by one
            // chunk.
            if (handles->listing.size() + bytes > kMaximumListingBytes) {
                handles->listingTooLong = true;
                return 0;
            }
            handles->listing.append(data, bytes);
            return bytes;
        }
        if (handles->body == Body::Download && handles->sink) {
            if (!handles->sink->write(std::string_view(data, bytes)).ok()) {
                handles->sinkFailed = true;
                return 0;
            }
            return bytes;
        }
        // Bytes nobody asked for are counted as taken, or libcurl would fail the request over
        // them.
        return bytes;
    }
    // The session's own sockets (control, passive data, active listener), so that an abort can end them at once.
    static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
        const int fd = net::openSocket(address->family, address->socktype, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        Session& session = *static_cast<Handles*>(self)->session;
        // Tracked before libcurl connects it, so that an abort can also end a connection still
        // being made.
        session.trackSocket(fd, true);
        // The control connection is the one to the server's own port; data connections go elsewhere.
        if (portOf(address->addr) == session.settings_.port) session.controlSocket_ = fd;
        return fd;
    }
    static int onCloseSocket(void* self, curl_socket_t fd) {
        auto* handles = static_cast<Handles*>(self);
        // The descriptor is still open here, the last moment at which a waiting reply can be read
        // from it.
        if (fd == handles->session->controlSocket_) {
            handles->session->controlSocket_ = -1;
            handles->readLastWords(fd);
        }
        // Untracked before it is closed: the system may hand the same number to a new socket at
        // once, and an abort from another thread would then shut down a stranger's.
        handles->session->trackSocket(fd, false);
        return net::closeSocket(fd);
    }
    // Ports are stored in network byte order, hence ntohs. The -1 for other address families
    // equals no port, so such a socket is not taken for the control connection.
    static int portOf(const sockaddr& address) {
        if (address.sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        if (address.sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        return -1;
    }
    // libcurl drops a control connection after a failed transfer without reading what the server said last. A
    // server that reset an upload's data connection tells why on the control connection just then (pyftpdlib:
    // "426 No space left on device; transfer aborted."): the reply is read before the socket goes, so that the
    // failure report names it.
    void readLastWords(int fd) {
        if (session->aborted_) return;
        pollfd waiting{fd, POLLIN, 0};
        // Other requests pass 0 and take only what has already arrived; just an upload is worth
        // the wait.
        const int patience = body == Body::Upload ? kLastWordsMilliseconds : 0;
        if (::poll(&waiting, 1, patience) <= 0 || !(waiting.revents & POLLIN)) return;
        char text[4096];
        const ssize_t got = ::recv(fd, text, sizeof text, MSG_DONTWAIT);
        // A reply has three digits and a separator, the first digit 1 to 5. Under TLS the raw
        // bytes are records whose first byte is a small number, not a digit, so they are not
        // mistaken for a reply.
        if (got < 4 || text[0] < '1' || text[0] > '5') return;
        transcript->addReply(std::string_view(text, static_cast<size_t>(got)));
    }
    static size_t onRead(char* data, size_t size, size_t count, void* self) {
        auto* handles = static_cast<Handles*>(self);
        if (!handles->source) return 0;
        const size_t read = std::fread(data, 1, size * count, handles->source);
        // fread gives 0 both at the end of the file and on an error; without this test a file that
        // broke off while being read would look finished.
        if (read == 0 && std::ferror(handles->source)) return CURL_READFUNC_ABORT;
        return read;
    }
};

// CR LF ends a command on the control connection, so a path such as "a\r\nDELE b" would arrive as
// two. The length 3 is spelled out because the literal's NUL would otherwise end the set after
// "\r\n".
bool isSendableText(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

Session::Session(SessionSettings settings) : settings_(std::move(settings)) { curlGlobalInit(); }

// Closes while the members are still alive, since the socket callbacks of the teardown use the
// lock, the socket set and the transcript.
Session::~Session() { close(); }

void Session::close() {
    // A connection that failed may be one the server no longer serves: its QUIT would wait out the reply limit.
    if (!connected_) shutDownSockets();
    // Ends the cached connection along with the handles. The session stays usable: the next
    // prepare() makes new ones and its request logs in again.
    handles_.reset();
    connected_ = false;
}

// The lock lets abort() walk the set while the thread of the request opens and closes sockets.
void Session::trackSocket(int fd, bool open) {
    std::lock_guard guard(socketsLock_);
    if (open) sockets_.insert(fd);
    else sockets_.erase(fd);
}

// The sockets are not closed and stay in the set: libcurl still owns them and gives each back
// through onCloseSocket().
void Session::shutDownSockets() {
    std::lock_guard guard(socketsLock_);
    for (const int fd : sockets_) net::shutDownSocket(fd);
}

void Session::abort() {
    // Set before busy_ is read, while perform() sets busy_ before it reads aborted_. Whichever
    // call comes first, one of the two sees the other and shuts the sockets down; swapping either
    // pair would open a gap.
    aborted_ = true;
    // Between two requests the flag alone refuses the next one, and the connection stays for the next operation.
    if (busy_) shutDownSockets();
}

// Tests a connection that has been idle for a while with a NOOP, so that a dead one costs the
// short probe limit rather than the full stall limit of the real request. It must run before the
// caller's own prepare(), because it uses up a request itself.
void Session::dropSilentConnection() {
    if (!handles_ || !connected_ || aborted_ || lastRequestEnd_ <= 0) return;
    if (steadySeconds() - lastRequestEnd_ < kIdleBeforeProbeSeconds) return;
    // Nothing is reported from here: the caller's own prepare() meets the same refusal and returns
    // it.
    if (!prepare({}, true).ok()) return;
    handles_->quote = curl_slist_append(handles_->quote, kNoop);
    curl_easy_setopt(handles_->easy, CURLOPT_QUOTE, handles_->quote);
    curl_easy_setopt(handles_->easy, CURLOPT_NOBODY, 1L);
    // Has to follow prepare(), which sets this same option to the longer stall limit.
    curl_easy_setopt(handles_->easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(kProbeSeconds));
    // A probe that passes also renews lastRequestEnd_, so the next one is due only after another
    // idle span.
    if (perform(nullptr, false).ok() || aborted_) return;
    transcript_.addReply(kSilentConnection);
    // A server that refuses NOOP leaves connected_ true, as a failed quote counts as a usable
    // connection; cleared here, it makes close() shut the sockets down first.
    connected_ = false;
    close();
}

std::string Session::baseUrl() const {
    const bool literalIPv6 = settings_.host.find(':') != std::string::npos && settings_.host.front() != '[';
    const std::string host = literalIPv6 ? "[" + settings_.host + "]" : settings_.host;
    return "ftp://" + host + ":" + std::to_string(settings_.port) + "/";
}

// Joins the caller's words, libcurl's and the server's reply, and has failureKind() judge the code
// and the reply. It reads the state of the last request, so it must run before another one starts.
fnd::Failure<Failure> Session::failure(const std::string& what, int code, Request request) const {
    std::string report = what;
    if (handles_ && handles_->errorBuffer[0]) report += std::string(": ") + handles_->errorBuffer;
    // A reply of an earlier request would blame this failure on what the server said then.
    const std::string reply = transcript_.lastFailureReply().empty() ? transcript_.lastReplyOfRequest()
                                                                      : transcript_.lastFailureReply();
    if (!reply.empty()) report.append(kServerReplyMark).append(reply);
    FailureFacts facts;
    facts.transportCode = code;
    facts.reply = reply;
    facts.upload = request == Request::Upload;
    facts.reads = request == Request::Read;
    facts.canceled = code == CURLE_ABORTED_BY_CALLBACK;
    return fnd::failure(Failure{std::move(report), failureKind(facts), replyCode(reply)});
}

// Finds out whether a bare 550 means a missing path by listing the folder that holds it. The
// listing overwrites the transcript and error buffer, which is why the failure comes in
// ready-made. With needsPath the name itself must be listed; without it only a missing holder
// counts. If the check proves nothing, the failure goes back unchanged.
Failure Session::checkedRefusal(const std::string& path, bool needsPath, Failure refused) {
    constexpr int kFileUnavailable = 550;
    if (refused.kind != FailureKind::Refused || refused.replyCode != kFileUnavailable) return refused;
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    // "/a/b/" is trimmed to "/a/b" and splits into the holder "/a" and the name "b"; "/b" has the
    // holder "/". "/" itself and a name without a slash have no holder to look in, and the refusal
    // stands.
    const size_t slash = trimmed.find_last_of('/');
    if (slash == std::string_view::npos || slash + 1 >= trimmed.size()) return refused;
    const std::string holder = slash == 0 ? std::string("/") : std::string(trimmed.substr(0, slash));
    const std::string name(trimmed.substr(slash + 1));
    // list() calls back into this method when it is refused, each time with a shorter path, so the
    // recursion ends at "/". For "/a/b/c" with no "a", listing "/a/b" and "/a" is refused, "/"
    // shows no "a", and Missing travels back up.
    const auto entries = list(holder);
    bool missing = !entries.ok() && entries.error().kind == FailureKind::Missing;
    if (entries.ok() && needsPath) {
        missing = std::none_of(entries.value().begin(), entries.value().end(),
                               [&](const ListEntry& entry) { return entry.name == name; });
    }
    if (!missing) return refused;
    refused.kind = FailureKind::Missing;
    refused.report += fnd::format(kNotInHolderFormat, holder);
    return refused;
}

namespace {

fnd::Failure<Failure> aborted() { return fnd::failure(Failure{kAborted, FailureKind::Canceled}); }

} // namespace

// Readies the handles for one request; an empty path means the login folder, and a folder's URL
// ends in "/". Since it resets every option and drops the previous request, callers set their
// body, source, sink and own options after it. Settings and path are checked first, so a refusal
// here touches neither connection nor transcript.
Outcome<void> Session::prepare(const std::string& path, bool folder) {
    if (!isValidHost(settings_.host)) return ownFailure(kInvalidHost);
    // libcurl of this platform never starts TLS on a data connection the server opened (active mode): every
    // transfer would fail without saying why.
    if (settings_.useTLS && !settings_.passive) return ownFailure(kTlsNeedsPassive);
    if (!isSendableText(path)) return ownFailure(kUnsendable);
    if (!handles_) {
        handles_ = std::make_unique<Handles>();
        handles_->easy = curl_easy_init();
        handles_->multi = curl_multi_init();
        handles_->transcript = &transcript_;
        handles_->session = this;
        if (!handles_->easy || !handles_->multi) {
            // Frees whichever handle was made and lets the next call start afresh.
            handles_.reset();
            return ownFailure("Couldn't start an FTP session");
        }
    }
    handles_->dropRequest();
    // A cancel stops every request of the operation it met, until the next operation resumes the session.
    if (aborted_) return aborted();
    CURL* easy = handles_->easy;
    // Clears the options of the previous request, such as NOBODY or the MLSD command, but not the
    // connection, which the multi handle caches.
    curl_easy_reset(easy);
    handles_->errorBuffer[0] = '\0';
    transcript_.beginRequest();

    std::string url = baseUrl();
    if (!path.empty()) {
        // "%2F" makes the path absolute; each component is escaped on its own.
        url += "%2F";
        // For the folder "/pub//a b" the loop appends "pub", skips the empty part between the two
        // slashes and appends "a%20b", so the URL ends in "%2Fpub/a%20b/".
        size_t start = path.front() == '/' ? 1 : 0;
        bool first = true;
        while (start < path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            // An empty part must not reach curl_easy_escape(), which takes a length of 0 to mean
            // everything up to the terminating NUL.
            if (end > start) {
                char* escaped = curl_easy_escape(easy, path.data() + start, static_cast<int>(end - start));
                if (!first) url += "/";
                url += escaped ? escaped : "";
                curl_free(escaped);
                first = false;
            }
            start = end + 1;
        }
        if (folder) url += "/";
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_USERNAME, settings_.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, settings_.password.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeoutSeconds * 1000));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // libcurl would wait 60 s for a server to connect back and 120 s for a reply, and for ever on a stalled data
    // connection; the one stall limit bounds them all.
    const long stallSeconds = std::max(1L, static_cast<long>(settings_.stallTimeoutSeconds));
    // Less than one byte a second for the whole stall time ends the transfer as timed out, which
    // is judged Stalled. The limit is at least 1 s because 0 would turn this check off: a setting
    // of 0.5 is cut to 0 and raised to 1.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, stallSeconds);
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, stallSeconds * 1000);
    // Changes to the folder with one CWD for the whole path instead of one for each component.
    curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // "-" asks for active mode on the machine's default address.
    if (!settings_.passive) curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
    if (settings_.useTLS) {
        // Demands TLS for control and data connections alike: a server without it fails the
        // request, rather than getting the password in clear text.
        curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        // Servers accept a data connection only when it resumes the control connection's TLS session. Under TLS 1.3
        // the tickets a data connection receives replace that session in libcurl's cache, so the connection after
        // an upload resumes the wrong one and is refused: TLS 1.2 keeps one session for the whole login.
        curl_easy_setopt(easy, CURLOPT_SSLVERSION,
                         static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings_.trustedCAFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.trustedCAFile.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handles_->errorBuffer);
    // libcurl calls the debug function only when verbose. Without it the transcript would stay
    // empty, and failures would be judged without the server's reply.
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &Handles::onDebug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, handles_.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Handles::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, handles_.get());
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Handles::onRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, handles_.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Handles::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, handles_.get());
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Handles::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, handles_.get());
    return {};
}

// Runs the prepared request to its end, a failure or an abort, and returns libcurl's code on
// failure. It also records how the connection fared, which close() and dropSilentConnection() go
// by.
fnd::Result<void, int> Session::perform(const ProgressHandler& progress, bool upload) {
    CURL* easy = handles_->easy;
    CURLM* multi = handles_->multi;
    busy_ = true;
    // An abort between the check in prepare() and here still ends this request.
    if (aborted_) shutDownSockets();
    curl_multi_add_handle(multi, easy);
    bool aborted = false;
    int running = 1;
    // Starts the quiet time afresh, so that idle time before the request doesn't count.
    lastHeard_ = steadySeconds();
    double lastToldWait = 0;
    int64_t lastBytes = 0;
    while (true) {
        curl_multi_perform(multi, &running);
        if (waiting_ && running) {
            curl_off_t moved = 0;
            curl_easy_getinfo(easy, upload ? CURLINFO_SIZE_UPLOAD_T : CURLINFO_SIZE_DOWNLOAD_T, &moved);
            const double now = steadySeconds();
            // onDebug() notes only what comes in; the moving byte count is what keeps a running
            // upload from looking quiet.
            if (moved != lastBytes) {
                lastBytes = moved;
                lastHeard_ = now;
            }
            const double quiet = now - lastHeard_;
            // Once the quiet limit is reached, the handler is told at most once a second.
            if (quiet >= kQuietSeconds && now - lastToldWait >= 1) {
                lastToldWait = now;
                waiting_(quiet);
            }
        }
        // Stands before the test for the end, so the last call carries the final counters.
        if (progress) {
            TransferCounters counters;
            counters.upload = upload;
            curl_off_t bytes = 0;
            curl_off_t speed = 0;
            curl_easy_getinfo(easy, upload ? CURLINFO_SIZE_UPLOAD_T : CURLINFO_SIZE_DOWNLOAD_T, &bytes);
            curl_easy_getinfo(easy, upload ? CURLINFO_SPEED_UPLOAD_T : CURLINFO_SPEED_DOWNLOAD_T, &speed);
            counters.bytes = bytes;
            counters.bytesPerSecond = static_cast<double>(speed);
            progress(counters);
        }
        if (!running) break;
        if (aborted_) {
            aborted = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
    // An abort that shut the sockets down may have ended the request with an error of its own.
    aborted = aborted || aborted_;
    CURLcode code = aborted ? CURLE_ABORTED_BY_CALLBACK : CURLE_OK;
    int left = 0;
    // Read before the handle is removed, as the message does not survive the removal. After an
    // abort the result is passed over, and the code stays that of a cancel.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && !aborted) code = message->data.result;
    }
    // Removing a transfer that has not ended closes its connection.
    curl_multi_remove_handle(multi, easy);
    busy_ = false;
    lastRequestEnd_ = steadySeconds();
    stalled_ = code == CURLE_OPERATION_TIMEDOUT;
    connected_ = keepsConnection(code) && !aborted;
    untrustedPeer_ = code == CURLE_PEER_FAILED_VERIFICATION;
    if (aborted) return fnd::failure(static_cast<int>(CURLE_ABORTED_BY_CALLBACK));
    if (code != CURLE_OK) {
        // libcurl does not fill the buffer for every error; its general text for the code stands
        // in, so that the report says something.
        if (!handles_->errorBuffer[0]) {
            std::snprintf(handles_->errorBuffer, sizeof handles_->errorBuffer, "%s", curl_easy_strerror(code));
        }
        return fnd::failure(static_cast<int>(code));
    }
    return {};
}

// Logs in without transferring anything, so that a wrong password or certificate shows before the
// first real request.
Outcome<void> Session::open() {
    if (auto prepared = prepare({}, true); !prepared.ok()) return prepared;
    curl_easy_setopt(handles_->easy, CURLOPT_NOBODY, 1L);
    if (const auto performed = perform(nullptr, false); !performed.ok()) {
        // Built before close(), which destroys the error buffer the report quotes.
        auto report = failure(untrustedPeer_ ? "The certificate of " + settings_.host + " is not trusted: login refused"
                                             : "Login to " + settings_.host + " failed",
                              performed.error());
        close();
        return report;
    }
    return {};
}

Outcome<std::vector<ListEntry>> Session::list(const std::string& folder) {
    dropSilentConnection();
    // Asks with MLSD first, then with LIST if the server doesn't know that command. The second
    // pass prepares anew, which takes the MLSD option away and leaves libcurl's default LIST.
    for (const bool machineReadable : {true, false}) {
        // An empty folder is listed as the root, whereas prepare() would take an empty path for
        // the login folder.
        if (auto prepared = prepare(folder.empty() ? "/" : folder, true); !prepared.ok()) {
            return fnd::failure(prepared.error());
        }
        handles_->body = Body::Listing;
        if (machineReadable) curl_easy_setopt(handles_->easy, CURLOPT_CUSTOMREQUEST, kMlsd);
        const auto performed = perform(nullptr, false);
        if (performed.ok()) {
            const std::string& text = handles_->listing;
            return machineReadable ? parseMlsdListing(text) : parseUnixListing(text);
        }
        // Stopped by a cancel: nothing to try again.
        if (performed.error() == CURLE_ABORTED_BY_CALLBACK) return aborted();
        if (handles_->listingTooLong) return ownFailure("Listing <" + folder + "> is too long");
        const bool unknown = isUnknownCommandReply(transcript_.lastFailureReply());
        if (!machineReadable || !unknown) {
            Failure failed = failure("Listing <" + folder + "> failed", performed.error()).error;
            return fnd::failure(checkedRefusal(folder, true, std::move(failed)));
        }
    }
    return ownFailure("Listing <" + folder + "> failed");
}

Outcome<std::string> Session::commands(const std::vector<std::string>& lines) { return commands(lines, Request::Command); }

// Sends the lines in order on the control connection; libcurl stops at the first one refused. All
// of them are checked before anything is sent, so one bad line keeps the whole batch back.
Outcome<std::string> Session::commands(const std::vector<std::string>& lines, Request request) {
    dropSilentConnection();
    if (auto prepared = prepare({}, true); !prepared.ok()) return fnd::failure(prepared.error());
    for (const std::string& line : lines) {
        // A leading "*" would tell libcurl to ignore the command's failure.
        if (!isSendableText(line) || line.empty() || line.front() == '*') return ownFailure(kUnsendable);
        handles_->quote = curl_slist_append(handles_->quote, line.c_str());
    }
    curl_easy_setopt(handles_->easy, CURLOPT_QUOTE, handles_->quote);
    curl_easy_setopt(handles_->easy, CURLOPT_NOBODY, 1L);
    if (const auto performed = perform(nullptr, false); !performed.ok()) {
        if (lines.empty()) return failure("Command", performed.error(), request);
        Failure failed = failure(lines.back(), performed.error(), request).error;
        const std::string_view line = lines.back();
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) return fnd::failure(std::move(failed));
        // "DELE /a/b" splits into the verb "DELE" and the path "/a/b", which checkedRefusal() then
        // looks up in "/a".
        const std::string_view verb = line.substr(0, space);
        const auto names = [&](const auto& verbs) { return std::find(std::begin(verbs), std::end(verbs), verb) != std::end(verbs); };
        if (!names(kCommandsOnAPath) && !names(kCommandsMakingAPath)) return fnd::failure(std::move(failed));
        return fnd::failure(checkedRefusal(std::string(line.substr(space + 1)), names(kCommandsOnAPath), std::move(failed)));
    }
    // libcurl may send more after the commands (back to the login folder): answer the last command's own reply.
    if (lines.empty()) return transcript_.lastReply();
    // The reply is looked up by the verb: "SIZE /a" asks for "SIZE", and a line without a space is
    // taken whole, as find() then gives npos.
    return transcript_.lastReplyTo(std::string_view(lines.back()).substr(0, lines.back().find(' ')));
}

Outcome<std::string> Session::command(const std::string& line) { return commands({line}); }

Outcome<int64_t> Session::size(const std::string& path) {
    // The size depends on the transfer type, so binary is set first to get the count of stored
    // bytes. As a Read request, a 550 is judged Missing at once.
    auto reply = commands({kBinaryType, kSizeCommand + path}, Request::Read);
    if (!reply.ok()) return fnd::failure(reply.error());
    const int64_t size = sizeOfReply(reply.value());
    // The request itself passed, so CURLE_OK goes in and the kind becomes Other.
    if (size < 0) return failure("Size of <" + path + "> unknown", CURLE_OK);
    return size;
}

// Gives the number of a 213 reply, or a negative value when there is none: "213 1024\r" gives
// 1024, "213 " and "500 Unknown" give -1.
int64_t sizeOfReply(std::string_view text) {
    int64_t size = -1;
    if (text.starts_with(kSizeReplyCode)) {
        const char* begin = text.data() + 4;
        const char* end = text.data() + text.size();
        while (end > begin && (end[-1] == ' ' || end[-1] == '\r')) --end;
        const auto [stop, error] = std::from_chars(begin, end, size);
        // The whole rest must be a number: "213 12x" parses as 12 but stops before the end, and a
        // number too large for 64 bits reports an error; both become -1.
        if (error != std::errc() || stop != end) size = -1;
    }
    return size;
}

Outcome<void> Session::store(const std::string& localPath, const std::string& remotePath,
                                 const ProgressHandler& progress) {
    const auto info = fnd::fileInfoFollowingLinks(localPath);
    // Links are followed to what they point at; a folder, pipe or device has no fixed size to
    // announce and to compare afterwards.
    if (!info.ok() || !info.value().isRegularFile()) return ownFailure("Can't read <" + localPath + ">");
    dropSilentConnection();
    if (auto prepared = prepare(remotePath, false); !prepared.ok()) return prepared;
    // The "e" closes the file in any program started meanwhile.
    handles_->source = std::fopen(localPath.c_str(), "rbe");
    if (!handles_->source) return ownFailure("Can't read <" + localPath + ">");
    handles_->body = Body::Upload;
    curl_easy_setopt(handles_->easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handles_->easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.value().size));
    const auto result = perform(progress, true);
    // Closes the local file; the error buffer and transcript remain for the report below.
    handles_->dropRequest();
    if (!result.ok()) {
        if (result.error() == CURLE_ABORTED_BY_CALLBACK) return aborted();
        Failure failed = failure("Upload of <" + remotePath + "> failed", result.error(), Request::Upload).error;
        // The target need not exist before an upload, so only a missing folder turns the refusal
        // into Missing.
        return fnd::failure(checkedRefusal(remotePath, false, std::move(failed)));
    }
    // A server that stopped mid-upload may still answer the transfer as complete: the file it keeps must be whole.
    const auto stored = size(remotePath);
    if (!stored.ok()) return fnd::failure(stored.error());
    if (stored.value() != static_cast<int64_t>(info.value().size)) {
        return ownFailure("Upload of <" + remotePath + "> incomplete: the server holds " +
                            std::to_string(stored.value()) + " of " + std::to_string(info.value().size) + " bytes");
    }
    return {};
}

Outcome<void> Session::retrieve(const std::string& remotePath, const std::string& localPath,
                                    const ProgressHandler& progress) {
    dropSilentConnection();
    if (auto prepared = prepare(remotePath, false); !prepared.ok()) return prepared;
    // Begun only after prepare(), which would drop a sink already in place, and so that a refused
    // path touches no local file.
    auto sink = fnd::AtomicFileWriter::begin(localPath);
    if (!sink.ok()) return ownFailure("Can't write <" + localPath + ">: " + sink.error().text);
    handles_->sink.emplace(std::move(sink).value());
    handles_->body = Body::Download;
    const auto result = perform(progress, false);
    if (result.ok() && !handles_->sinkFailed) {
        // Committed only when libcurl reports the whole transfer done and no write failed; on the
        // other paths dropRequest() discards the writer uncommitted.
        if (auto committed = handles_->sink->commit(); !committed.ok()) {
            handles_->dropRequest();
            return ownFailure("Can't write <" + localPath + ">: " + committed.error().text);
        }
        handles_->dropRequest();
        return {};
    }
    // Copied first, because dropRequest() clears the flag.
    const bool sinkFailed = handles_->sinkFailed;
    handles_->dropRequest();
    if (!result.ok() && result.error() == CURLE_ABORTED_BY_CALLBACK) return aborted();
    // Tested before the server is blamed: a failed local write also ends the request with a
    // libcurl error.
    if (sinkFailed) return ownFailure("Can't write <" + localPath + ">");
    return failure("Download of <" + remotePath + "> failed", result.ok() ? CURLE_OK : result.error(), Request::Read);
}

} // namespace ftp
