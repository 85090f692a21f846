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

} // namespace
} // namespace tessaly
