// What a backup run says is stored is on the disk: the moment the run has ended, every file of the session that the
// history lists, plain and encrypted, has no page in the page cache that is still to be written (read with
// cachestat(2)), so that a power loss then leaves no listed session with empty or short parts.
#include "engine/backup/BackupTestSupport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaly::backup_testing {
namespace {

constexpr size_t kMiB = 1048576;
// The call's number and records on every architecture the kernel has it for (since 6.5); the headers here may
// predate it.
constexpr long kCachestat = 451;
struct CachestatRange {
    uint64_t offset = 0;
    uint64_t length = 0; // 0: to the end of the file
};
struct Cachestat {
    uint64_t cached = 0, dirty = 0, writeback = 0, evicted = 0, recentlyEvicted = 0;
};

// The page-cache state of the whole file; none when the kernel cannot tell.
std::optional<Cachestat> cacheStateOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    CachestatRange range;
    Cachestat state;
    const long answered = ::syscall(kCachestat, fd, &range, &state, 0);
    ::close(fd);
    if (answered != 0) return std::nullopt;
    return state;
}

class DurableSessionTest : public BackupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DurableSessionTest, EveryFileOfAListedSessionIsOnTheDiskWhenTheRunEnds) {
    if (!cacheStateOf("/etc/passwd")) GTEST_SKIP() << "the kernel has no cachestat(2) (" << std::strerror(errno) << ")";
    choose({StockAppKind::Calendar, StockAppKind::Notes});
    if (GetParam()) {
        fEncryptBackupEnabled = true;
        manager_->setEncryptionKey("a password");
    }
    // Parts of the settings' 20 MiB and more, random so that nothing packs them smaller.
    commandOutput("head -c " + std::to_string(45 * kMiB) + " /dev/urandom > /var/mobile/Library/Calendar/big.bin");

    auto session = runBackup();

    ASSERT_TRUE(session);
    ASSERT_TRUE(fs::is_regular_file(historyFile(session->sessionDate()))) << "the history lists the session";
    size_t files = 0;
    uint64_t cachedPages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sessionFolder(*session))) {
        if (!entry.is_regular_file()) continue;
        const auto state = cacheStateOf(entry.path().string());
        ASSERT_TRUE(state) << entry.path();
        ++files;
        cachedPages += state->cached;
        EXPECT_EQ(state->dirty, 0u) << entry.path() << " has pages not yet written";
        EXPECT_EQ(state->writeback, 0u) << entry.path() << " has pages still being written";
    }
    EXPECT_GE(files, 5u) << "three parts of the calendar, one of the notes, and their indexes";
    // The parts were just written: what was read above is the page cache they are in, not an empty one.
    EXPECT_GT(cachedPages, 0u);
    std::error_code ignored;
    fs::remove("/var/mobile/Library/Calendar/big.bin", ignored);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, DurableSessionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

} // namespace
} // namespace tessaly::backup_testing
