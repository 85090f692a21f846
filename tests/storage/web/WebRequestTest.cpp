// The web request runner's repeats: one loop decided by the answer's cause, on the test's clock; nothing else is
// sent again, and the HTTP layer's own retry never multiplies the loop.
#include "storage/web/WebRequest.h"

#include "fakes/FakeHttpsServer.h"
#include "fakes/TrustedTestAuthority.h"

#include "core/Supervisor.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "net/TlsTrust.h"

#include <gtest/gtest.h>

#include <future>

namespace tessaly::testing {

namespace {

class WebRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)Supervisor::sharedSupervisor();
        Supervisor::sharedSupervisor().resetCancelStatus();
        net::TlsTrust::setCertificateAuthorityFile(trustedTestAuthority().caFile());
        server_ = std::make_unique<FakeHttpsServer>(trustedTestAuthority());
        server_->server().Get("/item", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("item", "text/plain");
        });
        server_->start();
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
    }
    void TearDown() override {
        fnd::Clock::useRealClock();
        fnd::MainQueue::reset();
        server_.reset();
        net::TlsTrust::setCertificateAuthorityFile(std::nullopt);
    }

    // Runs the exchange on a worker while the main queue and the test's clock move; the outcome and the clock time
    // it took.
    static std::pair<WebOutcome, double> perform(net::HttpRequest request, const RepeatPolicy& policy = {}) {
        const double started = fnd::Clock::shared().now();
        auto done = std::async(std::launch::async, [&] { return performWebRequest(request, WebExchange{}, policy); });
        fnd::MainQueue::runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                 7200, 30);
        WebOutcome outcome = done.get();
        return {std::move(outcome), fnd::Clock::shared().now() - started};
    }

    std::unique_ptr<FakeHttpsServer> server_;
};

TEST_F(WebRequestTest, WhatMayPassLaterIsSentAgainByTheRuleAndARefusalOnce) {
    struct Case {
        int status; // 0: answered as it is
        size_t sends;
        bool exhausted;
    };
    const Case cases[] = {
        {0, 1, false}, {503, 1 + kStorageMaximumRetries, true}, {429, 1 + kStorageMaximumRetries, true},
        {401, 1, false}, {403, 1, false}, {404, 1, false}, {507, 1, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.status);
        server_->clearSeen();
        server_->clearFaults();
        if (item.status != 0) server_->injectStatus("GET", "/item", item.status, -1);
        net::HttpRequest request;
        request.url = server_->origin() + "/item";
        // The transport's retry of an exchange that broke off does not touch an answer.
        request.transientRetries = 2;
        const auto [outcome, took] = perform(request);
        EXPECT_EQ(server_->countSeen("GET", "/item"), item.sends);
        EXPECT_EQ(outcome.exhausted, item.exhausted);
        EXPECT_DOUBLE_EQ(took, (item.sends - 1) * double(kStorageRetryDelaySeconds));
        ASSERT_TRUE(outcome.answer.has_value());
        EXPECT_EQ(outcome.answer->status, item.status == 0 ? 200 : item.status);
    }
}

// A server that does not answer at all: the loop repeats it, unless the HTTP layer already sent it again itself.
TEST_F(WebRequestTest, TheHttpLayersRetryStandsInForTheLoopAndNeverMultipliesIt) {
    const std::string origin = server_->origin();
    server_.reset();
    for (const int transportRetries : {0, 2}) {
        SCOPED_TRACE(transportRetries);
        net::HttpRequest request;
        request.url = origin + "/item";
        request.transientRetries = transportRetries;
        const auto [outcome, took] = perform(request);
        ASSERT_TRUE(outcome.answer.has_value());
        EXPECT_FALSE(outcome.answer->answered());
        EXPECT_EQ(outcome.exhausted, transportRetries == 0);
        EXPECT_DOUBLE_EQ(took, transportRetries == 0 ? kStorageMaximumRetries * double(kStorageRetryDelaySeconds) : 0.0);
    }
}

} // namespace

} // namespace tessaly::testing
