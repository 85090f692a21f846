// apt's status lines as the restore reads them for its progress bar.
#include "engine/AptUpdateProgress.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(AptStatus, TheLastDownloadLineGivesThePercentage) {
    const struct {
        const char* status;
        std::optional<double> percent;
    } cases[] = {
        {"", std::nullopt},
        {"pmstatus:dpkg-exec:0:Running dpkg\n", std::nullopt},
        {"dlstatus:1:0.0000:Retrieving file 1 of 3\n", 0.0},
        {"dlstatus:1:12.5:Retrieving file 1 of 3\ndlstatus:2:66.6667:Retrieving file 2 of 3\n", 66.6667},
        // A line apt is still writing, and one that is not a number, leave the last whole one standing.
        {"dlstatus:1:40:Retrieving file 1 of 2\ndlstatus:2:7", 40.0},
        {"dlstatus:1:40:Retrieving\ndlstatus:2:abc:Retrieving\n", 40.0},
        {"dlstatus:1:250:beyond\n", 100.0},
        {"dlstatus:1:-3:below\n", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(lastAptDownloadPercent(c.status), c.percent);
    }
}

// An update's output as apt-get writes it: a repository nobody serves, one signed by a key the device lacks (both
// lines that name it), and one that updated.
TEST(AptStatus, TheUpdateNamesTheRepositoriesWhoseListsDidNotCome) {
    const char* output =
        "Hit:1 http://127.0.0.1:4000 ./ InRelease\n"
        "Get:2 http://127.0.0.1:5000 ./ InRelease [1,234 B]\n"
        "Err:2 http://127.0.0.1:5000 ./ InRelease\n"
        "  The following signatures couldn't be verified because the public key is not available: NO_PUBKEY 0123\n"
        "Err:3 http://127.0.0.1:9 ./ InRelease\n"
        "  Could not connect to 127.0.0.1:9 (127.0.0.1). - connect (111: Connection refused)\n"
        "Reading package lists...\n"
        "W: GPG error: http://127.0.0.1:5000 ./ InRelease: The following signatures couldn't be verified because the "
        "public key is not available: NO_PUBKEY 0123\n"
        "E: The repository 'http://127.0.0.1:5000 ./ InRelease' is not signed.\n"
        "W: Failed to fetch http://127.0.0.1:9/./InRelease  Could not connect to 127.0.0.1:9 (127.0.0.1).\n";
    const auto failures = repositoryUpdateFailures(output);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].uri, "http://127.0.0.1:5000");
    EXPECT_EQ(failures[0].cause, RepositoryUpdateFailure::Cause::KeyMissing);
    EXPECT_EQ(failures[1].uri, "http://127.0.0.1:9");
    EXPECT_EQ(failures[1].cause, RepositoryUpdateFailure::Cause::Unreachable);
    EXPECT_NE(failures[1].detail.find("Connection refused"), std::string::npos);
    // A repository's link as the package manager keeps it, with its closing "/" or an old flat distribution.
    EXPECT_TRUE(failureOfRepository(failures, "http://127.0.0.1:9/"));
    EXPECT_TRUE(failureOfRepository(failures, "http://127.0.0.1:5000/ ./"));
    EXPECT_FALSE(failureOfRepository(failures, "http://127.0.0.1:4000/"));
    EXPECT_FALSE(failureOfRepository(failures, "http://127.0.0.1:90/"));
}

} // namespace
} // namespace tessaly
