#include "display/HttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "fnd/Log.h"

namespace display {

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void setTimeout(int fd, int option, double seconds) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false; // a send time-out (EAGAIN) or a peer that is gone
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

std::system_error socketError(const std::string& what) { return {errno, std::generic_category(), what}; }

} // namespace

struct HttpServer::Connection {
    int fd = -1; // guarded by the server's mutex_ once the thread runs
    std::thread thread;
    SteadyClock::time_point accepted = SteadyClock::now();
    std::atomic<bool> trusted{false};
    std::atomic<bool> handling{false}; // a request is being answered
    bool evicted = false;              // guarded by mutex_
    std::atomic<bool> finished{false};
};

namespace {

class SocketExchange : public HttpExchange {
public:
    SocketExchange(int fd, const HttpRequest& request, const std::atomic<bool>& stopping, std::atomic<bool>& trusted)
        : fd_(fd), request_(request), stopping_(stopping), trusted_(trusted) {}

    void trustConnection() override { trusted_ = true; }

    void respond(const HttpResponse& response) override {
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
    bool write(std::string_view bytes) override {
        if (!streamed_ || failed_) return false;
        failed_ = !sendAll(fd_, bytes);
        return !failed_;
    }
    bool isClosed() const override {
        if (stopping_ || failed_) return true;
        pollfd p{fd_, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
        // A peer that sends more on an event stream is not following the protocol; its bytes are ignored.
        char scratch[512];
        ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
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

HttpServer::~HttpServer() { stop(); }

void HttpServer::listen(const Options& options) {
    if (running_ || listenFd_ >= 0) throw std::logic_error("The HTTP server is already running");
    in_addr address{};
    if (inet_pton(AF_INET, options.address.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127)
        throw std::invalid_argument("The display listens on a loopback address only, not " + options.address);
    options_ = options;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw socketError("Cannot make a socket");
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr = address;
    where.sin_port = htons(options.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 64) != 0) {
        auto error = socketError("Cannot listen on " + options.address + ":" + std::to_string(options.port));
        ::close(fd);
        throw error;
    }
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
    handler_ = std::move(handler);
    stopping_ = false;
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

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
    char wake = 1;
    (void)!::write(wakeFds_[1], &wake, 1);
    if (acceptThread_.joinable()) acceptThread_.join();
    std::list<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        for (auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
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

bool HttpServer::makeRoom() {
    std::size_t open = 0;
    std::shared_ptr<Connection> oldest;
    for (const auto& connection : connections_) {
        if (connection->evicted || connection->finished) continue;
        ++open;
        if (connection->trusted || connection->handling || connection->fd < 0) continue;
        if (!oldest || connection->accepted < oldest->accepted) oldest = connection;
    }
    if (open < options_.maxConnections) return true;
    if (!oldest) return false;
    // Its thread sees the end of the stream and finishes; its place is free from now on.
    ::shutdown(oldest->fd, SHUT_RDWR);
    oldest->evicted = true;
    return true;
}

void HttpServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, 1000);
        reapFinished();
        if (ready <= 0 || stopping_) continue;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        setTimeout(fd, SO_SNDTIMEO, options_.sendTimeout);
        std::lock_guard lock(mutex_);
        if (!makeRoom()) {
            sendAll(fd, HttpResponse::text(503, "Too many connections\n").serialize(false));
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connections_.push_back(connection);
        connection->thread = std::thread([this, connection] { serve(connection); });
    }
}

void HttpServer::serve(const std::shared_ptr<Connection>& connection) {
    int fd = connection->fd;
    HttpRequestParser parser(options_.limits);
    auto waitingSince = SteadyClock::now();
    bool partial = false;
    char buffer[8192];
    while (!stopping_) {
        if (parser.state() == HttpRequestParser::State::Error) {
            sendAll(fd, HttpResponse::text(parser.errorStatus(), parser.errorMessage() + "\n").serialize(false));
            break;
        }
        if (parser.state() == HttpRequestParser::State::Complete) {
            HttpRequest request = parser.take();
            SocketExchange exchange(fd, request, stopping_, connection->trusted);
            connection->handling = true;
            try {
                handler_(request, exchange);
            } catch (const std::exception& error) {
                FND_LOG(std::string("Display request failed: ") + error.what());
                exchange.respond(HttpResponse::text(500, "Internal error\n"));
            }
            if (!exchange.answered()) exchange.respond(HttpResponse::text(500, "No answer\n"));
            connection->handling = false;
            if (!exchange.keepsAlive()) break;
            waitingSince = SteadyClock::now();
            partial = false;
            continue;
        }
        if (!partial && parser.hasPartialRequest()) {
            partial = true;
            waitingSince = SteadyClock::now();
        }
        double limit = partial ? options_.requestTimeout
                       : connection->trusted ? options_.idleTimeout
                                             : options_.firstByteTimeout;
        double left = limit - secondsSince(waitingSince);
        if (left <= 0) {
            if (partial) sendAll(fd, HttpResponse::text(408, "Request timed out\n").serialize(false));
            break;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        parser.feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
    ::shutdown(fd, SHUT_RDWR);
    {
        // The fd is closed under the lock so that stop() never shuts down a number reused by another socket.
        std::lock_guard lock(mutex_);
        ::close(fd);
        connection->fd = -1;
    }
    connection->finished = true;
}

} // namespace display
