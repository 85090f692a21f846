// Conformance cases of a storage changed by someone else while a backup stores into it: another phone takes this
// phone's backups over (renames this phone's folder to its own name) while the run goes on. The run then fails, or
// its session is whole where this phone's folder is: it never ends with a history file that lists a session this
// phone cannot restore.
#include "StorageConformance.h"

#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"

#include "storage/StorageLayout.h"

#include <gmock/gmock.h>

using ::testing::Contains;
using ::testing::Not;

namespace tessaly::testing {

namespace {

constexpr char kTakingPhone[] = "Taking iPhone";

} // namespace

TEST_P(StorageConformanceTest, APhonesFolderTakenOverDuringABackupLeavesNoSessionItCannotRestore) {
    if (!fixture().hasDeviceFolders()) GTEST_SKIP() << "no device folders on this storage";
    struct Case {
        const char* name;
        // Whether this phone had stored a session before the run (its folder was there when the run began).
        bool earlierSession;
        // The parts stored before the other phone renames the folder; the rest are stored after it.
        size_t partsBefore;
    };
    const std::vector<std::pair<std::string, std::string>> parts = {{"first.part", "one"}, {"second.part", "two"}};
    bool fresh = true;
    for (const Case& item : {Case{"renamed between two parts", false, 1}, Case{"renamed before the history", false, 2},
                             Case{"an earlier session, renamed between two parts", true, 1}}) {
        SCOPED_TRACE(item.name);
        if (!fresh) {
            TearDown();
            SetUp();
        }
        fresh = false;
        if (item.earlierSession) {
            storeSessionFile(session(1), "earlier.part", "earlier");
            expectSuccess([&] { backend().uploadBackupHistory("earlier", session(1)); });
        }
        const fnd::Date date = session(2);
        expectSuccess([&] { backend().createDirectoryDated(date); });
        std::vector<std::shared_ptr<StorageCallRecorder>> calls;
        for (size_t index = 0; index < parts.size(); ++index) {
            if (index == item.partsBefore) {
                ASSERT_TRUE(fixture().renameDeviceFolderTo(kTakingPhone));
            }
            const std::string local = temporaryFolder() + "/" + parts[index].first;
            writeFile(local, parts[index].second);
            calls.push_back(
                StorageCallRecorder::callOnWorker(backend(), [&] { backend().uploadFile(local, date, std::nullopt); }));
            // A run stops at its first failure.
            if (calls.back()->failureCount() > 0) break;
        }
        if (item.partsBefore == parts.size()) {
            ASSERT_TRUE(fixture().renameDeviceFolderTo(kTakingPhone));
        }
        if (calls.back()->failureCount() == 0) {
            calls.push_back(StorageCallRecorder::callOnWorker(
                backend(), [&] { backend().uploadBackupHistory("history", date); }));
        }

        const auto& last = *calls.back();
        ASSERT_EQ(last.answerCount(), 1u);
        if (last.successCount() == 1) {
            // Done: the session is whole, and in this phone's folder.
            EXPECT_EQ(fixture().storedFileContents(historyFileName(date)), "history");
            for (const auto& [name, bytes] : parts) {
                EXPECT_EQ(fixture().storedFileContents(sessionFolderName(date) + "/" + name), bytes) << name;
            }
        } else {
            // Failed, for the folder that went: nothing to repeat, nothing of the sign-in or of the room.
            EXPECT_EQ(last.lastFailureCause(), StorageFailureCause::NotFound) << last.lastFailureText().value_or("");
            EXPECT_FALSE(fixture().storedEntryExists(historyFileName(date)));
        }
        // What this phone's folder lists now is what this phone can restore.
        onWorker([&] { backend().flushCache(); });
        onWorker([&] { backend().loadMostRecentBackupSession(); });
        if (last.failureCount() == 1) {
            EXPECT_THAT(backend().existingFiles().value_or(std::vector<std::string>{}),
                        Not(Contains(historyFileName(date))));
        }
        // The phone that took the folder over has it with what it held.
        EXPECT_TRUE(fixture().otherDeviceFolderExists(kTakingPhone));
    }
}

} // namespace tessaly::testing
