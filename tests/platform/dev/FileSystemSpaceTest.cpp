// Free space is measured anew on every question.
#include "dev/FileSystemSpace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(FileSystemSpace, FollowsWhatIsWritten) {
    const std::string folder = "/tmp/space-check";
    std::filesystem::create_directories(folder);
    auto before = dev::fileSystemSpace(folder);
    ASSERT_TRUE(before);
    EXPECT_GT(before->totalBytes, 0u);
    EXPECT_LE(before->freeBytes, before->totalBytes);

    constexpr std::uint64_t kWritten = 32u << 20;
    {
        std::ofstream file(folder + "/filler", std::ios::binary);
        std::string block(1 << 20, 'x');
        for (std::uint64_t i = 0; i < kWritten / block.size(); ++i) file << block;
    }
    auto after = dev::fileSystemSpace(folder + "/filler");
    ASSERT_TRUE(after);
    EXPECT_LE(after->freeBytes + kWritten * 9 / 10, before->freeBytes) << "32 MiB less room";
    std::filesystem::remove(folder + "/filler");
    EXPECT_GT(dev::fileSystemSpace(folder)->freeBytes, after->freeBytes);
}

TEST(FileSystemSpace, AMissingPathHasNoAnswer) {
    EXPECT_EQ(dev::fileSystemSpace("/tmp/no/such/folder"), std::nullopt);
}

} // namespace
