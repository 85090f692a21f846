// The temporary folder (/var/tmp) lies on a file system of 160 MiB of its own here, the restored folder on the
// device's disk. A folder's archive of a few hundred bytes that decompresses to 512 MiB is refused once it stages a
// little more than the session records of the folder, which is far less than that file system could take: the staging
// never holds it near full, and the person reads that the backup is damaged, not that the device lacks room.
#include "engine/appdata/AppDataTestSupport.h"

#include "engine/ArchivableFolderRestoreOperation.h"
#include "model/ArchivableFolder.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace tessaly::backup_testing {
namespace {

constexpr char kBlacklist[] = "/var/mobile/Library/iBlacklist";
constexpr char kStoredName[] = "iBlacklist.tbz";
constexpr uint64_t kMiB = uint64_t{1} << 20;

uint64_t usedBytes(const char* path) {
    struct statvfs info{};
    if (::statvfs(path, &info) != 0) return 0;
    return static_cast<uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
}

using StagingBoundTest = AppDataTest;

TEST_F(StagingBoundTest, AFolderArchiveThatStagesFarPastItsMeasureIsRefusedWithinIt) {
    ASSERT_LT(usedBytes("/var/tmp"), 16 * kMiB);
    sh(std::string("mkdir -p ") + kBlacklist + "/lists && echo blocked > " + kBlacklist + "/lists/blocked.txt");
    auto session = backUpFolders({std::make_shared<ArchivableFolder>(CydiaFileManager::folderCatalogueContext(),
                                                                     "iBlackList", std::nullopt, 17, kBlacklist,
                                                                     false, false, false)});
    const auto measure = session->archiveMeasure(kStoredName);
    ASSERT_TRUE(measure);
    ASSERT_LT(measure->bytes, kMiB);
    // What the restore fetches in its place: bzip2 of 512 MiB of zeros, a few hundred bytes.
    sh("head -c 536870912 /dev/zero | bzip2 -9 > '" + sessionFolder(*session) + "/" + kStoredName + "'");
    ASSERT_LT(fs::file_size(sessionFolder(*session) + "/" + kStoredName), 4096u);
    sh(std::string("rm -rf ") + kBlacklist);
    ASSERT_TRUE(restoredSessionOf(session));

    const uint64_t before = usedBytes("/var/tmp");
    std::atomic<bool> done{false};
    std::atomic<uint64_t> peak{before};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), usedBytes("/var/tmp"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto step = std::make_shared<ArchivableFolderRestoreOperation>();
    runStep(step);
    done = true;
    sampler.join();

    ASSERT_EQ(step->problems().size(), 1u);
    const RestoreProblem problem = step->problems().front();
    EXPECT_EQ(problem.item, "iBlackList");
    EXPECT_EQ(problem.reason, RestoreReason::TooLarge) << problem.line();
    EXPECT_THAT(problem.line(), ::testing::HasSubstr("damaged"));
    // The bound is the measure and 64 MiB of slack; the free space alone would have let 96 MiB be staged.
    const uint64_t bound = DataRestoreOperation::unpackLimitOfRecordedBytes(measure->bytes);
    EXPECT_LE(peak - before, bound + 2 * kMiB) << "staged " << (peak - before) << " bytes";
    EXPECT_LE(usedBytes("/var/tmp"), before + kMiB) << "what was staged stays";
    EXPECT_FALSE(fs::exists(kBlacklist));
}

} // namespace
} // namespace tessaly::backup_testing
