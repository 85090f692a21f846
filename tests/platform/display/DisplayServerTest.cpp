// The display in the program's process: requests from another thread while the main thread runs the queue, as in
// the program. The sample screen hears the input; the answers and the event stream carry the screen.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <random>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "AllocationCounter.h"
#include "Crowd.h"
#include "HttpClient.h"
#include "SampleScreen.h"
#include "dev/Sound.h"
#include "display/DisplayServer.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Driver.h"
#include "gui/TextField.h"
#include "gui/WebView.h"

using display::DisplayServer;
using display_test::Answer;
using display_test::Connection;
using Json = nlohmann::ordered_json;


namespace {

// The test's own thread plays the program's main thread here. It must keep running the queue while
// a request is out, so requests are made on a second thread through whileRunning. The display
// started by SetUp serves the launched sample application, and a test compares what came over HTTP
// with what the application and its views hold.
class DisplayServerTest : public ::testing::Test {
protected:
    // The gui is reset before the application is made, and the queue is drained after the launch,
    // so that work the launch put on the queue is done before the display starts.
    void SetUp() override {
        gui::resetForTesting();
        // The callback holds a bare pointer to the fixture, so nothing may report through it once
        // the fixture is gone.
        app = std::make_shared<display_test::SampleApplication>([this](const std::string& line) { heard.push_back(line); });
        gui::Application::shared().launch(app);
        fnd::MainQueue::runUntilIdle();
        startDisplay(display::DisplayOptions().refreshInterval);
    }
    // Also called by a test that has stopped the display and wants another interval. The address
    // and both header strings are rebuilt here, since a restart may bring another port and token.
    void startDisplay(double refreshInterval) {
        display::DisplayOptions options;
        // Port 0 leaves the choice of a free port to the system, so test programs running side by
        // side do not collide. The port really bound is read from the address that start returns.
        options.port = 0;
        options.printAddress = false;
        options.pageFolder = TESSALY_SOURCE_DIR "/resources/display";
        options.refreshInterval = refreshInterval;
        address = DisplayServer::start(options);
        // The Host header has to name the port in use, so it can be put together only after the
        // start. Both strings end in one CRLF: a request adds its further headers, then one more
        // CRLF to end its head.
        own = "Host: 127.0.0.1:" + std::to_string(address.port) + "\r\n";
        withToken = own + "X-Tessaly-Token: " + address.token + "\r\n";
    }
    // The display goes first, while the gui it shows still stands. Some tests have stopped it
    // already, so stop is also called when nothing runs.
    void TearDown() override {
        DisplayServer::stop();
        gui::resetForTesting();
    }

    // Runs the main queue until a request made on another thread has its answer.
    template <class F> auto whileRunning(F work) {
        // The async policy forces a real thread. A deferred task would not report itself ready,
        // and the wait below would run to its limit.
        auto answer = std::async(std::launch::async, work);
        fnd::MainQueue::runUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60, 10);
        // An exception thrown by the work is thrown again here, on the test's thread, so it fails
        // the test instead of being lost.
        return answer.get();
    }
    // One new connection per call. The reference capture is fine because whileRunning does not
    // return before the work has ended.
    Answer call(const std::string& bytes) {
        return whileRunning([&] { return display_test::request(address.port, bytes); });
    }
    // A Json string goes out as its raw text and anything else as its dump. Json("{not json")
    // therefore sends the nine bytes {not json without quotes, which is how malformed bodies get
    // through a Json parameter.
    Answer post(const Json& input, const std::string& type = "application/json") {
        std::string body = input.is_string() ? input.get<std::string>() : input.dump();
        return call("POST /input HTTP/1.1\r\n" + withToken + "Content-Type: " + type +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // The text must belong to a view on show, since the result of the search is dereferenced at
    // once.
    gui::View::Id idOf(const std::string& text) { return gui::Driver().find(text)->viewId(); }

    // Kept so that tests can reach the sample's window and status view directly, without going
    // through the display under test.
    std::shared_ptr<display_test::SampleApplication> app;
    // Reports in the order they came. Tests compare the whole vector, so an extra or repeated
    // report fails them as well as a missing one.
    std::vector<std::string> heard;
    display::DisplayAddress address;
    std::string own, withToken;
};

} // namespace

// The page and its script need just a matching Host header. The requests refused with 401 lack the
// X-Tessaly-Token header, and a right token in another place does not make up for it.
TEST_F(DisplayServerTest, ServesThePageToAnyoneAndTheProgramOnlyForTheTokenInItsHeader) {
    Answer page = call("GET /?token=" + address.token + " HTTP/1.1\r\n" + own + "\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("display.js"), std::string::npos);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("set-cookie"), "") << "no cookie: cookies ignore ports and would reach other services";
    EXPECT_EQ(call("GET /display.js HTTP/1.1\r\n" + own + "\r\n").status, 200);
    // The right port under a foreign name gets 403, even for a file that needs no token: a name
    // that merely resolves to this machine must not pass for the display.
    EXPECT_EQ(call("GET /display.js HTTP/1.1\r\nHost: evil.example:" + std::to_string(address.port) + "\r\n\r\n").status,
              403);
    // The cookie carries the right token, so the refusal below is for the place it came in and not
    // for its value.
    const std::string asCookie = own + "Cookie: tessaly_display_" + std::to_string(address.port) + "=" + address.token +
                                 "\r\n";
    // The answer is 401 and not 404 or 405, so someone without the token does not learn whether an
    // image exists or which methods a path takes.
    for (const std::string& refused : {"GET /screen HTTP/1.1\r\n" + own + "\r\n",
                                       "GET /screen HTTP/1.1\r\n" + asCookie + "\r\n",
                                       "GET /screen?token=" + address.token + " HTTP/1.1\r\n" + own + "\r\n",
                                       "GET /events HTTP/1.1\r\n" + own + "\r\n",
                                       "GET /images/x.png HTTP/1.1\r\n" + own + "\r\n",
                                       "POST / HTTP/1.1\r\n" + own + "Content-Length: 0\r\n\r\n"})
        EXPECT_EQ(call(refused).status, 401) << refused;
    // With the token, a bad path is an ordinary 404. The way up is tried plainly, as %2e%2e, and
    // with its slash written as %2f, since a check made before decoding would miss the last two.
    for (const char* missing : {"/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/images/..%2fdisplay.css", "/nothing",
                                "/sounds/1"})
        EXPECT_EQ(call(std::string("GET ") + missing + " HTTP/1.1\r\n" + withToken + "\r\n").status, 404) << missing;
}

// Follows one tap from two HTTP requests to the label, then checks that the answer to an input
// shows the screen as it is after that input.
TEST_F(DisplayServerTest, ATouchReachesTheProgramAndTheAnswerCarriesTheNewScreen) {
    // The point comes from the view itself, in window coordinates, so the test still hits the
    // button when the sample's layout changes.
    gui::Point centre = gui::Driver().find("Tap me")->frameInWindow().center();
    Answer screen = call("GET /screen HTTP/1.1\r\n" + withToken + "\r\n");
    ASSERT_EQ(screen.status, 200);
    // The revision is kept for comparison. The test asks that it grows, not by how much, since one
    // tap may change the screen in several steps.
    auto before = Json::parse(screen.body)["revision"].get<int>();
    // Both phases together make one tap, so after these two requests the counter must read 1, not
    // 2.
    for (const char* phase : {"began", "ended"})
        ASSERT_EQ(post(Json{{"type", "touch"}, {"phase", phase}, {"x", centre.x}, {"y", centre.y}}).status, 200);
    EXPECT_EQ(app->status->text(), "tapped 1");
    // This touch comes after the tap has ended. It is sent for its answer, whose screen must show
    // the tap's result.
    Answer last = post(Json{{"type", "touch"}, {"phase", "moved"}, {"x", 1}, {"y", 1}});
    Json answer = Json::parse(last.body);
    EXPECT_GT(answer["screen"]["revision"].get<int>(), before);
    // The quotes belong to the search, so a longer text such as "tapped 12" would not match.
    EXPECT_NE(last.body.find("\"tapped 1\""), std::string::npos);
}

// Text arrives one key at a time: "Adam" gives four reports, the deletion a fifth and the return
// key a sixth.
TEST_F(DisplayServerTest, KeysGoToTheFieldAndSecureTextStaysOutOfTheScreen) {
    auto name = idOf("Name");
    ASSERT_EQ(post(Json{{"type", "type"}, {"id", name}, {"text", "Adam"}}).status, 200);
    ASSERT_EQ(post(Json{{"type", "deleteBackward"}, {"id", name}}).status, 200);
    ASSERT_EQ(post(Json{{"type", "return"}, {"id", name}}).status, 200);
    EXPECT_EQ(heard, (std::vector<std::string>{"name A", "name Ad", "name Ada", "name Adam", "name Ada", "return Ada"}));
    auto password = idOf("Password");
    // Two checks belong together here: the answer must not contain the typed text, while the field
    // must hold it. The first alone would also pass if the keys had been lost.
    Answer typed = post(Json{{"type", "type"}, {"id", password}, {"text", "hunter2"}});
    ASSERT_EQ(typed.status, 200);
    EXPECT_EQ(typed.body.find("hunter2"), std::string::npos);
    EXPECT_EQ(gui::Driver().view<gui::TextField>(password)->text(), "hunter2");
}

// A key typed into a long text costs no more than one typed into a short one: a field that holds thousands of
// characters (typed and deleted, then typed again) must not slow the display down to "busy". Counted in the bytes
// the main thread, which does the typing, allocates: never timed, so a loaded machine cannot fail it.
TEST_F(DisplayServerTest, KeysIntoALongTextCostNoMoreThanIntoAShortOne) {
    auto password = idOf("Password");
    // Types the given number of characters in one request and gives the bytes allocated meanwhile
    // on this thread. The client's buffers belong to the other thread and stay out. The request
    // text that post builds here is counted, but it is equally long in both measurements.
    const auto bytesForTyping = [&](size_t keys) {
        const std::size_t before = display_test::bytesAllocatedByThisThread();
        EXPECT_EQ(post(Json{{"type", "type"}, {"id", password}, {"text", std::string(keys, 'c')}}).status, 200);
        return display_test::bytesAllocatedByThisThread() - before;
    };
    const std::size_t intoShort = bytesForTyping(1000);
    // Typed and deleted, then typed again: the field then holds 7,000 characters.
    ASSERT_EQ(post(Json{{"type", "type"}, {"id", password}, {"text", std::string(3000, 'a')}}).status, 200);
    // The lengths add up: 1,000 from the first measurement, plus 3,000, minus 3,000, plus 6,000
    // make 7,000. The second measurement brings the field to the 8,000 checked below.
    ASSERT_EQ(post(Json{{"type", "deleteBackward"}, {"id", password}, {"count", 3000}}).status, 200);
    ASSERT_EQ(post(Json{{"type", "type"}, {"id", password}, {"text", std::string(6000, 'b')}}).status, 200);
    const std::size_t intoLong = bytesForTyping(1000);
    EXPECT_EQ(gui::Driver().view<gui::TextField>(password)->text().size(), 8000u);
    // The screen's description grows with the text; a copy of the text, or a piece for each character it holds,
    // for every key would be 7 MB or 200 MB.
    EXPECT_LT(intoLong, 2 * intoShort + 1000000) << intoShort << " bytes into a short text";
}

// The statuses tell the reasons apart: 400 for a body that is malformed or has a wrong value, 409
// for a well-formed input that the views on show cannot take, and 415 for another content type.
TEST_F(DisplayServerTest, RefusesInputItCannotTake) {
    auto name = idOf("Name");
    // The content type comes last and has a default, so a case names one only when that is what it
    // tests.
    struct Case {
        Json input;
        int status;
        std::string type = "application/json";
    };
    // The id 999999999 is well-formed but belongs to no view, hence 409, while -1 cannot be an id
    // at all, hence 400. The text field exists but neither spins nor scrolls, so those are 409
    // too. The last two are balanced JSON nested 600 and 30,000 arrays deep. They must come back
    // as 400 rather than exhaust the stack, and they are built as text so that post sends them
    // raw.
    const Case cases[] = {
        {Json("{not json"), 400},
        {Json("[1, 2]"), 400},
        {Json{{"type", "touch"}}, 415, "text/plain"},
        {Json{{"type", "fly"}, {"id", name}}, 400},
        {Json{{"x", 1}}, 400},
        {Json{{"type", "touch"}, {"phase", "began"}, {"x", "a"}, {"y", 1}}, 400},
        {Json{{"type", "touch"}, {"phase", "sideways"}, {"x", 1}, {"y", 1}}, 400},
        {Json{{"type", "type"}, {"id", 999999999}, {"text", "a"}}, 409},
        {Json{{"type", "type"}, {"id", -1}, {"text", "a"}}, 400},
        {Json{{"type", "type"}, {"id", name}, {"text", 5}}, 400},
        {Json{{"type", "deleteBackward"}, {"id", name}, {"count", 0}}, 400},
        {Json{{"type", "spin"}, {"id", name}, {"row", 1}}, 409},
        {Json{{"type", "scroll"}, {"id", name}, {"x", 0}, {"y", 10}}, 409},
        {Json{{"type", "battery"}, {"state", "charging"}, {"level", 1.5}}, 400},
        {Json{{"type", "battery"}, {"state", "exploding"}, {"level", 0.5}}, 400},
        {Json{{"type", "openURL"}, {"url", ""}}, 400},
        {Json{{"type", "localNotification"}, {"userInfo", Json::array()}}, 400},
        {Json(R"({"type": "localNotification", "userInfo": {"a": )" + std::string(600, '[') + std::string(600, ']') + "}}"),
         400},
        {Json(R"({"type": "home", "x": )" + std::string(30000, '[') + std::string(30000, ']') + "}"), 400},
    };
    for (const auto& c : cases) {
        Answer answer = post(c.input, c.type);
        EXPECT_EQ(answer.status, c.status) << c.input.dump();
        // With false as third argument, parse gives a discarded value instead of throwing. A body
        // that is not JSON then fails this check and is shown, and the remaining cases still run.
        EXPECT_TRUE(Json::parse(answer.body, nullptr, false).contains("error")) << answer.body;
    }
    // Checked after the whole list: a refused input must not have had part of its effect before
    // the refusal.
    EXPECT_TRUE(heard.empty());
    // A known path with the wrong method gives 405, where an unknown path gives 404. The token is
    // sent along, since without it the answer would be 401.
    EXPECT_EQ(call("GET /input HTTP/1.1\r\n" + withToken + "\r\n").status, 405);
    EXPECT_EQ(call("DELETE /screen HTTP/1.1\r\n" + withToken + "\r\n").status, 405);
}

namespace {

// A page's links that a person followed; the view goes nowhere.
class FollowedLinks : public gui::WebViewDelegate {
public:
    std::vector<std::string> followed;
    // A clicked link is recorded and turned down, so the view does not try to load its address.
    // Other navigation has to be let through, or the test's own page would not come up.
    bool shouldStartLoadWithRequest(gui::WebView&, const std::string& url, gui::WebNavigationType type) override {
        if (type != gui::WebNavigationType::LinkClicked) return true;
        followed.push_back(url);
        return false;
    }
};

} // namespace

// Three refusals come before the one accepted link: an address the page does not have, the link in
// its relative form, and the right address sent to a view that is no web view.
TEST_F(DisplayServerTest, ALinkIsFollowedOnlyWhenThePageOnShowHasIt) {
    auto web = std::make_shared<gui::WebView>(gui::Rect(0, 300, 320, 200));
    auto links = std::make_shared<FollowedLinks>();
    web->setDelegate(links);
    app->window->addSubview(web);
    web->loadHTMLString("<title>Sign in</title><a href=\"/allow?state=1\">Allow</a>", "https://127.0.0.1:9/authorize");
    // Lets the loading finish before the screen is asked for its links.
    fnd::MainQueue::runUntilIdle();
    const auto follow = [&](const std::string& url) {
        return post(Json{{"type", "followLink"}, {"id", web->viewId()}, {"url", url}}).status;
    };

    Answer screen = call("GET /screen HTTP/1.1\r\n" + withToken + "\r\n");
    EXPECT_NE(screen.body.find(R"({"text":"Allow","url":"https://127.0.0.1:9/allow?state=1"})"), std::string::npos);
    EXPECT_EQ(follow("https://127.0.0.1:9/elsewhere"), 409);
    EXPECT_EQ(follow("/allow?state=1"), 409) << "the address as the page shows it, not as it is written";
    EXPECT_EQ(post(Json{{"type", "followLink"}, {"id", idOf("Name")}, {"url", "https://127.0.0.1:9/allow?state=1"}})
                  .status,
              409);
    // Looked at before the valid link is followed, so that a refused one which slipped through
    // would show up here.
    EXPECT_TRUE(links->followed.empty());
    EXPECT_EQ(follow("https://127.0.0.1:9/allow?state=1"), 200);
    EXPECT_EQ(links->followed, std::vector<std::string>{"https://127.0.0.1:9/allow?state=1"});
}

TEST_F(DisplayServerTest, DeviceEventsReachTheApplication) {
    ASSERT_EQ(post(Json{{"type", "openURL"}, {"url", "tessaly://autobackup"}}).status, 200);
    // The word "weekly" is found only in userInfo, so the expected report shows that the
    // dictionary comes through and not just the alert's text.
    ASSERT_EQ(post(Json{{"type", "localNotification"}, {"alertBody", "Due"},
                              {"userInfo", {{"kRemindMeNotificationDataKey", "Due"}, {"kind", "weekly"}}}}).status,
              200);
    // One request, two reports. Both lines expected below show the new state and the new level, so
    // both values must be in place before the first report goes out.
    ASSERT_EQ(post(Json{{"type", "battery"}, {"state", "unplugged"}, {"level", 0.25}}).status, 200);
    EXPECT_EQ(heard, (std::vector<std::string>{"opened tessaly://autobackup", "notification Due weekly",
                                               "battery unplugged 0.25", "battery unplugged 0.25"}))
        << "the state and the level both changed";
}

// One connection stays open for the whole test, and its buffer keeps the head and the events that
// have arrived.
TEST_F(DisplayServerTest, TheEventStreamStartsWithTheScreenThenFollowsChangesAndSounds) {
    Connection events(address.port);
    events.send("GET /events HTTP/1.1\r\n" + withToken + "\r\n");
    // Waits up to five seconds while the queue runs here. Nothing is taken out of the buffer, so a
    // text that came earlier is found at once and a new event needs a search text of its own.
    auto has = [&](const std::string& text) {
        return whileRunning([&] {
            return events.readUntil([&](const std::string& b) { return b.find(text) != std::string::npos; }, 5)
                       .find(text) != std::string::npos;
        });
    };
    ASSERT_TRUE(has("event: screen\ndata: {\"revision\":"));
    EXPECT_NE(events.buffer().find("Content-Type: text/event-stream"), std::string::npos);
    app->status->setText("changed by the program");
    // The window is looked at on the program's clock.
    auto seen = std::async(std::launch::async, [&] {
        return events.readUntil([](const std::string& b) { return b.find("changed by the program") != std::string::npos; });
    });
    // Up to 50 steps of 0.1 seconds give the display about five seconds of the program's time to
    // notice the change. The loop ends early once the reader has the text.
    for (int i = 0; i < 50 && seen.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
        fnd::MainQueue::runFor(0.1);
    // get also waits for the reading thread to end. The connection has no lock, so the next search
    // may start only after that.
    EXPECT_NE(seen.get().find("changed by the program"), std::string::npos);
    dev::playSystemSound(1005);
    EXPECT_TRUE(has("event: sound\ndata: {\"kind\":\"sound\",\"id\":1005}"));
}

// A change that a request for the screen sees first (a test reading a view's properties) still reaches the pages:
// the display's own look finds nothing new after it, and a page told nothing shows the old screen for good.
TEST_F(DisplayServerTest, AChangeThatARequestForTheScreenSeesFirstReachesTheEventStream) {
    // The display's own look comes too late to make up for it.
    DisplayServer::stop();
    // An hour lies between two looks. The old display had to stop first, since starting while one
    // runs throws, and the connection is opened after the restart because port and token may have
    // changed.
    startDisplay(3600);
    Connection events(address.port);
    events.send("GET /events HTTP/1.1\r\n" + withToken + "\r\n");
    // The first screen has to be in before the text changes. Otherwise it could carry the new text
    // itself, and the test would pass without the page being told of a change.
    ASSERT_TRUE(whileRunning([&] {
        const std::string first = "event: screen\ndata: {\"revision\":";
        return events.readUntil([&](const std::string& b) { return b.find(first) != std::string::npos; }, 5)
                   .find(first) != std::string::npos;
    }));
    app->status->setText("seen by a request first");
    const Answer screen = call("GET /screen HTTP/1.1\r\n" + withToken + "\r\n");
    ASSERT_EQ(screen.status, 200);
    ASSERT_NE(screen.body.find("seen by a request first"), std::string::npos);
    const std::string streamed = whileRunning([&] {
        // The answer to the request above came over a connection of its own, so a match in this
        // buffer was pushed by the stream.
        return events.readUntil([](const std::string& b) { return b.find("seen by a request first") != std::string::npos; }, 5);
    });
    EXPECT_NE(streamed.find("seen by a request first"), std::string::npos) << "the page was not told of the change";
}

// A local user without the token floods the port with idle and slow sockets; the page's own requests and its event
// stream, which carry the token, are served at once all the same.
TEST_F(DisplayServerTest, ACrowdWithoutTheTokenLeavesThePageServed) {
    display_test::Crowd crowd(address.port, 40, 40);
    // Measuring starts only when the server has begun to drop peers. Before that it still has free
    // places, and quick answers would prove nothing.
    ASSERT_TRUE(crowd.waitUntilDropped()) << "the crowd fills the server";
    // Each call opens a new connection, so the measured time includes getting a place among the
    // crowd.
    auto timed = [&](const std::string& bytes) {
        auto started = std::chrono::steady_clock::now();
        Answer answer = call(bytes);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << bytes;
        return answer.status;
    };
    Connection events(address.port);
    events.send("GET /events HTTP/1.1\r\n" + withToken + "\r\n");
    auto started = std::chrono::steady_clock::now();
    // The reader may wait two seconds, longer than the one second allowed below, so a stream that
    // is a little late is reported as late and not as missing.
    ASSERT_TRUE(whileRunning([&] {
        return events.readUntil([](const std::string& b) { return b.find("event: screen") != std::string::npos; }, 2)
                   .find("event: screen") != std::string::npos;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // Fifteen rounds with pauses of 0.3 seconds last at least 4.5 seconds, so the requests meet
    // the crowd in many states. The second request of a round has no token: the page itself must
    // get through as well.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(timed("GET /screen HTTP/1.1\r\n" + withToken + "\r\n"), 200);
        EXPECT_EQ(timed("GET / HTTP/1.1\r\n" + own + "\r\n"), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

namespace {

// A listening socket on a port, as another program would hold it; -1 when the port is not free.
int holdPort(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No address reuse is asked for, so a port that another socket holds makes this fail and
    // counts as not free.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor, and the port stays taken until it is closed.
    return fd;
}

// 21 held ports in a row (the display's own and the 20 it may move to), by their first.
std::map<int, int> holdPortRun() {
    // One port in use spoils a run. Its other ports are then released and a new start is drawn, up
    // to 20 times.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The start lies between 20000 and 49999, so the run ends at 50019 at the latest, well
        // below the highest port, 65535.
        int first = 20000 + static_cast<int>(std::random_device{}() % 30000);
        std::map<int, int> held;
        for (int port = first; port <= first + 20; ++port)
            if (int fd = holdPort(port); fd >= 0) held[port] = fd;
        // Both ends are included, which makes 21 ports. The map is ordered by port, so the caller
        // finds the lowest at begin().
        if (held.size() == 21) return held;
        for (auto [port, fd] : held) ::close(fd);
    }
    return {};
}

} // namespace

// Two starts meet the same held ports. With the whole run taken, start must throw and leave
// nothing running; with two ports freed, it must take the nearer one.
TEST_F(DisplayServerTest, TakesTheNextFreePortWhenItsOwnIsTakenAndSaysSo) {
    DisplayServer::stop();
    std::map<int, int> held = holdPortRun();
    ASSERT_EQ(held.size(), 21u);
    int taken = held.begin()->first;
    // printAddress keeps its default here, unlike in the fixture, since the printed lines are part
    // of what is tested.
    display::DisplayOptions options;
    options.port = taken;
    options.pageFolder = TESSALY_SOURCE_DIR "/resources/display";
    // The exception is caught before the capture is read, so the capture ends whether start throws
    // or not.
    testing::internal::CaptureStdout();
    try {
        DisplayServer::start(options);
        ADD_FAILURE() << "started with every port taken";
    } catch (const std::system_error& error) {
        // The error names the whole range tried: for a first port of 20000 it must contain "20000
        // to 20020".
        EXPECT_NE(std::string(error.what()).find(std::to_string(taken) + " to " + std::to_string(taken + 20)),
                  std::string::npos) << error.what();
    }
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(DisplayServer::isRunning());
    // A failed start must not print an address, since nothing would answer there.
    EXPECT_EQ(said.find("Display: http"), std::string::npos) << said;

    // The next free one is two above: the display moves there, says why, and prints the address it really has.
    for (int port : {taken + 2, taken + 3}) {
        ::close(held[port]);
        // Erased as well as closed, so that the clean-up at the end does not close the same
        // descriptor number again when it may already belong to another socket.
        held.erase(port);
    }
    testing::internal::CaptureStdout();
    display::DisplayAddress moved = DisplayServer::start(options);
    said = testing::internal::GetCapturedStdout();
    // If the run starts at 20000, then 20002 and 20003 are free. The display must report 20000 and
    // 20001 as taken and settle on 20002.
    EXPECT_EQ(moved.port, taken + 2);
    for (int port : {taken, taken + 1})
        EXPECT_NE(said.find("port " + std::to_string(port) + " is taken"), std::string::npos) << said;
    EXPECT_NE(said.find("\nDisplay: http://127.0.0.1:" + std::to_string(moved.port) + "/?token=" + moved.token + "\n"),
              std::string::npos) << said;
    // The headers are written out because own and withToken still name the fixture's display,
    // which was stopped.
    Answer served = whileRunning([&] {
        return display_test::request(moved.port, "GET /screen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(moved.port) +
                                                     "\r\nX-Tessaly-Token: " + moved.token + "\r\n\r\n");
    });
    EXPECT_EQ(served.status, 200);
    for (auto [port, fd] : held) ::close(fd);
}

// The fixture's display is running, so the first start must throw. After the stop, the same call
// gets as far as the check of the port.
TEST_F(DisplayServerTest, StartsOnceAndChecksItsPort) {
    display::DisplayOptions again;
    again.port = 0;
    again.printAddress = false;
    EXPECT_THROW(DisplayServer::start(again), std::logic_error);
    DisplayServer::stop();
    EXPECT_FALSE(DisplayServer::isRunning());
    // Above the highest port, 65535. Cut to 16 bits it would become 4464, so it has to be refused
    // and not bound.
    again.port = 70000;
    EXPECT_THROW(DisplayServer::start(again), std::invalid_argument);
    EXPECT_FALSE(DisplayServer::isRunning());
}

