// A thread that takes on the mobile user's rights inside the device: what it makes is the mobile user's, it cannot
// write where that user cannot, the other threads keep root's rights meanwhile, and root's come back afterwards.
#include "fnd/files/File.h"
#include "fnd/files/FileUser.h"
#include "fnd/files/HeldFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t kMobile = 501;

uint32_t ownerOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : UINT32_MAX;
}

TEST(FileUser, OnlyTheCallingThreadWritesWithTheUsersRightsAndOnlyWhileItHoldsThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string folder = "/var/mobile/file-user-test";
    ASSERT_TRUE(fnd::removeTree(folder));
    ASSERT_TRUE(fnd::createFolder(folder));
    ASSERT_EQ(::chown(folder.c_str(), kMobile, kMobile), 0);
    // A thread that runs already (a new one starts with the identity of the thread that starts it).
    std::promise<void> go;
    auto other = std::async(std::launch::async, [started = go.get_future()]() mutable {
        started.wait();
        return fnd::createFile("/etc/file-user-other", "x").ok();
    });
    {
        auto user = fnd::FileUser::become(kMobile, kMobile);
        ASSERT_TRUE(user) << user.error().text;
        ASSERT_TRUE(fnd::createFile(folder + "/made", "x"));
        EXPECT_EQ(ownerOf(folder + "/made"), kMobile);
        EXPECT_EQ(fnd::createFile("/etc/file-user-test", "x").error().failure, fnd::FileFailure::PermissionDenied);
        // Another thread at the same time still writes as root.
        go.set_value();
        EXPECT_TRUE(other.get());
        EXPECT_EQ(ownerOf("/etc/file-user-other"), 0u);
        // Taken on again while held, the rights stay the user's until the outer hold ends.
        { auto again = fnd::FileUser::become(kMobile, kMobile); }
        EXPECT_FALSE(fnd::createFile("/etc/file-user-test", "x"));
    }
    ASSERT_TRUE(fnd::createFile("/etc/file-user-test", "x"));
    EXPECT_EQ(ownerOf("/etc/file-user-test"), 0u);
    // Root's commands still reach the process's own descriptors, as a held folder's path needs.
    auto held = fnd::HeldFolder::open(folder);
    ASSERT_TRUE(held);
    EXPECT_EQ(std::system(("test -d " + held.value().path()).c_str()), 0);
    (void)fnd::removeFile("/etc/file-user-test");
    (void)fnd::removeFile("/etc/file-user-other");
    (void)fnd::removeTree(folder);
}

} // namespace
