// The request parser: what it accepts, what it refuses with which status, and requests split or run together.
#include <gtest/gtest.h>

#include "display/HttpRequest.h"

using display::HttpLimits;
using display::HttpRequestParser;
using State = HttpRequestParser::State;

TEST(HttpRequestParser, ParsesPathQueryHeadersAndBody) {
    HttpRequestParser parser;
    ASSERT_EQ(parser.feed("POST /in%20put?token=a%2Bb&x=1+2&flag HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n"
                          "Content-Type:  application/json \r\nContent-Length: 7\r\n\r\n{\"a\":1}"),
              State::Complete);
    auto request = parser.take();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/in put");
    // In the query %2B is a plus and a bare plus is a space. The plus signs must be replaced
    // before the percent codes are decoded, or "a%2Bb" would come out as "a b".
    EXPECT_EQ(request.query.at("token"), "a+b");
    EXPECT_EQ(request.query.at("x"), "1 2");
    // A name without an equals sign is kept with an empty value; at() would throw if it had been
    // left out.
    EXPECT_EQ(request.query.at("flag"), "");
    ASSERT_NE(request.header("content-type"), nullptr);
    // The spaces on both sides of the value are gone, and the lower-case name finds the header
    // however it was sent.
    EXPECT_EQ(*request.header("content-type"), "application/json");
    EXPECT_EQ(request.body, "{\"a\":1}");
    EXPECT_TRUE(request.keepAlive());
}

TEST(HttpRequestParser, WaitsForBytesSplitAnywhereAndKeepsPipelinedRequests) {
    std::string two = "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz"
                      "GET /b HTTP/1.0\r\n\r\n";
    HttpRequestParser parser;
    // One byte at a time, stopping one short of the first request's end: the last byte fed is the
    // y of "xyz".
    for (size_t i = 0; i + 1 < two.find("GET"); ++i) ASSERT_EQ(parser.feed(two.substr(i, 1)), State::NeedMore) << i;
    // The missing z arrives in one piece with the whole second request, which the parser must keep
    // for later.
    ASSERT_EQ(parser.feed(two.substr(two.find("GET") - 1)), State::Complete);
    auto first = parser.take();
    EXPECT_EQ(first.path, "/a");
    EXPECT_EQ(first.body, "xyz");
    // No bytes were fed since take(), so it must have gone on by itself to the request left in the
    // buffer.
    ASSERT_EQ(parser.state(), State::Complete);
    auto second = parser.take();
    EXPECT_EQ(second.path, "/b");
    EXPECT_FALSE(second.keepAlive()) << "HTTP/1.0 closes unless asked to keep alive";
    EXPECT_EQ(parser.state(), State::NeedMore);
}

TEST(HttpRequestParser, ConnectionHeaderDecidesKeepAlive) {
    struct Case { const char* head; bool keepAlive; };
    // A "close" counts in either case and as one item of a list. The third case shows the opposite
    // default of HTTP/1.0, where staying open has to be asked for.
    for (auto c : {Case{"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false},
                   Case{"GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade, Close\r\n\r\n", false},
                   Case{"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true}}) {
        HttpRequestParser parser;
        ASSERT_EQ(parser.feed(c.head), State::Complete) << c.head;
        EXPECT_EQ(parser.take().keepAlive(), c.keepAlive) << c.head;
    }
}

TEST(HttpRequestParser, RefusesMalformedAndOversizedRequests) {
    // Limits low enough for short strings to cross: five headers against 4, a target of 81 bytes
    // against 64, and an announced body of 11 bytes against 10.
    HttpLimits small;
    small.maxHeaderBytes = 256;
    small.maxTargetBytes = 64;
    small.maxHeaderCount = 4;
    small.maxBodyBytes = 10;
    struct Case { std::string bytes; int status; };
    // A version that is well-formed but not spoken gives 505, while a misspelt protocol name is a
    // plain 400. The 413 comes from the announced length, before a byte of the body is sent. The
    // last case has no line end, so it must be refused for its size, or the parser would go on
    // waiting and storing.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 400},                                   // no Host
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},             // two Hosts
        {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"GET / HTTX/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET http://evil/ HTTP/1.1\r\nHost: a\r\n\r\n", 400},            // only origin-form targets
        {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /a%00b HTTP/1.1\r\nHost: a\r\n\r\n", 400},                  // an encoded NUL
        {"GET /?q=%4 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nBad Name: 1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01z\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\n", 413},
        {"GET / HTTP/1.1\r\nHost: a\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\nHost: a\r\nA: " + std::string(300, 'x') + "\r\n\r\n", 431},
        {"GET /" + std::string(80, 'x') + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
        {"GET /" + std::string(300, 'x'), 414},                            // a request line without end
    };
    for (const auto& c : cases) {
        // A new parser for each case, so that an error does not carry over into the next.
        HttpRequestParser parser(small);
        EXPECT_EQ(parser.feed(c.bytes), State::Error) << c.bytes;
        EXPECT_EQ(parser.errorStatus(), c.status) << c.bytes;
        EXPECT_FALSE(parser.errorMessage().empty());
    }
}
