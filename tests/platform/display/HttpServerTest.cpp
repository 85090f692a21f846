// The server on real loopback sockets: keep-alive for trusted peers, refusals, time-outs for slow peers, the
// connection limit and who gives up a place, streams, and a stop that does not wait for peers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Crowd.h"
#include "HttpClient.h"
#include "display/EventHub.h"
#include "display/HttpServer.h"

using display::EventHub;
using display::HttpExchange;
using display::HttpRequest;
using display::HttpResponse;
using display::HttpServer;
using display_test::Connection;

namespace {

// Half-second time-outs keep the tests of slow peers short, and three places mean that a few
// sockets fill the server. Tests that must not run into a time-out raise these values.
HttpServer::Options quickOptions() {
    HttpServer::Options options;
    options.firstByteTimeout = 0.5;
    options.requestTimeout = 0.5;
    options.idleTimeout = 0.5;
    options.maxConnections = 3;
    return options;
}

// Trusts every peer, as the display trusts one with the token.
void echo(const HttpRequest& request, HttpExchange& exchange) {
    // Without this the connection would be closed after one answer, as it is with the handler
    // below.
    exchange.trustConnection();
    exchange.respond(HttpResponse::text(200, request.method + " " + request.path + " " + request.body));
}

// Does not trust the connection, so a peer gets this one answer and loses its place.
void refuse(const HttpRequest&, HttpExchange& exchange) { exchange.respond(HttpResponse::text(401, "No\n")); }

double secondsFor(const std::function<void()>& work) {
    auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

TEST(HttpServer, AnswersSeveralRequestsOnOneConnection) {
    HttpServer server;
    server.start(quickOptions(), echo);
    Connection c(server.port());
    ASSERT_TRUE(c.connected());
    // Both requests go out in one piece, so the server has to keep the second while it answers the
    // first, and answer them in order.
    c.send("GET /one HTTP/1.1\r\nHost: x\r\n\r\nPOST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
    auto first = c.answer();
    auto second = c.answer();
    EXPECT_EQ(first.status, 200);
    // The space at the end is echo's own: it puts one before the body, which is empty here.
    EXPECT_EQ(first.body, "GET /one ");
    EXPECT_EQ(second.body, "POST /two hi");
    EXPECT_EQ(second.header("connection"), "keep-alive");
    EXPECT_EQ(second.header("x-content-type-options"), "nosniff");
    EXPECT_NE(second.header("content-security-policy").find("default-src 'none'"), std::string::npos);
    // The close is asked for because answer() waits for the announced bytes, which do not follow a
    // HEAD. The end of the connection ends that wait.
    c.send("HEAD /three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto head = c.answer();
    EXPECT_EQ(head.status, 200);
    // The length is that of "HEAD /three ", the text the handler made: four letters, a space, six
    // for the path and a space.
    EXPECT_EQ(head.header("content-length"), "12") << "HEAD has the GET answer's length";
    EXPECT_TRUE(c.closedByPeer());
}

TEST(HttpServer, RefusesBadRequestsAndClosesTheConnection) {
    HttpServer server;
    server.start(quickOptions(), echo);
    Connection c(server.port());
    // The server does not take this encoding and so cannot tell where the request ends. Whatever
    // followed could not be read as a new request, hence the close.
    c.send("GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(c.answer().status, 501);
    EXPECT_TRUE(c.closedByPeer());
}

// Three peers for three time-outs: one stops in the middle of its headers, one sends nothing, and
// one goes quiet after its answer. They fill the three places exactly, so none is dropped for want
// of room.
TEST(HttpServer, DropsSlowAndIdlePeers) {
    HttpServer server;
    server.start(quickOptions(), echo);
    Connection slow(server.port());
    slow.send("GET / HTTP/1.1\r\nHost: x\r\n"); // never finishes its headers
    Connection idle(server.port());
    Connection kept(server.port());
    kept.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(kept.answer().status, 200);
    // Only a peer that has begun a request is checked for a 408. Three seconds leave ample room
    // beyond the time-out of half a second.
    EXPECT_EQ(slow.answer(3).status, 408);
    EXPECT_TRUE(slow.closedByPeer(3));
    EXPECT_TRUE(idle.closedByPeer(3));
    EXPECT_TRUE(kept.closedByPeer(3));
}

TEST(HttpServer, AnUntrustedPeerGetsOneAnswerPerConnection) {
    HttpServer server;
    server.start(quickOptions(), refuse);
    Connection c(server.port());
    // Sent together, so the second request may already have reached the server when the first is
    // refused.
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto answer = c.answer();
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.header("connection"), "close");
    EXPECT_TRUE(c.closedByPeer(1)) << "a refused peer cannot keep its place by asking again";
    EXPECT_EQ(c.buffer(), "") << "the pipelined request is not answered";
}

TEST(HttpServer, ANewcomerTakesThePlaceOfTheOldestUntrustedPeer) {
    HttpServer server;
    auto options = quickOptions();
    // With 30 seconds for each time-out, a connection that closes during this test was dropped for
    // its place and not for its slowness.
    options.firstByteTimeout = options.requestTimeout = options.idleTimeout = 30;
    options.maxWaiting = 2;
    server.start(options, echo);
    Connection trusted(server.port());
    trusted.send("GET /trusted HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(trusted.answer().status, 200);
    // The server takes connections in the order they were made, so no pause is needed between them.
    Connection oldest(server.port());
    oldest.send("GET / HTTP/1.1\r\n"); // slow
    Connection idle(server.port());
    // The trusted peer, the slow one and the idle one hold all three places, so this request gets
    // in only if one of them goes.
    EXPECT_EQ(display_test::request(server.port(), "GET /new HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
    EXPECT_TRUE(oldest.closedByPeer(5));
    idle.send("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(idle.answer().body, "GET /idle ") << "one place was needed";
    trusted.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(trusted.answer().body, "GET /again ") << "a trusted connection keeps its place";
}

// A request sent whole is answered even when newcomers arrive before the server has read it, as many as fill the
// server several times over: those that have sent nothing, or part of a line, give their places up first.
TEST(HttpServer, ARequestSentIsAnsweredHoweverManyArriveAfterIt) {
    HttpServer server;
    auto options = quickOptions();
    // Long time-outs again, so that peers are dropped because others arrive and not because time
    // has passed.
    options.firstByteTimeout = options.requestTimeout = 30;
    options.maxWaiting = 2;
    server.start(options, refuse);
    Connection slow(server.port());
    slow.send("GET / HT");
    Connection sent(server.port());
    sent.send("GET /real HTTP/1.1\r\nHost: x\r\n\r\n");
    // A connection cannot be copied or moved, so the vector holds pointers.
    std::vector<std::unique_ptr<Connection>> newcomers;
    // Twelve newcomers against three places and two waiting ones: the server has to choose again
    // and again who goes, and the request already sent must survive each choice.
    for (int i = 0; i < 12; ++i) newcomers.push_back(std::make_unique<Connection>(server.port()));
    EXPECT_EQ(sent.answer().status, 401);
    EXPECT_TRUE(slow.closedByPeer(5)) << "the oldest waiter went first";
    EXPECT_TRUE(newcomers.front()->closedByPeer(5));
    newcomers.back()->send("GET /last HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(newcomers.back()->answer().status, 401) << "the newest keeps its place";
}

// 40 sockets that never send and 40 that send a byte now and then, each opened again as soon as it is dropped:
// a real request is still answered at once, for as long as the crowd keeps at it (past the server's first-byte
// and request time-outs, so that the crowd is dropped and comes back many times).
TEST(HttpServer, ACrowdOfIdleAndSlowPeersLeavesRealRequestsServed) {
    HttpServer server;
    // The server's own default limits and time-outs, not the quick ones.
    server.start(HttpServer::Options{}, echo);
    display_test::Crowd crowd(server.port(), 40, 40);
    ASSERT_TRUE(crowd.waitUntilDropped()) << "the crowd fills the server";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    int served = 0;
    // Each request comes on a new connection, so it has to win a place from the crowd every time
    // and cannot live on one it already has.
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        double took = secondsFor([&] {
            status = display_test::request(server.port(), "GET /real HTTP/1.1\r\nHost: x\r\n\r\n").status;
        });
        // A wrong status ends the test at once, while a slow answer is noted and the loop goes on.
        ASSERT_EQ(status, 200) << "after " << served << " requests";
        EXPECT_LT(took, 1.0);
        ++served;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

TEST(HttpServer, LimitsConnectionsAndServesAgainWhenOnesEnd) {
    HttpServer server;
    server.start(quickOptions(), echo);
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Connection>(server.port()));
        held.back()->send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
        // Waiting for the answer makes sure that this connection is trusted before the next one is
        // opened.
        ASSERT_EQ(held.back()->answer().status, 200);
    }
    // Trusted peers do not give way to a newcomer, so with three of them the fourth connection is
    // turned away with 503.
    EXPECT_EQ(display_test::request(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 503);
    for (auto& connection : held) connection->send("GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    for (auto& connection : held) {
        EXPECT_EQ(connection->answer().status, 200);
        EXPECT_TRUE(connection->closedByPeer()) << "its place is free once the server has closed it";
    }
    EXPECT_EQ(display_test::request(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
}

TEST(HttpServer, ListensOnLoopbackOnlyAndReportsAPortInUse) {
    HttpServer server;
    auto options = quickOptions();
    options.address = "0.0.0.0";
    // This address would listen on every network interface. The refusal must leave the server
    // usable, as the same object is started again on the next line.
    EXPECT_THROW(server.start(options, echo), std::invalid_argument);
    server.start(quickOptions(), echo);
    HttpServer second;
    auto same = quickOptions();
    same.port = server.port();
    // The server reports a port in use and does not look for another.
    EXPECT_THROW(second.start(same, echo), std::system_error);
}

TEST(HttpServer, StopEndsOpenStreamsPromptly) {
    // Declared before the server, so it is destroyed after it: the handler uses the hub until its
    // last step.
    EventHub hub;
    HttpServer server;
    std::atomic<bool> streaming{false};
    server.start(quickOptions(), [&](const HttpRequest&, HttpExchange& exchange) {
        auto subscriber = hub.subscribe();
        exchange.beginStream(HttpResponse{});
        // Set after subscribing, because the test publishes as soon as it sees the flag and the
        // page must be on the hub's list by then.
        streaming = true;
        // next waits at most 0.2 seconds, so the loop notices a close soon even when there are no
        // messages. A long wait here would hold up the stop, which must be done within two
        // seconds.
        while (!exchange.isClosed())
            if (auto message = hub.next(subscriber, 0.2)) exchange.write(*message);
        hub.unsubscribe(subscriber);
    });
    Connection c(server.port());
    c.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    while (!streaming) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    hub.publish("sound", "{\"id\":1}");
    // Waits for the blank line that ends an event. As long as "event:" has not arrived, the inner
    // search gives npos, the outer one finds nothing from there, and reading goes on.
    EXPECT_NE(c.readUntil([](const std::string& b) { return b.find("\n\n", b.find("event:")) != std::string::npos; })
                  .find("event: sound\ndata: {\"id\":1}\n\n"),
              std::string::npos);
    auto started = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(c.closedByPeer(1));
}

TEST(EventHub, ANewerScreenReplacesAWaitingOneWhileSoundsAllArrive) {
    EventHub hub;
    auto page = hub.subscribe();
    hub.publish(EventHub::screenEvent, "1");
    hub.publish(EventHub::soundEvent, "a");
    hub.publish(EventHub::screenEvent, "2");
    hub.publish(EventHub::soundEvent, "b");
    std::vector<std::string> got;
    while (auto message = hub.next(page, 0)) got.push_back(*message);
    // Screen 1 is gone, and screen 2 stands where it was published, between the two sounds, not in
    // the place of the one it replaced.
    EXPECT_EQ(got, (std::vector<std::string>{"event: sound\ndata: a\n\n", "event: screen\ndata: 2\n\n",
                                             "event: sound\ndata: b\n\n"}));
    // Sounds do not replace one another, so ten more than the limit are published and exactly the
    // limit must be left.
    for (size_t i = 0; i < EventHub::maxQueued + 10; ++i) hub.publish(EventHub::soundEvent, std::to_string(i));
    size_t count = 0;
    while (hub.next(page, 0)) ++count;
    EXPECT_EQ(count, EventHub::maxQueued) << "a page that reads nothing holds a bounded queue";
}

TEST(EventHub, CloseWakesAWaitingPage) {
    EventHub hub;
    auto page = hub.subscribe();
    std::thread closer([&] {
        // The pause gives the main thread time to be waiting in next when the hub is closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hub.close();
    });
    auto started = std::chrono::steady_clock::now();
    // Left alone, this would wait ten seconds. An end in less than five shows that the close woke
    // it and that it did not just run out of time.
    EXPECT_FALSE(hub.next(page, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Joined before the hub goes out of scope, since the thread refers to it, and a thread
    // destroyed unjoined would end the program.
    closer.join();
}
