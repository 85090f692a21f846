#pragma once
// A backup on a service slow to list what it has just stored: what the backend made and stored it knows from the
// service's answers through the listing that follows the backup, and a deletion removes it all the same. What it
// made never outlives a flush: a session another device deleted is not listed after the next reload, and fetching
// from it answers that it is not found.
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"

#include "core/Supervisor.h"
#include "storage/StorageLayout.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <string>

namespace tessaly::testing {

// `holdBack(n)`: the service leaves what is stored from then on out of its folder's next n listings.
// `onService(path)`: whether the service holds the item of that path below this device's folder (a file under the
// name the program gives it).
template <class Helper>
void expectWhatWasJustStoredIsFoundWhileTheServiceIsSlowToListIt(
    Helper& helper, const std::function<void(int)>& holdBack, const std::function<bool(const std::string&)>& onService) {
    const auto succeeds = [&](const std::function<void()>& operation) {
        const auto recorder = StorageCallRecorder::callOnWorker(helper, operation);
        return recorder->successCount() == 1 && recorder->answerCount() == 1;
    };
    // The device's folder with a session the service lists at once.
    const fnd::Date earlier = session(1);
    ASSERT_TRUE(succeeds([&] { helper.createDirectoryDated(earlier); }));
    ASSERT_TRUE(succeeds([&] { helper.uploadBackupHistory("history 1", earlier); }));

    holdBack(1);
    const fnd::Date date = session(2);
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES-000";
    writeFile(local, "notes");
    ASSERT_TRUE(succeeds([&] { helper.createDirectoryDated(date); }));
    ASSERT_TRUE(succeeds([&] { helper.createDirectoryForDate("NOTES", date); }));
    ASSERT_TRUE(succeeds([&] { helper.uploadFile(local, date, std::string("NOTES")); }));
    ASSERT_TRUE(succeeds([&] { helper.uploadBackupHistory("history 2", date); }));
    const std::string newest = historyFileName(date);
    const std::string fetched = Supervisor::sharedSupervisor().temporaryDirectory() + "/" + newest;

    // The session's own listing leaves its file out: it is known from the upload's answer.
    std::filesystem::remove(local);
    EXPECT_TRUE(succeeds([&] { helper.loadFile("NOTES-000", date, std::string("NOTES")); }))
        << helper.errorMessage().value_or("");
    EXPECT_EQ(readFile(local), "notes");

    struct Case {
        const char* name;
        std::function<void()> before;
    };
    const Case cases[] = {
        // What a backup does once its history file is stored, then the main screen's load.
        {"after the listing that follows a backup", [&] { onWorker([&] { helper.loadDefaultBackupDetails(); }); }},
        // Read again from the service, which lists it by now.
        {"after a flush", [&] { helper.flushCache(); }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        item.before();
        std::filesystem::remove(fetched);
        EXPECT_TRUE(succeeds([&] { helper.loadMostRecentBackupSession(); })) << helper.errorMessage().value_or("");
        EXPECT_THAT(helper.existingFiles(),
                    ::testing::Optional(::testing::ElementsAre(historyFileName(earlier), newest)));
        EXPECT_EQ(readFile(fetched), "history 2");
    }
    // Deleted by this program, a file the service does not list yet is gone from the service and from what the
    // program knows.
    helper.flushCache();
    EXPECT_TRUE(succeeds([&] { helper.deleteBackupSession(date); })) << helper.errorMessage().value_or("");
    EXPECT_FALSE(onService(newest));
    EXPECT_FALSE(onService(sessionFolderName(date)));
    helper.flushCache();
    EXPECT_TRUE(succeeds([&] { helper.loadMostRecentBackupSession(); }));
    EXPECT_THAT(helper.existingFiles(), ::testing::Optional(::testing::ElementsAre(historyFileName(earlier))));
    std::filesystem::remove(local);
}

// `removeOnService(path)`: another device removes the item of that path below this device's folder (a file under
// the name the program gives it).
template <class Helper>
void expectASessionDeletedElsewhereIsGoneAfterAReload(Helper& helper,
                                                      const std::function<void(const std::string&)>& removeOnService) {
    const auto answer = [&](const std::function<void()>& operation) {
        return StorageCallRecorder::callOnWorker(helper, operation);
    };
    const fnd::Date earlier = session(1);
    const fnd::Date lost = session(2);
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES-000";
    for (const fnd::Date date : {earlier, lost}) {
        writeFile(local, "notes");
        ASSERT_EQ(answer([&] { helper.createDirectoryDated(date); })->successCount(), 1u);
        ASSERT_EQ(answer([&] { helper.uploadFile(local, date, std::nullopt); })->successCount(), 1u);
        ASSERT_EQ(answer([&] { helper.uploadBackupHistory("history", date); })->successCount(), 1u);
    }
    removeOnService(historyFileName(lost));
    removeOnService(sessionFolderName(lost));

    helper.flushCache();
    EXPECT_EQ(answer([&] { helper.loadMostRecentBackupSession(); })->successCount(), 1u);
    EXPECT_THAT(helper.existingFiles(), ::testing::Optional(::testing::ElementsAre(historyFileName(earlier))));
    std::filesystem::remove(local);
    const auto fetch = answer([&] { helper.loadFile("NOTES-000", lost, std::nullopt); });
    ASSERT_EQ(fetch->failureCount(), 1u);
    EXPECT_EQ(fetch->lastFailureCause(), StorageFailureCause::NotFound) << fetch->lastFailureText().value_or("");
    EXPECT_FALSE(std::filesystem::exists(local));
}

} // namespace tessaly::testing
