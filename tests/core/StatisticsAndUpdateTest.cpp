// The two requests to the maker's endpoints as their server sees them: the statistics body byte for byte, the
// update check's answers and versions, and what happens when the server is down or its certificate is not trusted.
#include "CoreTestSupport.h"

#include "core/PreferenceKeys.h"
#include "core/UpdateCheck.h"
#include "fakes/FakeHttpsServer.h"
#include "fakes/TrustedTestAuthority.h"
#include "net/NetworkActivity.h"
#include "net/TlsTrust.h"

#include <gmock/gmock.h>

namespace tessaly {
namespace {

using testing::NotificationLog;

// Runs the statistics and update requests against a local HTTPS server whose certificate comes
// from a test authority. The fixture trusts that authority, starts the server, and then writes its
// address into the two server settings that the requests read. Handlers record what arrives and
// return the prepared update answer, sharing their state with the test under one lock because they
// run on the server's threads. Tests send through the Supervisor or checkForUpdates() and then
// compare the recorded bodies or the posted notifications. They do so without waiting, so both
// calls must have finished their request on return.
class MakerEndpointsTest : public testing::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        net::TlsTrust::setCertificateAuthorityFile(testing::trustedTestAuthority().caFile());
        server_ = std::make_unique<testing::FakeHttpsServer>(testing::trustedTestAuthority());
        server_->server().Post("/secure/tessaly/deviceStats.php", [this](const httplib::Request& request,
                                                                         httplib::Response& response) {
            std::lock_guard guard(lock_);
            bodies_.push_back(request.body);
            contentTypes_.push_back(request.get_header_value("Content-Type"));
            response.set_content("OK", "text/plain");
        });
        server_->server().Get(kUpdatePath, [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard guard(lock_);
            response.status = updateStatus_;
            response.set_content(updateAnswer_, "application/json");
        });
        server_->start();
        // The port is known only once the server has started, so the address is written after
        // start().
        pointAt("127.0.0.1:" + std::to_string(server_->port()));
        // Texts that would break a query if they were not encoded.
        fnd::Settings::shared().setObject(fnd::Value::array({"pt-BR&x=1"}), kAppleLanguages);
        supervisor_ = std::make_unique<Supervisor>();
    }
    void TearDown() override {
        supervisor_.reset();
        server_.reset();
        // The authority is a process-wide setting. Clearing it returns later tests to the system's
        // authorities.
        net::TlsTrust::setCertificateAuthorityFile(std::nullopt);
        CoreTest::TearDown();
    }
    static void pointAt(const std::string& host) {
        fnd::Settings::shared().setObject(fnd::Value(host), kStatisticsServerKey);
        fnd::Settings::shared().setObject(fnd::Value(host), kUpdateServerKey);
    }
    // Returns a copy made under the lock, so a test can compare it while the server goes on
    // running.
    std::vector<std::string> bodies() {
        std::lock_guard guard(lock_);
        return bodies_;
    }
    void answerUpdate(std::string body, int status = 200) {
        std::lock_guard guard(lock_);
        updateAnswer_ = std::move(body);
        updateStatus_ = status;
    }

    std::unique_ptr<testing::FakeHttpsServer> server_;
    std::unique_ptr<Supervisor> supervisor_;
    std::mutex lock_;
    std::vector<std::string> bodies_;
    std::vector<std::string> contentTypes_;
    std::string updateAnswer_;
    int updateStatus_ = 200;
};

TEST_F(MakerEndpointsTest, TheStatisticsBodyCarriesEveryValueAsOneComponent) {
    const Supervisor& s = *supervisor_;
    // The expected text is built from the supervisor's own values, each encoded by itself. The
    // language pt-BR&x=1 becomes pt-BR%26x%3D1 and so cannot add a parameter of its own.
    const std::string device = "systemVersion=" + urlEncoded(s.deviceSystemVersion()) + "&uid=" +
                               urlEncoded(s.deviceUID()) + "&platform=" + urlEncoded(s.devicePlatform()) +
                               "&version=" + urlEncoded(s.version()) + "&language=pt-BR%26x%3D1";
    EXPECT_FALSE(s.userLocation()) << "nothing asks the system for a place, so the statistics carry none";
    EXPECT_EQ(s.deviceData(), device);

    supervisor_->sendData(std::nullopt, std::string("STARTED"));
    // The data is encoded as a single component, separators included: lat=1&lon=2 arrives as
    // lat%3D1%26lon%3D2.
    supervisor_->sendData(std::string("lat=1&lon=2"), std::string("RE&START=1"));
    // Without an operation nothing is sent, which is why three calls leave two bodies.
    supervisor_->sendData(std::string("data"), std::nullopt);
    EXPECT_THAT(bodies(), ::testing::ElementsAre(device + "&operation=STARTED",
                                                 device + "&lat%3D1%26lon%3D2&operation=RE%26START%3D1"));
    EXPECT_EQ(contentTypes_.front(), "application/x-www-form-urlencoded");
    EXPECT_FALSE(net::NetworkActivity::isActive());
}

TEST_F(MakerEndpointsTest, NoStatisticsWhenTheSettingIsOffOrTheServerCannotBeTrusted) {
    fnd::Settings::shared().setObject(fnd::Value(false), kSendUsageStatistics);
    supervisor_->sendData(std::nullopt, std::string("STARTED"));
    EXPECT_TRUE(bodies().empty());
    fnd::Settings::shared().setObject(fnd::Value(true), kSendUsageStatistics);

    // The system's authorities do not know the test CA: the request never reaches the server.
    net::TlsTrust::setCertificateAuthorityFile(std::nullopt);
    supervisor_->sendData(std::nullopt, std::string("STARTED"));
    EXPECT_TRUE(bodies().empty());
    EXPECT_FALSE(net::NetworkActivity::isActive());

    net::TlsTrust::setCertificateAuthorityFile(testing::trustedTestAuthority().caFile());
    // The port is noted before the server goes away, so that the next request aims at an address
    // where nothing listens any more. The call must still return and leave the activity indicator
    // off.
    const int port = server_->port();
    server_.reset();
    pointAt("127.0.0.1:" + std::to_string(port));
    supervisor_->sendData(std::nullopt, std::string("STARTED"));
    EXPECT_FALSE(net::NetworkActivity::isActive());
}

TEST(VersionCompareTest, ComponentsCompareAsNumbers) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.9.9", "2.0", -1}, {"1.10", "1.9.1", 1}, {"1.9", "1.10", -1}, {"2.0", "2", 0},
        {"2.0.0", "2.0", 0},  {"1.0", "1.0.1", -1}, {"", "0.0", 0},      {"3.1b", "3.1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Components compare as numbers, so 1.10 is above 1.9.1 because 10 exceeds 9. Absent
        // components count as 0, which makes 2.0 equal to 2 and an empty version equal to 0.0.
        // Letters after the digits are ignored, as in 3.1b.
        EXPECT_EQ(compareVersions(c.a, c.b), c.order);
        // Swapping the arguments must flip the sign, which also covers the case of the shorter
        // version on either side.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.order);
    }
}

TEST_F(MakerEndpointsTest, TheUpdateCheckAnnouncesOnlyANewerVersion) {
    // Each case gives the running version, the server's answer with its status, and the
    // notifications expected. An answer counts only as a JSON object with a text version and a
    // status of 200: a numeric version, an array, a web page and a 500 with a valid body post
    // nothing.
    const struct {
        const char* local;
        const char* answer;
        int status;
        std::vector<std::string> posted;
    } cases[] = {
        {"1.9", R"({"version": "1.10"})", 200, {"UPDATE_AVAILABLE:1.10"}},
        {"1.9.9", R"({"version": "2.0", "force": false})", 200, {"UPDATE_AVAILABLE:2.0"}},
        {"1.0", R"({"version": "3.0", "force": null})", 200, {"UPDATE_AVAILABLE:3.0"}},
        {"1.0", R"({"version": "3.0", "force": true, "extra": [null]})", 200, {"FORCE_UPDATE:3.0"}},
        {"1.10", R"({"version": "1.9.1", "force": true})", 200, {}},
        {"2.0", R"({"version": "2.0.0"})", 200, {}},
        {"1.0", R"({"force": true})", 200, {}},
        {"1.0", R"({"version": 3})", 200, {}},
        {"1.0", R"(["3.0"])", 200, {}},
        {"1.0", "<html>update</html>", 200, {}},
        {"1.0", R"({"version": "3.0"})", 500, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.local) + " " + c.answer);
        answerUpdate(c.answer, c.status);
        // A fresh log for each case keeps the announcements of earlier cases out of the
        // comparison.
        NotificationLog log({kUpdateAvailableNotification, kForceUpdateNotification});
        // The result is false whether or not something is announced, so callers learn of an update
        // through the notification alone.
        EXPECT_FALSE(checkForUpdates(c.local));
        // A true force changes which notification is posted, but not whether one is: 1.10 against
        // a forced 1.9.1 stays silent because the offered version is older. A null or absent force
        // counts as false.
        EXPECT_EQ(log.entries(), c.posted);
    }
    server_.reset();
    NotificationLog log({kUpdateAvailableNotification, kForceUpdateNotification});
    EXPECT_FALSE(checkForUpdates("1.0"));
    EXPECT_TRUE(log.entries().empty());
}

} // namespace
} // namespace tessaly
