// Work run with another user's rights inside the device: on one thread kept for that user whichever thread asks, what
// it makes is that user's and it cannot write where that user cannot, while the caller keeps root's; work that runs
// more work from such a thread runs it at once, with another owner's rights for that call alone.
#include "fnd/files/File.h"
#include "fnd/files/OwnerThread.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr fnd::FileOwner kMobile{501, 501};
constexpr fnd::FileOwner kRoot{0, 0};
const std::string kFolder = "/var/mobile/owner-thread-test";

uint32_t ownerOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : UINT32_MAX;
}

// Whether the calling thread may write into /etc now (root may, the mobile user may not).
bool writesAsRoot() {
    const std::string file = "/etc/owner-thread-test-" + std::to_string(::gettid());
    const bool made = fnd::createFile(file, "x").ok();
    if (made) (void)fnd::removeFile(file);
    return made;
}

class OwnerThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        ASSERT_TRUE(fnd::removeTree(kFolder));
        ASSERT_TRUE(fnd::createFolder(kFolder));
        ASSERT_EQ(::chown(kFolder.c_str(), kMobile.user, kMobile.group), 0);
    }
    void TearDown() override { (void)fnd::removeTree(kFolder); }
};

TEST_F(OwnerThreadTest, EveryCallerGetsTheOneThreadKeptForTheOwnerAndKeepsItsOwnRights) {
    struct Run {
        std::thread::id thread;
        bool wroteAsRoot = true;
    };
    const auto runAsMobile = [](const std::string& name) {
        Run run;
        const auto ran = fnd::runAs(kMobile, [&] {
            run.thread = std::this_thread::get_id();
            run.wroteAsRoot = writesAsRoot();
            ASSERT_TRUE(fnd::createFile(kFolder + "/" + name, "x"));
        });
        EXPECT_TRUE(ran) << ran.error().text;
        EXPECT_TRUE(writesAsRoot()) << "the caller lost root's rights";
        return run;
    };
    auto first = std::async(std::launch::async, runAsMobile, "first");
    auto second = std::async(std::launch::async, runAsMobile, "second");
    const Run one = first.get();
    const Run other = second.get();
    EXPECT_EQ(one.thread, other.thread);
    EXPECT_NE(one.thread, std::this_thread::get_id());
    EXPECT_FALSE(one.wroteAsRoot);
    EXPECT_FALSE(other.wroteAsRoot);
    EXPECT_EQ(ownerOf(kFolder + "/first"), kMobile.user);
    EXPECT_EQ(ownerOf(kFolder + "/second"), kMobile.user);

    std::thread::id rootThread;
    ASSERT_TRUE(fnd::runAs(kRoot, [&] { rootThread = std::this_thread::get_id(); }));
    EXPECT_NE(rootThread, one.thread);
}

TEST_F(OwnerThreadTest, WorkRunFromAnOwnersThreadRunsThereAtOnceWithTheRightsItNames) {
    std::thread::id outer, sameOwner, otherOwner;
    bool rootInside = false, mobileAgain = true;
    const auto ran = fnd::runAs(kMobile, [&] {
        outer = std::this_thread::get_id();
        EXPECT_TRUE(fnd::runAs(kMobile, [&] { sameOwner = std::this_thread::get_id(); }));
        EXPECT_TRUE(fnd::runAs(kRoot, [&] {
            otherOwner = std::this_thread::get_id();
            rootInside = writesAsRoot();
        }));
        mobileAgain = !writesAsRoot();
        ASSERT_TRUE(fnd::createFile(kFolder + "/after", "x"));
    });
    ASSERT_TRUE(ran) << ran.error().text;
    EXPECT_EQ(sameOwner, outer);
    EXPECT_EQ(otherOwner, outer);
    EXPECT_TRUE(rootInside);
    EXPECT_TRUE(mobileAgain) << "the mobile user's thread kept root's rights after the call";
    EXPECT_EQ(ownerOf(kFolder + "/after"), kMobile.user);
}

TEST_F(OwnerThreadTest, WhatTheWorkThrowsReachesTheCallerAndTheThreadGoesOn) {
    EXPECT_THROW((void)fnd::runAs(kMobile, [] { throw std::runtime_error("refused by the work"); }),
                 std::runtime_error);
    const int answer = fnd::answerOf([](const std::function<void()>& run) { ASSERT_TRUE(fnd::runAs(kMobile, run)); },
                                     [] { return 42; });
    EXPECT_EQ(answer, 42);
}

} // namespace
