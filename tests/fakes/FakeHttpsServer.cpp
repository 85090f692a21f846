#include "fakes/FakeHttpsServer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace tessaly::testing {

namespace {

// What a dropped answer announces of its body.
constexpr size_t kDroppedBodyLength = 4096;


constexpr size_t kLargeBody = 1 << 20;

std::atomic<double>& largeBodyDelay() {
    static std::atomic<double> seconds{0};
    return seconds;
}

constexpr char kLoopback[] = "127.0.0.1";

// The port the next server of the process binds; 0 for a free port of the system's choosing.
std::atomic<int>& nextPort() {
    static std::atomic<int> port{0};
    return port;
}

bool matches(const std::string& method, const std::string& pathPart, const httplib::Request& request) {
    return (method.empty() || method == request.method) && request.path.find(pathPart) != std::string::npos;
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string signInPage(const std::string& title, const std::string& text, const std::string& allowUrl) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + htmlEscaped(title) +
           "</title></head>\n<body><h1>" + htmlEscaped(title) + "</h1><p>" + htmlEscaped(text) +
           "</p>\n<p><a href=\"" + htmlEscaped(allowUrl) + "\">Allow</a></p></body></html>\n";
}

std::string queryValue(const std::string& value) { return httplib::detail::encode_query_param(value); }

std::string queryOf(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string query;
    for (const auto& [key, value] : fields) query += (query.empty() ? "?" : "&") + key + "=" + queryValue(value);
    return query;
}

FakeHttpsServer::FakeHttpsServer(const TestCertificateAuthority& authority)
    : server_(std::make_unique<httplib::SSLServer>(authority.serverCertificateFile().c_str(),
                                                    authority.serverKeyFile().c_str())) {
    if (!server_->is_valid()) throw std::runtime_error("fake server: certificate not accepted");
    server_->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) { return applyFaults(request, response); });
    // Each request is recorded with its final status before its answer is written: a client that has its answer
    // finds the request counted (the logger runs after the answer is sent, when the client may have looked already).
    server_->set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        // A fault answers before the request's body is read; the server then reads each line the client had sent
        // of that body (a multipart boundary, a part's header) as a request line of its own, which does not parse
        // and leaves no path. That is no request the client made.
        if (request.path.empty()) return;
        SeenRequest seen;
        seen.method = request.method;
        seen.path = request.path;
        seen.params = {request.params.begin(), request.params.end()};
        seen.authorization = request.get_header_value("Authorization");
        seen.range = request.get_header_value("Range");
        seen.status = response.status;
        std::lock_guard guard(lock_);
        seen_.push_back(std::move(seen));
    });
}

FakeHttpsServer::~FakeHttpsServer() { stop(); }

void FakeHttpsServer::stop() {
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
    }
    stopping_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void FakeHttpsServer::start() {
    if (const int chosen = nextPort().load(); chosen > 0) {
        nextPort().store(chosen + 1);
        // Only an address still winding down may be taken again: the library's default would share a port that
        // another server listens on.
        server_->set_socket_options([](socket_t socket) {
            int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        if (!server_->bind_to_port(kLoopback, chosen)) {
            throw std::runtime_error("fake server: port " + std::to_string(chosen) + " is taken");
        }
        port_ = chosen;
    } else {
        port_ = server_->bind_to_any_port(kLoopback);
    }
    if (port_ <= 0) throw std::runtime_error("fake server: no port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string FakeHttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeHttpsServer::SeenRequest> FakeHttpsServer::seen() const {
    std::lock_guard guard(lock_);
    return seen_;
}

void FakeHttpsServer::clearSeen() {
    std::lock_guard guard(lock_);
    seen_.clear();
}

size_t FakeHttpsServer::countSeen(const std::string& method, const std::string& pathPart) const {
    std::lock_guard guard(lock_);
    size_t count = 0;
    for (const SeenRequest& request : seen_) {
        if (request.method == method && request.path.find(pathPart) != std::string::npos) ++count;
    }
    return count;
}

void FakeHttpsServer::injectStatus(const std::string& method, const std::string& pathPart, int status, int times,
                                   int skip) {
    std::lock_guard guard(lock_);
    faults_.push_back({method, pathPart, status, times, skip, 0});
}

void FakeHttpsServer::injectStall(const std::string& method, const std::string& pathPart, double seconds) {
    std::lock_guard guard(lock_);
    faults_.push_back({method, pathPart, 0, 1, 0, seconds});
}

void FakeHttpsServer::setRetryAfter(std::optional<int> seconds) {
    std::lock_guard guard(lock_);
    retryAfter_ = seconds;
}

void FakeHttpsServer::injectDrop(const std::string& method, const std::string& pathPart, int times) {
    std::lock_guard guard(lock_);
    Fault fault{method, pathPart, 0, times, 0, 0};
    fault.drop = true;
    faults_.push_back(fault);
}

void FakeHttpsServer::clearFaults() {
    std::lock_guard guard(lock_);
    faults_.clear();
    retryAfter_.reset();
}

void FakeHttpsServer::setLargeBodyDelay(double seconds) { largeBodyDelay().store(seconds); }

void FakeHttpsServer::setFirstPort(int port) { nextPort().store(port); }

httplib::Server::HandlerResponse FakeHttpsServer::applyFaults(const httplib::Request& request,
                                                              httplib::Response& response) {
    // Faults are applied before the body is read: its announced length tells a large one.
    if (largeBodyDelay().load() > 0 &&
        std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) > kLargeBody) {
        stallFor(largeBodyDelay().load());
    }
    double stall = 0;
    int status = 0;
    bool drop = false;
    std::optional<int> retryAfter;
    {
        std::lock_guard guard(lock_);
        for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
            if (!matches(fault->method, fault->pathPart, request)) continue;
            if (fault->skip > 0) {
                --fault->skip;
                continue;
            }
            stall = fault->stallSeconds;
            status = fault->status;
            drop = fault->drop;
            retryAfter = retryAfter_;
            if (fault->remaining > 0 && --fault->remaining == 0) faults_.erase(fault);
            break;
        }
    }
    if (stall > 0) stallFor(stall);
    if (drop) {
        // A body announced and never sent: the server closes the connection, and the client hears a broken transfer.
        response.status = 200;
        response.set_content_provider(kDroppedBodyLength, "application/octet-stream",
                                      [](size_t, size_t, httplib::DataSink&) { return false; });
        return httplib::Server::HandlerResponse::Handled;
    }
    if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
    if (retryAfter) response.set_header("Retry-After", std::to_string(*retryAfter));
    ErrorAnswer answer;
    {
        std::lock_guard guard(lock_);
        answer = errorAnswer_;
    }
    response.status = status;
    if (answer) {
        answer(status, response);
    } else {
        response.set_content(R"({"error": "injected failure"})", "application/json");
    }
    return httplib::Server::HandlerResponse::Handled;
}

void FakeHttpsServer::setErrorAnswer(ErrorAnswer answer) {
    std::lock_guard guard(lock_);
    errorAnswer_ = std::move(answer);
}

void FakeHttpsServer::stallFor(double seconds) {
    std::unique_lock guard(lock_);
    stopping_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return stopped_; });
}

} // namespace tessaly::testing
