// Free space is measured anew on every question.
#include "dev/FileSystemSpace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The device's temporary folder lies on the disk that every suite running beside this one writes to and frees, so
// one look can meet another suite's removal: the file's 32 MiB must show in one of a few tries.
TEST(FileSystemSpace, FollowsWhatIsWritten) {
    const std::string folder = "/tmp/space-check";
    std::filesystem::create_directories(folder);
    constexpr std::uint64_t kWritten = 32u << 20;
    constexpr std::uint64_t kSeen = kWritten * 9 / 10;
    bool followed = false;
    for (int attempt = 0; attempt < 5 && !followed; ++attempt) {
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
        followed = after->freeBytes + kSeen <= before->freeBytes && after->freeBytes + kSeen <= freed->freeBytes;
    }
    EXPECT_TRUE(followed) << "32 MiB less room while the file is there, and back once it is gone";
}

TEST(FileSystemSpace, AMissingPathHasNoAnswer) {
    EXPECT_EQ(dev::fileSystemSpace("/tmp/no/such/folder"), std::nullopt);
}

} // namespace
