/*
 * Sends hand-written request bytes over a loopback socket and cuts the answers out of what comes
 * back. A connection keeps one buffer: readUntil appends what arrives, and answer waits for a
 * whole head and body and takes them out, so pipelined answers can be read one after another. An
 * event stream has no length, so it is searched in the buffer and stays there. A test that needs a
 * single answer uses request, which opens and closes a connection around it. There is no lock, so
 * one thread at a time may use a connection.
 */
#pragma once
// A plain-socket HTTP client for the display's tests: raw bytes in, the answer's status, headers and body out.
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace display_test {

// The status stays 0 when no whole head arrived, which no real answer has.
struct Answer {
    int status = 0;
    std::string head;
    std::string body;
    // The name must be given in lower case, since only the head is lowered for the search. The
    // value is cut from the original head and keeps its case. A missing header and an empty one
    // both give an empty string.
    std::string header(const std::string& name) const {
        std::string lower = head;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string key = "\r\n" + name + ": ";
        size_t at = lower.find(key);
        if (at == std::string::npos) return {};
        size_t start = at + key.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

class Connection {
public:
    explicit Connection(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns writing to a closed peer into a false result instead of a signal that
    // would end the test program.
    bool send(const std::string& bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }

    // Reads until `done(buffer)` or the peer closes or `seconds` pass; returns what arrived.
    template <class Done> std::string readUntil(Done done, double seconds = 5) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done(buffer_) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            // Waits 50 milliseconds at a time, so the deadline is looked at even when nothing
            // arrives.
            if (::poll(&p, 1, 50) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero is the peer's orderly close and a negative result an error such as a reset.
            // Both count as closed.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        return buffer_;
    }
    bool closedByPeer(double seconds = 5) {
        // The condition is never met, so this reads until the peer closes or the time is up. What
        // arrives stays in the buffer.
        readUntil([](const std::string&) { return false; }, seconds);
        return closed_;
    }

    // One whole answer with a Content-Length (taken out of the buffer).
    Answer answer(double seconds = 5) {
        auto complete = [](const std::string& b) {
            size_t end = b.find("\r\n\r\n");
            if (end == std::string::npos) return false;
            size_t length = lengthOf(b.substr(0, end));
            return b.size() >= end + 4 + length;
        };
        readUntil(complete, seconds);
        Answer a;
        size_t end = buffer_.find("\r\n\r\n");
        if (end == std::string::npos) return a;
        // Keeps the last header's CRLF, which header() needs to find the end of that value.
        a.head = buffer_.substr(0, end + 2);
        // In "HTTP/1.1 200 OK" the three digits start at index 9.
        a.status = std::stoi(a.head.substr(9, 3));
        size_t length = lengthOf(a.head);
        // An answer to HEAD announces a length but brings no body. substr and erase then stop at
        // the buffer's end.
        a.body = buffer_.substr(end + 4, length);
        buffer_.erase(0, end + 4 + length);
        return a;
    }
    std::string& buffer() { return buffer_; }

private:
    static size_t lengthOf(const std::string& head) {
        std::string lower = head;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = lower.find("content-length: ");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    }
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string buffer_;
};

// One request on a new connection.
inline Answer request(uint16_t port, const std::string& bytes) {
    Connection c(port);
    c.send(bytes);
    return c.answer();
}

} // namespace display_test
