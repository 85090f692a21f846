#pragma once
// What a local user without the token can do to the display's port: hold many connections that send nothing, or
// a byte now and then, and open a new one as soon as the server drops one. Runs on its own thread until destroyed.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace display_test {

class Crowd {
public:
    Crowd(uint16_t port, int idle, int slow) : port_(port) {
        for (int i = 0; i < idle + slow; ++i) peers_.push_back({open(), i >= idle});
        thread_ = std::thread([this] { run(); });
    }
    ~Crowd() {
        stop_ = true;
        thread_.join();
        for (auto& peer : peers_) ::close(peer.fd);
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // How many times the server dropped one of the crowd's connections.
    int reconnects() const { return reconnects_; }
    // Waits until the server has dropped one of them (it is full and making room), for at most `seconds`.
    bool waitUntilDropped(double seconds = 10) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (reconnects_ == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return reconnects_ > 0;
    }

private:
    struct Peer {
        int fd;
        bool slow;
        bool started = false;
    };
    int open() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port_);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
        return fd;
    }
    void run() {
        static constexpr char head[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
        while (!stop_) {
            for (auto& peer : peers_) {
                pollfd p{peer.fd, POLLIN, 0};
                char scratch[4096];
                bool dropped = ::poll(&p, 1, 0) > 0 && ::recv(peer.fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0;
                if (!dropped && peer.slow) {
                    // The start of a request, then one byte at a time of a header that never ends.
                    dropped = peer.started ? ::send(peer.fd, "x", 1, MSG_NOSIGNAL) <= 0
                                           : ::send(peer.fd, head, sizeof head - 1, MSG_NOSIGNAL) <= 0;
                    peer.started = !dropped;
                }
                if (dropped) {
                    ::close(peer.fd);
                    peer.fd = open();
                    peer.started = false;
                    ++reconnects_;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    uint16_t port_;
    std::vector<Peer> peers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reconnects_{0};
    std::thread thread_;
};

} // namespace display_test
