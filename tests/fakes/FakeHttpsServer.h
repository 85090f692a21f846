#pragma once
// The base of the service fakes: an HTTPS server on 127.0.0.1 and a free port, with a certificate of the test CA,
// that records every request it answers and can be told to fail or stall chosen requests. It stops when destroyed.
#include "fakes/TestCertificateAuthority.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::testing {

// Where a fake answers, as the program's settings that point it there: setting key → origin.
using AddressSettings = std::map<std::string, std::string>;

// A service's sign-in page as a person sees it: a title, a line of text and one "Allow" link to `allowUrl`.
std::string signInPage(const std::string& title, const std::string& text, const std::string& allowUrl);
// A value percent-encoded for a query.
std::string queryValue(const std::string& value);
// "?a=1&b=2" from the fields, each value encoded.
std::string queryOf(const std::vector<std::pair<std::string, std::string>>& fields);

class FakeHttpsServer {
public:
    struct SeenRequest {
        std::string method;
        std::string path; // decoded, as the server routed it
        std::multimap<std::string, std::string> params;
        std::string authorization;
        std::string range;
        int status = 0;
    };

    explicit FakeHttpsServer(const TestCertificateAuthority& authority);
    virtual ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    // Ends the requests under way and stops serving (also when destroyed). A fake whose routes use state of its
    // own stops its servers first when it goes: the state goes before a member server would.
    void stop();

    // "https://127.0.0.1:<port>".
    std::string origin() const;
    int port() const { return port_; }

    std::vector<SeenRequest> seen() const;
    void clearSeen();
    // How many requests of a method went to paths containing `pathPart`.
    size_t countSeen(const std::string& method, const std::string& pathPart) const;

    // The next matching requests, after `skip` of them pass, get `status` (with the service's error body) instead
    // of their answer, `times` times; -1 times for good.
    void injectStatus(const std::string& method, const std::string& pathPart, int status, int times = 1,
                      int skip = 0);
    // How the service answers a failure of that status (its error object); injected faults are answered so.
    using ErrorAnswer = std::function<void(int status, httplib::Response& response)>;
    void setErrorAnswer(ErrorAnswer answer);
    // While set, every injected status carries "Retry-After: <seconds>", as a service that asks for a wait does.
    void setRetryAfter(std::optional<int> seconds);
    // The next matching requests, `times` times (-1 for good), are answered with a transfer that breaks off: the
    // connection drops after the status line, as a lost line drops a chunk.
    void injectDrop(const std::string& method, const std::string& pathPart, int times = 1);
    // The next matching request waits `seconds` before it is answered.
    void injectStall(const std::string& method, const std::string& pathPart, double seconds);
    // Drops every injected fault not yet used up: the service is back.
    void clearFaults();
    // Every server of the process holds each request with a body of more than a MiB this long before it answers, as
    // a slow line would: a test that drives the program through its screens can then act while a part goes up.
    static void setLargeBodyDelay(double seconds);
    // The servers of the process started from now on bind `port`, then the ports after it in turn (a fake of two
    // servers takes two), rather than free ports of the system's choosing; start() fails on one that is taken.
    static void setFirstPort(int port);

    // Routes are added by the owner, then start() binds and listens.
    httplib::Server& server() { return *server_; }
    void start();

private:
    struct Fault {
        std::string method;
        std::string pathPart;
        int status = 0;
        int remaining = 0;
        int skip = 0;
        double stallSeconds = 0;
        bool drop = false;
    };
    httplib::Server::HandlerResponse applyFaults(const httplib::Request& request, httplib::Response& response);
    void stallFor(double seconds);

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex lock_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::vector<SeenRequest> seen_;
    std::vector<Fault> faults_;
    ErrorAnswer errorAnswer_;
    std::optional<int> retryAfter_;
};

} // namespace tessaly::testing
