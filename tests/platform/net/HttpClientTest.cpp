// HTTPS exchanges against loopback servers: certificates, the credential across redirects, downloads that break
// off, are cancelled or stall, and bodies streamed from files.
#include "fakes/FakeHttpsServer.h"
#include "fakes/TestCertificateAuthority.h"
#include "net/HttpClient.h"
#include "net/NetworkActivity.h"
#include "net/TlsTrust.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace tessaly::testing {
namespace {

// Holds the complete value of the Authorization header, scheme included, since the tests compare
// it with what the server received.
constexpr char kSecret[] = "Bearer top-secret-token";

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
// empty string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// All tests of the suite share one certificate authority, while each test gets a fresh download
// folder. The client learns of the authority through TlsTrust, a setting outside the single
// request, which is why it is made and undone once for the suite.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        authority_ = new TestCertificateAuthority;
        net::TlsTrust::setCertificateAuthorityFile(authority_->caFile());
    }
    static void TearDownTestSuite() {
        // The setting is cleared before the authority is deleted, so that it does not outlive the
        // object that supplied the file.
        net::TlsTrust::setCertificateAuthorityFile(std::nullopt);
        delete authority_;
    }
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        folder_ = fs::temp_directory_path() / ("net-test-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The credential names the server's own origin as the one place it may go. The tests call this
    // after start() and change the request where they need another rule.
    net::HttpRequest requestTo(const FakeHttpsServer& server, const std::string& path) {
        net::HttpRequest request;
        request.url = server.origin() + path;
        request.credential = net::Credential{kSecret, {server.origin()}};
        return request;
    }
    // Entries of the download folder: a download leaves its file or nothing.
    std::vector<std::string> folderEntries() const {
        // Lists whatever lies in the folder, so a temporary file left under another name would
        // show up too. The iterator gives no fixed order, which does not matter while at most one
        // entry is expected.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        return names;
    }

    static TestCertificateAuthority* authority_;
    fs::path folder_;
};

TestCertificateAuthority* HttpClientTest::authority_ = nullptr;

TEST_F(HttpClientTest, VerifiesThePeerAgainstTheTrustedAuthorityOnly) {
    FakeHttpsServer trusted(*authority_);
    trusted.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("hi", "text/plain");
    });
    trusted.start();
    // Both servers give the same answer at the same path. They differ only in who signed their
    // certificate, so a different outcome can come from that alone.
    TestCertificateAuthority unknownAuthority;
    FakeHttpsServer stranger(unknownAuthority);
    stranger.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("hi", "text/plain");
    });
    stranger.start();

    const net::HttpResponse good = net::HttpClient::perform(requestTo(trusted, "/hello"));
    EXPECT_TRUE(good.succeeded()) << good.error;
    EXPECT_EQ(good.body, "hi");
    EXPECT_EQ(good.statusMessage, "OK");

    const net::HttpResponse refused = net::HttpClient::perform(requestTo(stranger, "/hello"));
    EXPECT_EQ(refused.failure, net::HttpFailure::Certificate) << refused.error;
    // A certificate that was refused once would be refused again, so a retry is pointless.
    EXPECT_FALSE(refused.isTransient());
    // Nothing reached the stranger's handler, the credential least of all.
    for (const auto& seen : stranger.seen()) EXPECT_TRUE(seen.authorization.empty());
}

TEST_F(HttpClientTest, KeepsTheCredentialToItsOwnOriginAcrossRedirects) {
    FakeHttpsServer elsewhere(*authority_);
    elsewhere.server().Get("/landing", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("landed", "text/plain");
    });
    elsewhere.start();
    FakeHttpsServer home(*authority_);
    // The origin is read when the request is served, so the link carries the address that the
    // other server is then listening on.
    home.server().Get("/away", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(elsewhere.origin() + "/landing");
    });
    home.server().Get("/here", [](const httplib::Request&, httplib::Response& response) {
        // The target has no host, so the client has to resolve it against the origin that it
        // asked.
        response.set_redirect("/landing-home", 302);
    });
    home.server().Get("/landing-home", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("home", "text/plain");
    });
    home.start();

    // The default rule refuses to leave the origin: the other server hears nothing.
    const net::HttpResponse refused = net::HttpClient::perform(requestTo(home, "/away"));
    EXPECT_EQ(refused.failure, net::HttpFailure::RedirectRefused);
    EXPECT_TRUE(elsewhere.seen().empty());

    // A signed link elsewhere is followed without the credential.
    net::HttpRequest followed = requestTo(home, "/away");
    followed.redirects = net::RedirectRule::AnyOriginWithoutCredential;
    const net::HttpResponse landed = net::HttpClient::perform(followed);
    EXPECT_TRUE(landed.succeeded()) << landed.error;
    EXPECT_EQ(landed.body, "landed");
    // A count of one shows that the refused attempt above never arrived, and it guards the index
    // in the next line.
    ASSERT_EQ(elsewhere.seen().size(), 1u);
    EXPECT_EQ(elsewhere.seen()[0].authorization, "");

    // Within the origin the credential goes along.
    const net::HttpResponse local = net::HttpClient::perform(requestTo(home, "/here"));
    EXPECT_EQ(local.body, "home");
    // The four requests are /away twice, /here and /landing-home. The last one is the redirect's
    // target, and it must still carry the credential.
    ASSERT_EQ(home.seen().size(), 4u);
    EXPECT_EQ(home.seen().back().authorization, kSecret);

    // Never sent to an origin the credential does not name, redirect or not.
    net::HttpRequest wrongOrigin = requestTo(elsewhere, "/landing");
    // The request goes straight to one server with a credential that names the other. It is not
    // refused: it is sent without the header and succeeds.
    wrongOrigin.credential = net::Credential{kSecret, {home.origin()}};
    EXPECT_TRUE(net::HttpClient::perform(wrongOrigin).succeeded());
    EXPECT_EQ(elsewhere.seen().back().authorization, "");
}

TEST_F(HttpClientTest, DownloadThatBreaksOffResumesWithARangeIntoTheSameFreshFile) {
    // The two halves hold different letters, so a resumed part that starts at the wrong place or
    // repeats the beginning changes the content and not just its length.
    const std::string content = std::string(300000, 'a') + std::string(300000, 'b');
    std::atomic<int> answers{0};
    FakeHttpsServer server(*authority_);
    server.server().Get("/file", [&](const httplib::Request&, httplib::Response& response) {
        // Only the first answer breaks off. The value is copied into the content provider below,
        // because the provider runs after this handler has returned and its locals are gone.
        const bool breakOff = answers++ == 0;
        response.set_content_provider(content.size(), "application/octet-stream",
                                      [&, breakOff](size_t offset, size_t length, httplib::DataSink& sink) {
                                          // The cap by the remaining length matters for the last
                                          // piece: of 600000 bytes, nine full pieces make 589824,
                                          // which leaves 10176.
                                          const size_t part = std::min<size_t>(length, 65536);
                                          // Returning false makes httplib drop the connection.
                                          // Pieces start at 0, 65536 and so on up to 262144, and
                                          // the next start, 327680, is past the middle at 300000.
                                          // The first answer thus ends after at most 327680 bytes,
                                          // inside the second half.
                                          if (breakOff && offset >= content.size() / 2) return false;
                                          sink.write(content.data() + offset, part);
                                          return true;
                                      });
    });
    server.start();
    const fs::path target = folder_ / "file.bin";
    // The target already exists with other bytes. The download has to replace them, although its
    // second request continues a file.
    std::ofstream(target) << "stale content that must not survive or be appended to";

    net::HttpRequest request = requestTo(server, "/file");
    request.downloadFile = target.string();
    request.transientRetries = 2;
    const net::HttpResponse answer = net::HttpClient::perform(request);

    EXPECT_TRUE(answer.succeeded()) << answer.error;
    // The status is that of the last exchange: 206 is the answer to a request for a range, so the
    // rest was fetched and the file was not started over.
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(readAll(target), content);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The first request asks for the whole file and the second for a range. With two retries
    // allowed, one was enough.
    EXPECT_EQ(seen[0].range, "");
    EXPECT_NE(seen[1].range, "");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"file.bin"});
}

TEST_F(HttpClientTest, CancelledOrStalledOrRefusedDownloadsLeaveNothingBehind) {
    FakeHttpsServer server(*authority_);
    server.server().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
        // At 4096 bytes every 20 milliseconds, 10 MiB would take 2560 blocks and over 50 seconds,
        // so the cancellation comes long before the end.
        response.set_content_provider(10u << 20, "application/octet-stream",
                                      [](size_t offset, size_t, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                          const std::string block(4096, 'x');
                                          sink.write(block.data(), block.size());
                                          return offset < (10u << 20);
                                      });
    });
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("{\"error\":\"nope\"}", "application/json");
    });
    server.server().Get("/stalled", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("late", "text/plain");
    });
    // The stall of 5 is longer than the limit of 1 that the request sets below, so the client
    // gives up before the answer comes.
    server.injectStall("GET", "/stalled", 5);
    server.start();

    std::atomic<bool> cancel{false};
    net::HttpRequest slow = requestTo(server, "/slow");
    slow.downloadFile = (folder_ / "slow.bin").string();
    slow.isCanceled = [&] { return cancel.load(); };
    // Cancels once the first bytes are reported, so the download is broken off while under way and
    // not before it began. The flag is atomic because the two callbacks need not run on the same
    // thread.
    slow.onProgress = [&](const net::TransferProgress& progress) {
        if (progress.done > 0) cancel = true;
    };
    const net::HttpResponse canceled = net::HttpClient::perform(slow);
    EXPECT_EQ(canceled.failure, net::HttpFailure::Canceled);

    net::HttpRequest missing = requestTo(server, "/missing");
    missing.downloadFile = (folder_ / "missing.bin").string();
    const net::HttpResponse notFound = net::HttpClient::perform(missing);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_FALSE(notFound.isTransient());
    // The body of an error answer is returned in the response even though a download file was
    // asked for. It must not end up in that file.
    EXPECT_EQ(notFound.body, "{\"error\":\"nope\"}");

    net::HttpRequest stalled = requestTo(server, "/stalled");
    stalled.downloadFile = (folder_ / "stalled.bin").string();
    stalled.stallTimeout = 1;
    const net::HttpResponse timedOut = net::HttpClient::perform(stalled);
    EXPECT_EQ(timedOut.failure, net::HttpFailure::TimedOut) << timedOut.error;
    // A stall may pass, so it counts as transient, unlike the 404 above.
    EXPECT_TRUE(timedOut.isTransient());

    // Checked once for all three downloads: neither a target file nor a partial one may remain.
    // The activity must also have ended on each of these failing paths.
    EXPECT_TRUE(folderEntries().empty());
    EXPECT_FALSE(net::NetworkActivity::isActive());
}

TEST_F(HttpClientTest, SendsBodiesFromFileRangesAndFormParts) {
    FakeHttpsServer server(*authority_);
    std::string received;
    std::string formFile;
    std::string formField;
    server.server().Put("/chunk", [&](const httplib::Request& request, httplib::Response& response) {
        received = request.body;
        response.set_content("{}", "application/json");
    });
    server.server().Post("/form", [&](const httplib::Request& request, httplib::Response& response) {
        // httplib hands out plain form fields and file parts through the same call, so both are
        // looked up by the name of their part.
        formFile = request.get_file_value("file").content;
        formField = request.get_file_value("attributes").content;
        response.status = 201;
    });
    server.start();
    const fs::path source = folder_ / "source.bin";
    std::ofstream(source, std::ios::binary) << "0123456789";

    net::HttpRequest chunk = requestTo(server, "/chunk");
    chunk.method = "PUT";
    chunk.bodyFile = source.string();
    // Offset 3 and length 4 select the bytes 3 to 6 of "0123456789", which is "3456".
    chunk.bodyFileOffset = 3;
    chunk.bodyFileLength = 4;
    double lastFraction = 0;
    chunk.onProgress = [&](const net::TransferProgress& progress) {
        EXPECT_TRUE(progress.upload);
        // A negative fraction is not a share of the transfer and is skipped. The last usable one
        // must be 1, measured against the 4 bytes sent and not the 10 in the file.
        if (progress.fraction >= 0) lastFraction = progress.fraction;
    };
    EXPECT_TRUE(net::HttpClient::perform(chunk).succeeded());
    EXPECT_EQ(received, "3456");
    EXPECT_DOUBLE_EQ(lastFraction, 1.0);

    net::HttpRequest form = requestTo(server, "/form");
    form.method = "POST";
    // The first part carries its content inline and names no file. The second leaves the content
    // empty and is read from the path, with the file name and type to announce.
    form.formParts = {{"attributes", "{\"name\":\"x\"}", std::nullopt, "", ""},
                      {"file", "", source.string(), "source.bin", "application/octet-stream"}};
    EXPECT_EQ(net::HttpClient::perform(form).status, 201);
    EXPECT_EQ(formFile, "0123456789");
    EXPECT_EQ(formField, "{\"name\":\"x\"}");

    net::HttpRequest unreadable = requestTo(server, "/chunk");
    unreadable.method = "PUT";
    // Nothing creates this file. The failure must be told as a local one, so that a caller does
    // not mistake it for trouble with the network or the server.
    unreadable.bodyFile = (folder_ / "never-made").string();
    EXPECT_EQ(net::HttpClient::perform(unreadable).failure, net::HttpFailure::LocalFile);
}

} // namespace
} // namespace tessaly::testing

namespace {

// Which answered statuses are worth another try: a server error or a request to slow down, but not a full storage or
// a request the server does not serve, which would be answered the same again.
TEST(HttpResponseTest, OnlyWhatMayPassLaterIsTransient) {
    const struct {
        long status;
        bool transient;
    } cases[] = {{500, true}, {502, true}, {503, true}, {429, true}, {501, false}, {507, false}, {403, false}, {404, false}};
    for (const auto& item : cases) {
        // Only the status is set and the rest keeps its defaults, so the verdict rests on the
        // status alone. 501 and 507 show that being in the 500 range is not enough, and 429 that
        // it is not required.
        net::HttpResponse answer;
        answer.status = item.status;
        EXPECT_EQ(answer.isTransient(), item.transient) << item.status;
    }
}

} // namespace
