#pragma once
// display::HttpServer: a small HTTP/1.1 server on plain POSIX sockets, on a loopback address only. Anything on this
// machine may connect, so a new connection first waits in a lobby: one thread accepts and reads every connection
// that has not yet sent a whole request, with a short deadline for its first byte and for the whole request. Only a
// connection whose request has arrived gets a thread of its own and is answered. When the lobby is full, the
// lobby's longest waiter gives its place up to a newcomer, after the lobby has read what it sent: a sent request
// is never dropped for a socket that sends nothing or a byte now and then. A peer that has not proved itself gets
// one answer per connection; idle or slow sockets cannot lock the real peers out.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "display/HttpRequest.h"
#include "display/HttpResponse.h"

namespace display {

// One request on a connection, as the handler sees it: answer it once, or stream to it until the peer leaves.
class HttpExchange {
public:
    virtual ~HttpExchange() = default;
    virtual void respond(const HttpResponse& response) = 0;
    // Sends the head of a streamed answer; afterwards write() sends its parts. False when the peer is gone.
    virtual bool beginStream(const HttpResponse& head) = 0;
    virtual bool write(std::string_view bytes) = 0;
    // The peer closed its side, or the server stops.
    virtual bool isClosed() const = 0;
    // The request proved that its peer may use the server (it carried the credential): the connection may then
    // stay open between requests. Others end after their answer.
    virtual void trustConnection() = 0;
};

class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest& request, HttpExchange& exchange)>;

    struct Options {
        std::string address = "127.0.0.1"; // an IPv4 loopback address; anything else is refused
        uint16_t port = 0;                  // 0: a free port chosen by the system
        // Connections being answered, each on its own thread; a whole request beyond them is answered 503.
        std::size_t maxConnections = 32;
        // Connections in the lobby, which cost no thread. When it is full, a newcomer replaces the one that has
        // waited longest. The more it holds, the longer a peer that has connected but not yet sent its request
        // (a browser on a busy machine) keeps its place while others arrive after it.
        std::size_t maxWaiting = 64;
        // Peers are real sockets, so these are real seconds, not the program's clock.
        double firstByteTimeout = 3;        // a new connection that has sent nothing
        double requestTimeout = 5;          // from a request's first byte to its last
        double idleTimeout = 60;            // a trusted, kept-alive connection between requests
        double sendTimeout = 10;
        HttpLimits limits;
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens and starts accepting; throws std::system_error when the address cannot be bound, and
    // std::invalid_argument for an address that is not loopback.
    void start(const Options& options, Handler handler) {
        listen(options);
        serve(std::move(handler));
    }
    // The same in two steps, for a handler that needs to know the port first.
    void listen(const Options& options);
    void serve(Handler handler);
    // Closes the listener and every connection and waits for their threads. Handlers see isClosed().
    void stop();
    bool isRunning() const { return running_; }
    uint16_t port() const { return port_; }

private:
    struct Connection;
    struct Waiting;
    enum class Arrival { Waiting, Request, Gone };

    // The lobby: accepts, reads the connections that wait for their request, hands each whole request on.
    void lobbyLoop();
    void acceptPending();
    // Reads what a waiting connection has sent so far, without blocking.
    Arrival readArrived(Waiting& waiting);
    // Whether a waiting connection has gone past its deadline (it is then answered and closed).
    bool expired(const Waiting& waiting, std::chrono::steady_clock::time_point now);
    std::chrono::steady_clock::time_point deadlineOf(const Waiting& waiting) const;
    void handOff(Waiting& waiting);
    // Makes room in the lobby for one more connection.
    void makeRoom();
    void serve(const std::shared_ptr<Connection>& connection, HttpRequestParser parser);
    void reapFinished();
    std::size_t servedCount();

    Options options_;
    Handler handler_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::thread lobbyThread_;
    std::list<Waiting> waiting_; // the lobby thread's own
    std::uint64_t arrivals_ = 0; // the lobby thread's own
    std::mutex mutex_;
    std::list<std::shared_ptr<Connection>> connections_; // those being answered, each on its own thread
};

} // namespace display
