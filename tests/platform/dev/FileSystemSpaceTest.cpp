// Free space is measured anew on every question.
#include "dev/FileSystemSpace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The folder is a small file system of the device's own (see the suite's device options): nothing but this test
// writes to it, so one look tells.
TEST(FileSystemSpace, FollowsWhatIsWritten) {
    const std::string folder = "/tmp/space-check";
    constexpr std::uint64_t kWritten = 32u << 20;
    constexpr std::uint64_t kSeen = kWritten * 9 / 10;
    auto before = dev::fileSystemSpace(folder);
    ASSERT_TRUE(before);
    EXPECT_GT(before->totalBytes, 0u);
    EXPECT_LE(before->freeBytes, before->totalBytes);
    {
        std::ofstream file(folder + "/filler", std::ios::binary);
        std::string block(1 << 20, 'x');
        for (std::uint64_t i = 0; i < kWritten / block.size(); ++i) file << block;
    }
    auto after = dev::fileSystemSpace(folder + "/filler");
    ASSERT_TRUE(after);
    std::filesystem::remove(folder + "/filler");
    auto freed = dev::fileSystemSpace(folder);
    ASSERT_TRUE(freed);
    EXPECT_LE(after->freeBytes + kSeen, before->freeBytes) << "32 MiB less room while the file is there";
    EXPECT_LE(after->freeBytes + kSeen, freed->freeBytes) << "and back once it is gone";
}

TEST(FileSystemSpace, AMissingPathHasNoAnswer) {
    EXPECT_EQ(dev::fileSystemSpace("/tmp/no/such/folder"), std::nullopt);
}

} // namespace
