/*
 * Serves HTTP on a loopback port with one lobby thread and a thread for each connection whose
 * first request has arrived whole. The lobby polls the listener, the wake-up pipe and the waiting
 * sockets, reads without blocking, and hands a socket with its parser to a thread that calls the
 * handler through a SocketExchange. waiting_ is used by the lobby thread alone, while connections_
 * is shared under mutex_. The order is listen(), serve(handler), stop(), where stop() sets the
 * flag that the loops check and joins the threads.
 */
#include "display/HttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "fnd/Log.h"

namespace display {

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Splits the seconds for timeval: 2.5 becomes 2 seconds and 500000 microseconds. To the kernel a
// value of zero means no time-out at all.
void setTimeout(int fd, int option, double seconds) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// send() may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL makes a
// write to a closed peer an error instead of a SIGPIPE, which by default ends the process.
bool sendAll(int fd, std::string_view bytes, int flags = 0) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false; // a send time-out (EAGAIN) or a peer that is gone
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

constexpr int kListenBacklog = 64;

// Reads errno, so it must be called before close() or another call can change it.
std::system_error socketError(const std::string& what) { return {errno, std::generic_category(), what}; }

} // namespace

// A connection that has sent a whole request, answered on its own thread.
struct HttpServer::Connection {
    int fd = -1; // guarded by the server's mutex_ once the thread runs
    std::thread thread;
    // Starts false and lasts as long as the connection; until trustConnection() sets it, respond()
    // closes after the answer.
    std::atomic<bool> trusted{false};
    // Set by the thread when it has only its socket left to close, so joining it then takes little
    // time.
    std::atomic<bool> finished{false};
};

// A connection in the lobby: accepted, its request not yet whole.
struct HttpServer::Waiting {
    Waiting(int fd, std::uint64_t arrival, const HttpLimits& limits) : fd(fd), arrival(arrival), parser(limits) {}
    int fd;
    std::uint64_t arrival; // the order of acceptance, which is the order the peers connected in
    SteadyClock::time_point accepted = SteadyClock::now();
    // Empty until the peer sends something; it decides which time-out deadlineOf() applies and
    // whether expired() answers.
    std::optional<SteadyClock::time_point> firstByte;
    HttpRequestParser parser;
};

namespace {

// The handler's way to answer one request. It holds references to the request and to flags of the
// server and connection, so it must not outlive the loop pass in serve() that made it. answered_
// lets a single answer through, and a failed send keeps the connection from being used again.
class SocketExchange : public HttpExchange {
public:
    SocketExchange(int fd, const HttpRequest& request, const std::atomic<bool>& stopping, std::atomic<bool>& trusted)
        : fd_(fd), request_(request), stopping_(stopping), trusted_(trusted) {}

    // Has to come before respond() to keep the connection open after this answer, since respond()
    // reads the flag when it writes the Connection header.
    void trustConnection() override { trusted_ = true; }

    void respond(const HttpResponse& response) override {
        // A second answer is dropped, so serve() can call this after a handler that threw without
        // putting two answers on the wire.
        if (answered_) return;
        answered_ = true;
        keepAlive_ = request_.keepAlive() && trusted_ && !stopping_;
        failed_ = !sendAll(fd_, response.serialize(keepAlive_, request_.method == "HEAD"));
    }
    bool beginStream(const HttpResponse& head) override {
        if (answered_) return false;
        answered_ = true;
        streamed_ = true;
        keepAlive_ = false;
        failed_ = !sendAll(fd_, head.serialize(false, false, true));
        return !failed_;
    }
    // Works only after beginStream(). Once a send has failed, each later call returns false
    // without trying again.
    bool write(std::string_view bytes) override {
        if (!streamed_ || failed_) return false;
        failed_ = !sendAll(fd_, bytes);
        return !failed_;
    }
    bool isClosed() const override {
        if (stopping_ || failed_) return true;
        pollfd p{fd_, POLLIN | POLLRDHUP, 0};
        // The time-out of 0 makes this a look without waiting; no event means the peer is still
        // there.
        if (::poll(&p, 1, 0) <= 0) return false;
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
        // A peer that sends more on an event stream is not following the protocol; its bytes are ignored.
        char scratch[512];
        ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
        // Zero bytes are the peer's orderly end; data or a would-block error counts as open.
        return n == 0;
    }

    bool answered() const { return answered_; }
    bool keepsAlive() const { return answered_ && keepAlive_ && !failed_; }

private:
    int fd_;
    const HttpRequest& request_;
    const std::atomic<bool>& stopping_;
    std::atomic<bool>& trusted_;
    bool answered_ = false;
    bool streamed_ = false;
    bool keepAlive_ = false;
    bool failed_ = false;
};

} // namespace

HttpServer::HttpServer() = default;
HttpServer::~HttpServer() { stop(); }

// listenFd_ is set only once both the socket and the pipe exist, so after a failure listen() can
// be tried again. Peers can connect from here on and wait in the kernel's queue until serve()
// runs.
void HttpServer::listen(const Options& options) {
    if (running_ || listenFd_ >= 0) throw std::logic_error("The HTTP server is already running");
    in_addr address{};
    if (inet_pton(AF_INET, options.address.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127)
        throw std::invalid_argument("The display listens on a loopback address only, not " + options.address);
    options_ = options;

    // Non-blocking, so that accept4() returns when the queue is empty instead of holding up the
    // lobby.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw socketError("Cannot make a socket");
    int on = 1;
    // Lets the port be bound again soon after a stop, while old connections are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr = address;
    where.sin_port = htons(options.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, kListenBacklog) != 0) {
        auto error = socketError("Cannot listen on " + options.address + ":" + std::to_string(options.port));
        ::close(fd);
        throw error;
    }
    // With port 0 the kernel picks a port, so the bound address is read back to give port_ the
    // real number.
    socklen_t length = sizeof where;
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        auto error = socketError("Cannot make a wake-up pipe");
        ::close(fd);
        throw error;
    }
    listenFd_ = fd;
    port_ = ntohs(where.sin_port);
}

void HttpServer::serve(Handler handler) {
    if (listenFd_ < 0 || running_) throw std::logic_error("The HTTP server is not listening, or already serving");
    // The handler and both flags are set before the thread starts; a stopping_ left over from an
    // earlier stop() would end the lobby at once.
    handler_ = std::move(handler);
    stopping_ = false;
    running_ = true;
    lobbyThread_ = std::thread([this] { lobbyLoop(); });
}

// Returns once the threads have ended, so a handler must not call it: its own thread is among
// those joined. A streaming handler has to notice isClosed() or a failed write() and return.
void HttpServer::stop() {
    if (!running_) {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            ::close(wakeFds_[0]);
            ::close(wakeFds_[1]);
            listenFd_ = wakeFds_[0] = wakeFds_[1] = -1;
        }
        return;
    }
    stopping_ = true;
    // The byte ends the lobby's poll, which could otherwise sleep for up to a second.
    char wake = 1;
    (void)!::write(wakeFds_[1], &wake, 1);
    // The lobby goes first because it alone adds connections; after this join none can appear
    // behind the swap below.
    if (lobbyThread_.joinable()) lobbyThread_.join();
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        // Wakes threads that are blocked on their socket; each one still closes its own
        // descriptor.
        for (auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
        // Moved out so that the joins run without the lock, which an ending thread needs to close
        // its socket.
        connections.swap(connections_);
    }
    for (auto& connection : connections)
        if (connection->thread.joinable()) connection->thread.join();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    listenFd_ = wakeFds_[0] = wakeFds_[1] = -1;
    running_ = false;
}

// Joins after releasing the lock, because a thread marks itself finished before it takes mutex_ to
// close its socket; joining under the lock could deadlock.
void HttpServer::reapFinished() {
    std::list<std::shared_ptr<Connection>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->finished) {
                done.push_back(*it);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : done) connection->thread.join();
}

// Finished connections that are not yet joined do not count, so a place is free before the lobby
// reaps the thread.
std::size_t HttpServer::servedCount() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& connection : connections_) count += connection->finished ? 0 : 1;
    return count;
}

namespace {

// The lobby never blocks on one peer: its few answers are short and go out at once or not at all.
void answerAndClose(int fd, const HttpResponse& response) {
    sendAll(fd, response.serialize(false), MSG_DONTWAIT);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace

// Reads what the socket holds without blocking. Any result but Waiting means that the descriptor
// was closed or handed to a thread, so the caller may only erase the entry.
HttpServer::Arrival HttpServer::readArrived(Waiting& waiting) {
    char buffer[8192];
    // The parser's limits bound how much a fast sender can make this read.
    while (waiting.parser.state() == HttpRequestParser::State::NeedMore) {
        ssize_t n = ::recv(waiting.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Arrival::Waiting;
        if (n <= 0) {
            ::close(waiting.fd);
            return Arrival::Gone;
        }
        // Set once: later bytes do not move the deadline, so a request sent in small pieces must
        // still be whole within requestTimeout.
        if (!waiting.firstByte) waiting.firstByte = SteadyClock::now();
        waiting.parser.feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
    if (waiting.parser.state() == HttpRequestParser::State::Error) {
        answerAndClose(waiting.fd, HttpResponse::text(waiting.parser.errorStatus(), waiting.parser.errorMessage() + "\n"));
        return Arrival::Gone;
    }
    handOff(waiting);
    return Arrival::Request;
}

SteadyClock::time_point HttpServer::deadlineOf(const Waiting& waiting) const {
    auto after = [](SteadyClock::time_point start, double seconds) {
        return start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    };
    return waiting.firstByte ? after(*waiting.firstByte, options_.requestTimeout)
                             : after(waiting.accepted, options_.firstByteTimeout);
}

// True means the socket is closed and the caller must erase the entry. A peer that has sent
// nothing is closed without an answer.
bool HttpServer::expired(const Waiting& waiting, SteadyClock::time_point now) {
    if (now < deadlineOf(waiting)) return false;
    if (waiting.firstByte) {
        answerAndClose(waiting.fd, HttpResponse::text(408, "Request timed out\n"));
    } else {
        ::close(waiting.fd);
    }
    return true;
}

// Takes over the descriptor on each path: it is closed, refused with 503, or given to a new
// thread.
void HttpServer::handOff(Waiting& waiting) {
    if (stopping_) {
        ::close(waiting.fd);
        return;
    }
    // servedCount() takes mutex_ itself, so it is called before the lock below. The number can
    // only fall in between, since connections are added by the lobby thread alone.
    if (servedCount() >= options_.maxConnections) {
        answerAndClose(waiting.fd, HttpResponse::text(503, "Too many connections\n"));
        return;
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = waiting.fd;
    // Held until the thread member is assigned, so whoever finds the connection in the list under
    // mutex_ also finds its thread.
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    connection->thread = std::thread(
        [this, connection, parser = std::move(waiting.parser)]() mutable { serve(connection, std::move(parser)); });
}

void HttpServer::makeRoom() {
    // Runs before the new peer is added: with maxWaiting 3 and three waiting, the front one leaves
    // and the newcomer makes three again.
    while (!waiting_.empty() && waiting_.size() >= std::max<std::size_t>(options_.maxWaiting, 1)) {
        // Acceptance order is arrival order: the front has waited longest. What it sent is read before it is
        // judged, since its request may sit in the socket unread; a whole one is answered and the next is weighed.
        auto longest = waiting_.begin();
        if (readArrived(*longest) == Arrival::Waiting) {
            ::shutdown(longest->fd, SHUT_RDWR);
            ::close(longest->fd);
        }
        waiting_.erase(longest);
    }
}

void HttpServer::acceptPending() {
    // As many as the listener holds, so that a burst of connections does not wait behind the lobby's reads.
    for (int accepted = 0; accepted < kListenBacklog && !stopping_; ++accepted) {
        // The accepted socket is blocking. The lobby asks for MSG_DONTWAIT on each call, while
        // connection threads may block in send() up to the send time-out.
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        setTimeout(fd, SO_SNDTIMEO, options_.sendTimeout);
        makeRoom();
        waiting_.emplace_back(fd, ++arrivals_, options_.limits);
    }
}

void HttpServer::lobbyLoop() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        // Slots 0 and 1 are fixed and the waiting sockets follow in list order from slot 2.
        fds.assign({{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}});
        auto now = SteadyClock::now();
        // Sleeps until the nearest deadline but at most a second, so that finished threads are
        // joined even when no socket stirs.
        auto wake = now + std::chrono::seconds(1);
        for (const auto& waiting : waiting_) {
            fds.push_back({waiting.fd, POLLIN, 0});
            wake = std::min(wake, deadlineOf(waiting));
        }
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with 0, and held at zero
        // or more because poll() takes a negative time as forever.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, SteadyClock::duration::zero()));
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        reapFinished();
        if (stopping_) break;
        if (ready < 0 && errno != EINTR) continue;
        // Reads come before acceptance: a request that has arrived moves on before anyone's place is weighed.
        now = SteadyClock::now();
        size_t index = 2;
        // The index advances even when an entry is erased, because fds still has its slot. A
        // socket that was read but has no whole request yet goes on to the expiry check.
        for (auto it = waiting_.begin(); it != waiting_.end(); ++index) {
            bool readable = ready > 0 && (fds[index].revents & (POLLIN | POLLHUP | POLLERR));
            if ((readable && readArrived(*it) != Arrival::Waiting) || expired(*it, now))
                it = waiting_.erase(it);
            else
                ++it;
        }
        // Accepting comes last because it changes waiting_, which until here must match the slots
        // of fds.
        if (ready > 0 && (fds[0].revents & POLLIN)) acceptPending();
    }
    // Only peers without a whole request are left here; the sockets handed off belong to their own
    // threads.
    for (auto& waiting : waiting_) ::close(waiting.fd);
    waiting_.clear();
}

// Starts with a parser that already holds a whole request, so the first pass answers before
// anything is read.
void HttpServer::serve(const std::shared_ptr<Connection>& connection, HttpRequestParser parser) {
    int fd = connection->fd;
    auto waitingSince = SteadyClock::now();
    bool partial = false;
    char buffer[8192];
    while (!stopping_) {
        if (parser.state() == HttpRequestParser::State::Error) {
            sendAll(fd, HttpResponse::text(parser.errorStatus(), parser.errorMessage() + "\n").serialize(false));
            break;
        }
        if (parser.state() == HttpRequestParser::State::Complete) {
            // take() may leave the parser Complete again when the next request was already
            // buffered; the continue below then answers it in order, without waiting on the
            // socket.
            HttpRequest request = parser.take();
            SocketExchange exchange(fd, request, stopping_, connection->trusted);
            try {
                handler_(request, exchange);
            } catch (const std::exception& error) {
                FND_LOG(std::string("Display request failed: ") + error.what());
                // Has no effect if the handler had already answered or begun a stream before it
                // threw.
                exchange.respond(HttpResponse::text(500, "Internal error\n"));
            }
            if (!exchange.answered()) exchange.respond(HttpResponse::text(500, "No answer\n"));
            if (!exchange.keepsAlive()) break;
            waitingSince = SteadyClock::now();
            partial = false;
            continue;
        }
        // Only a trusted connection reads on after its first answer.
        if (!partial && parser.hasPartialRequest()) {
            // The request's time runs from the first pass that sees part of it, and later bytes do
            // not extend it. Before that the idle time-out applies.
            partial = true;
            waitingSince = SteadyClock::now();
        }
        double left = (partial ? options_.requestTimeout : options_.idleTimeout) - secondsSince(waitingSince);
        if (left <= 0) {
            if (partial) sendAll(fd, HttpResponse::text(408, "Request timed out\n").serialize(false));
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // Waits about a second at most, so that stopping_ is checked regularly, and the added
        // millisecond keeps a short rest from becoming 0: 0.25 s left gives 251 ms, 30 s gives
        // 1001 ms.
        int ready = ::poll(&p, 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        parser.feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
    // Its place is free before the peer can see the close, so that the peer may connect again at once.
    connection->finished = true;
    ::shutdown(fd, SHUT_RDWR);
    {
        // The fd is closed under the lock so that stop() never shuts down a number reused by another socket.
        std::lock_guard lock(mutex_);
        ::close(fd);
        // stop() may still find this connection in the list; shutdown() on -1 merely fails.
        connection->fd = -1;
    }
}

} // namespace display
