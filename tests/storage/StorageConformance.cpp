// The conformance cases of the storage interface, run for every backend that instantiates the suite.
#include "StorageConformance.h"

#include "CancelDuringCall.h"
#include "FakeHistoryReceiver.h"
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"

#include "core/Supervisor.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/StorageLayout.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <chrono>
#include <cstdint>
#include <latch>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

namespace tessaly::testing {

namespace {

std::string history(int number) { return historyFileName(session(number)); }

std::string folderOf(int number) { return sessionFolderName(session(number)); }

} // namespace

void StorageConformanceTest::SetUp() {
    Supervisor::sharedSupervisor().resetCancelStatus();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temporaryFolder(), ec)) fs::remove_all(entry.path(), ec);
    fixture_ = GetParam().makeFixture();
    backend_ = fixture_->makeBackend();
    ASSERT_TRUE(backend_);
}

void StorageConformanceTest::TearDown() {
    Supervisor::sharedSupervisor().resetCancelStatus();
    Supervisor::sharedSupervisor().setHistoryReceiver({});
}

std::string StorageConformanceTest::temporaryFolder() { return Supervisor::sharedSupervisor().temporaryDirectory(); }

std::string StorageConformanceTest::storeSessionFile(fnd::Date date, const std::string& name,
                                                     const std::string& bytes) {
    const std::string local = temporaryFolder() + "/" + name;
    writeFile(local, bytes);
    onWorker([&] {
        backend().createDirectoryDated(date);
        backend().uploadFile(local, date, std::nullopt);
    });
    return local;
}

void StorageConformanceTest::expectSuccess(const std::function<void()>& operation) { expectAnswer(operation, true); }

void StorageConformanceTest::expectFailure(const std::function<void()>& operation) { expectAnswer(operation, false); }

void StorageConformanceTest::expectAnswer(const std::function<void()>& operation, bool success) {
    const auto caller = StorageCallRecorder::callOnWorker(backend(), operation);
    EXPECT_EQ(caller->successCount(), success ? 1u : 0u);
    EXPECT_EQ(caller->failureCount(), success ? 0u : 1u);
    // A failure says why in its own answer.
    if (!success) { EXPECT_TRUE(caller->lastFailureText().has_value()) << "a failure answered without its text"; }
    lastSuccessPath_ = caller->lastSuccessPath();
}

TEST_P(StorageConformanceTest, ListsHistoryFilesOldestFirstAndFetchesTheNewest) {
    fixture().storeFile(history(3), "third");
    fixture().storeFile(history(1), "first");
    fixture().storeFile(history(2), "second");

    expectSuccess([&] { backend().loadMostRecentBackupSession(); });

    EXPECT_THAT(backend().existingFiles(), Optional(ElementsAre(history(1), history(2), history(3))));
    EXPECT_EQ(readFile(temporaryFolder() + "/" + history(3)), "third");
}

TEST_P(StorageConformanceTest, EmptyStorageHasNoHistory) {
    expectFailure([&] { backend().loadMostRecentBackupSession(); });

    EXPECT_THAT(backend().existingFiles(), Optional(IsEmpty()));
}

TEST_P(StorageConformanceTest, StoredHistoryBecomesTheNewestEntry) {
    fixture().storeFile(history(1), "first");
    onWorker([&] { backend().loadMostRecentBackupSession(); });

    for (const std::string text : {"encoded session", "encoded again"}) {
        expectSuccess([&] { backend().uploadBackupHistory(text, session(2)); });
        EXPECT_EQ(fixture().storedFileContents(history(2)), text);
        // Storing the same session again keeps one entry for it.
        EXPECT_THAT(backend().existingFiles(), Optional(ElementsAre(history(1), history(2))));
    }
}

TEST_P(StorageConformanceTest, DroppedNewestEntryFallsBackToTheNextNewestWithoutListingAgain) {
    fixture().storeFile(history(1), "first");
    fixture().storeFile(history(2), "second");
    onWorker([&] { backend().loadMostRecentBackupSession(); });
    // The data manager falls back past an unreadable newest file; a file stored meanwhile by someone else is not
    // looked for.
    fixture().storeFile(history(3), "third");

    onWorker([&] { backend().loadNextNewestBackupSession(); });
    EXPECT_EQ(readFile(temporaryFolder() + "/" + history(1)), "first");
    EXPECT_THAT(backend().existingFiles(), Optional(ElementsAre(history(1))));

    expectFailure([&] { backend().loadNextNewestBackupSession(); });
    EXPECT_THAT(backend().existingFiles(), Optional(IsEmpty()));
}

TEST_P(StorageConformanceTest, SessionFilesAreStoredAndFetchedBack) {
    const fnd::Date date = session(1);
    expectSuccess([&] { backend().createDirectoryDated(date); });
    for (const char* folder : {"DEBS", "APPLICATIONS_DATA"}) {
        expectSuccess([&] { backend().createDirectoryForDate(folder, date); });
    }
    struct Case {
        const char* localName;
        std::optional<std::string> uploadFolder;
        // How a restore asks for it again.
        std::string fetchName;
        std::optional<std::string> fetchFolder;
    };
    const Case cases[] = {
        {"PREFERENCES.idx", std::nullopt, "PREFERENCES.idx", std::nullopt},
        {"com.example.tweak_1.0_iphoneos-arm.deb", "DEBS", "com.example.tweak_1.0_iphoneos-arm.deb", "DEBS"},
        // The application restore names the sub-folder inside the file name.
        {"My%20App.tbz", "APPLICATIONS_DATA", "APPLICATIONS_DATA/My%20App.tbz", std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.fetchName);
        const std::string local = temporaryFolder() + "/" + item.localName;
        const std::string bytes = std::string("bytes of ") + item.localName + std::string(1, '\0') + "\xff";
        writeFile(local, bytes);
        expectSuccess([&] { backend().uploadFile(local, date, item.uploadFolder); });
        const std::string stored =
            folderOf(1) + "/" + (item.uploadFolder ? *item.uploadFolder + "/" : std::string()) + item.localName;
        EXPECT_EQ(fixture().storedFileContents(stored), bytes);

        // A stale copy of the same name in the temporary folder gives way to the fetched one.
        writeFile(local, "stale");
        expectSuccess([&] { backend().loadFile(item.fetchName, date, item.fetchFolder); });
        EXPECT_EQ(lastSuccessPath(), local);
        EXPECT_EQ(readFile(local), bytes);
    }
}

TEST_P(StorageConformanceTest, UploadReplacesAFileOfTheSameName) {
    const fnd::Date date = session(1);
    onWorker([&] { backend().createDirectoryDated(date); });
    const std::string local = temporaryFolder() + "/CONTACTS.idx";
    for (const char* contents : {"CONTACTS-000\n", "CONTACTS-000\nCONTACTS-001\n"}) {
        writeFile(local, contents);
        expectSuccess([&] { backend().uploadFile(local, date, std::nullopt); });
        EXPECT_EQ(fixture().storedFileContents(folderOf(1) + "/CONTACTS.idx"), contents);
    }
}

TEST_P(StorageConformanceTest, MissingFilesFailOnceAndSetTheError) {
    const fnd::Date date = session(1);
    onWorker([&] { backend().createDirectoryDated(date); });

    expectFailure([&] { backend().loadFile("NOTES.idx", date, std::nullopt); });
    EXPECT_FALSE(fs::exists(temporaryFolder() + "/NOTES.idx"));
    expectFailure([&] { backend().uploadFile(temporaryFolder() + "/never-made.tbz", date, std::nullopt); });
    // The next operation starts without the old error.
    expectSuccess([&] { backend().createDirectoryDated(date); });
}

TEST_P(StorageConformanceTest, NamesThatWouldLeaveTheSessionAreRefused) {
    const fnd::Date date = session(1);
    onWorker([&] { backend().createDirectoryDated(date); });
    const std::string local = temporaryFolder() + "/SAFARI-000";
    writeFile(local, "data");
    const std::vector<std::function<void()>> operations = {
        [&] { backend().loadFile("../../etc/passwd", date, std::nullopt); },
        [&] { backend().loadFile("passwd", date, std::string("../../../etc")); },
        [&] { backend().loadFile("APPLICATIONS_DATA//x.tbz", date, std::nullopt); },
        [&] { backend().createDirectoryForDate("../escaped", date); },
        [&] { backend().createDirectoryForDate("a/./b", date); },
        [&] { backend().uploadFile(local, date, std::string("..")); },
        [&] { backend().uploadFile(local, date, std::string("SAFARI\n")); },
    };
    for (size_t index = 0; index < operations.size(); ++index) {
        SCOPED_TRACE(index);
        expectFailure(operations[index]);
    }
    EXPECT_TRUE(fs::exists(local));
    EXPECT_FALSE(fixture().storedEntryExists("escaped"));
    EXPECT_FALSE(fs::exists(temporaryFolder() + "/passwd"));
}

TEST_P(StorageConformanceTest, DeletingASessionRemovesItsFilesAndItsName) {
    onWorker([&] { backend().loadMostRecentBackupSession(); });
    for (int number : {1, 2}) {
        onWorker([&] { backend().uploadBackupHistory("session " + std::to_string(number), session(number)); });
        onWorker([&] { backend().createDirectoryDated(session(number)); });
    }
    storeSessionFile(session(1), "NOTES.idx", "NOTES-000\n");

    expectSuccess([&] { backend().deleteBackupSession(session(1)); });

    EXPECT_FALSE(fixture().storedEntryExists(history(1)));
    EXPECT_FALSE(fixture().storedEntryExists(folderOf(1)));
    EXPECT_TRUE(fixture().storedEntryExists(history(2)));
    EXPECT_TRUE(fixture().storedEntryExists(folderOf(2)));
    EXPECT_THAT(backend().existingFiles(), Optional(ElementsAre(history(2))));

    expectFailure([&] { backend().deleteBackupSession(std::nullopt); });
}

TEST_P(StorageConformanceTest, DeviceFoldersAreListedRenamedAndDeleted) {
    if (!fixture().hasDeviceFolders()) GTEST_SKIP() << "no device folders on this storage";
    fixture().storeOtherDeviceFolder("Other iPhone");
    expectSuccess([&] { backend().loadAvailableDeviceBackups(); });
    EXPECT_THAT(backend().availableDeviceBackups(), ::testing::Contains("Other iPhone"));
    expectSuccess([&] { backend().loadBackupDetailsForDevice("Other iPhone"); });
    expectSuccess([&] { backend().moveFromPath("Other iPhone", "Renamed iPhone"); });
    EXPECT_TRUE(fixture().otherDeviceFolderExists("Renamed iPhone"));
    EXPECT_FALSE(fixture().otherDeviceFolderExists("Other iPhone"));
    expectSuccess([&] { backend().deleteBackupForDeviceId("Renamed iPhone"); });
    EXPECT_FALSE(fixture().otherDeviceFolderExists("Renamed iPhone"));
}

TEST_P(StorageConformanceTest, DeviceOperationsFailWithoutDeviceFolders) {
    if (fixture().hasDeviceFolders()) GTEST_SKIP() << "this storage has device folders";
    fixture().storeFile(history(1), "first");
    const std::vector<std::function<void()>> operations = {
        [&] { backend().loadAvailableDeviceBackups(); },
        [&] { backend().loadBackupDetailsForDevice("Other iPhone"); },
        [&] { backend().moveFromPath(history(1), "moved"); },
        [&] { backend().deleteBackupForDeviceId(history(1)); },
    };
    for (size_t index = 0; index < operations.size(); ++index) {
        SCOPED_TRACE(index);
        expectFailure(operations[index]);
    }
    EXPECT_EQ(fixture().storedFileContents(history(1)), "first");
    EXPECT_THAT(backend().availableDeviceBackups(), IsEmpty());
}

TEST_P(StorageConformanceTest, AnswersFreeSpaceAndItsUploadLimit) {
    backend().refreshFreeSpace();
    EXPECT_GT(backend().freeSpace(), 0.0);
    EXPECT_EQ(backend().fileSizeUploadLimit(), fixture().expectedUploadLimit());
}

TEST_P(StorageConformanceTest, EachCancelledCallAnswersItsFailureOnce) {
    const fnd::Date date = session(1);
    storeSessionFile(date, "HEALTH.idx", "HEALTH-000\n");
    Supervisor::sharedSupervisor().setFCanceled(true);
    // Silence would leave the caller to guess: every backend answers each cancelled call with its failure, once.
    const std::vector<std::function<void()>> operations = {
        [&] { backend().createDirectoryForDate("HEALTH", date); },
        [&] { backend().loadFile("HEALTH.idx", date, std::nullopt); },
        [&] { backend().loadFile("MISSING.idx", date, std::nullopt); },
    };
    for (size_t index = 0; index < operations.size(); ++index) {
        SCOPED_TRACE(index);
        const auto caller = StorageCallRecorder::callOnWorker(backend(), operations[index]);
        EXPECT_EQ(caller->successCount(), 0u);
        EXPECT_EQ(caller->failureCount(), 1u);
        EXPECT_EQ(caller->answerCount(), 1u);
    }
}

TEST_P(StorageConformanceTest, CallersOnTwoThreadsEachReceiveTheirOwnAnswer) {
    const fnd::Date date = session(1);
    const std::string local = storeSessionFile(date, "CALENDAR.idx", "CALENDAR-000\n");
    auto fetching = StorageCallRecorder::make();
    auto missing = StorageCallRecorder::make();
    // Both register before either sends its operation.
    std::latch registered(2);
    std::thread first([&] {
        fetching->registerOn(backend());
        registered.arrive_and_wait();
        backend().loadFile("CALENDAR.idx", date, std::nullopt);
    });
    std::thread second([&] {
        missing->registerOn(backend());
        registered.arrive_and_wait();
        backend().loadFile("NOTHING.idx", date, std::nullopt);
    });
    first.join();
    second.join();

    EXPECT_EQ(fetching->successCount(), 1u);
    EXPECT_EQ(fetching->failureCount(), 0u);
    EXPECT_EQ(fetching->lastSuccessPath(), local);
    EXPECT_EQ(missing->successCount(), 0u);
    EXPECT_EQ(missing->failureCount(), 1u);
}

TEST_P(StorageConformanceTest, RefusesOperationsOnTheMainThread) {
    auto caller = StorageCallRecorder::make();
    caller->registerOn(backend());
    backend().createDirectoryDated(session(1));

    EXPECT_EQ(caller->failureCount(), 1u);
    EXPECT_EQ(caller->successCount(), 0u);
    EXPECT_EQ(caller->lastFailureText(), AbstractStorageHelper::kMainThreadRefusal);
    EXPECT_FALSE(fixture().storedEntryExists(folderOf(1)));
    // A worker's operation goes on as usual afterwards.
    expectSuccess([&] { backend().createDirectoryDated(session(1)); });
    EXPECT_TRUE(fixture().storedEntryExists(folderOf(1)));
}

TEST_P(StorageConformanceTest, HandsTheHistoryToTheDataManagerAndTellsWhenDone) {
    auto receiver = FakeHistoryReceiver::install();
    fixture().storeFile(history(2), "second");
    fixture().storeFile(history(1), "first");
    onWorker([&] { backend().loadMostRecentBackupSession(); });
    int posted = 0;
    auto& center = fnd::NotificationCenter::shared();
    const auto token = center.addObserver(kBackupHistoryLoadedNotification, [&](const fnd::Notification&) { ++posted; });

    onWorker([&] { backend().retrieveRestOfBackupHistory(); });
    center.removeObserver(token);

    EXPECT_THAT(receiver->texts(), ElementsAre("first", "second"));
    EXPECT_EQ(posted, 1);
}

} // namespace tessaly::testing

namespace tessaly::testing {

namespace {

// One kind of a session as a backup stores it: its index beside the session's folder, its parts in its sub-folder.
constexpr char kKind[] = "NOTES";
const std::vector<std::pair<std::string, std::optional<std::string>>>& sessionFiles() {
    static const std::vector<std::pair<std::string, std::optional<std::string>>> files = {
        {"NOTES.idx", std::nullopt}, {"NOTES-000", std::string(kKind)}, {"NOTES-001", std::string(kKind)}};
    return files;
}

std::string bytesOf(const std::string& name, int number) {
    return name + " of session " + std::to_string(number) + std::string(1, '\0') + "\xff";
}

std::string storedPath(int number, const std::string& name, const std::optional<std::string>& folder) {
    return folderOf(number) + "/" + (folder ? *folder + "/" : std::string()) + name;
}

// How long a request is held back for a cancel to come while it runs.
constexpr double kStall = 1.5;

enum class Fault { AtTheFirstUpload, MidWay, AtTheHistoryFile, ByACancelMidUpload };

const char* describe(Fault fault) {
    switch (fault) {
    case Fault::AtTheFirstUpload: return "fails at the first upload";
    case Fault::MidWay: return "fails mid-way";
    case Fault::AtTheHistoryFile: return "fails at the history file";
    case Fault::ByACancelMidUpload: return "is cancelled mid-upload";
    }
    return "";
}

} // namespace

// A backup that fails, each way it meets a failure, stored as the run stores one: the dated folder, the kind's folder,
// its index and parts, and the history file last. The storage then comes back (or the cancel is over) and the run's
// clean-up asks for the session's removal. Whatever the fault, that removal answers success, the storage's own listing
// and the storage seen from outside hold nothing of the failed session, and the earlier session comes back whole.
TEST_P(StorageConformanceTest, AFailedBackupLeavesNoTraceAndTheEarlierSessionRestoresWhole) {
    // Storages where the case is known to fail now and then, with what is known of why.
    static const std::map<std::string, std::string> pending = {};
    if (const auto known = pending.find(GetParam().name); known != pending.end()) GTEST_SKIP() << known->second;
    if (!fixture().breakStorage()) GTEST_SKIP() << "this storage's fixture has no way to break it yet";
    fixture().mendStorage();
    auto& supervisor = Supervisor::sharedSupervisor();
    // Stores session `number`, with `fault` where it strikes; whether every operation was answered success.
    const auto store = [&](int number, std::optional<Fault> fault) {
        const fnd::Date date = session(number);
        size_t step = 0;
        bool whole = true;
        // The step at which the fault strikes: 0 the dated folder, 1 the kind's folder, 2.. the files, last the history.
        const size_t strikesAt = !fault                            ? SIZE_MAX
                                 : *fault == Fault::AtTheFirstUpload ? 2
                                 : *fault == Fault::AtTheHistoryFile ? 2 + sessionFiles().size()
                                                                     : 3;
        const auto send = [&](const std::function<void()>& operation) {
            if (!whole) return;
            const bool strikes = step++ == strikesAt;
            std::shared_ptr<StorageCallRecorder> answered;
            if (strikes && *fault == Fault::ByACancelMidUpload) {
                fixture().stallNextRequest(kStall);
                answered = cancelDuringCall(backend(), operation, std::chrono::milliseconds(300)).recorder;
            } else if (strikes) {
                ASSERT_TRUE(fixture().breakStorage());
                // The backend repeats a refused operation, waiting between the attempts: on a clock of the test's.
                fnd::Clock::useVirtualClock();
                answered = callWhileTheMainQueueRuns(backend(), operation).first;
                fnd::Clock::useRealClock();
            } else {
                answered = StorageCallRecorder::callOnWorker(backend(), operation);
            }
            EXPECT_LE(answered->answerCount(), 1u);
            whole = answered->successCount() == 1;
            if (strikes) {
                EXPECT_FALSE(whole) << "the fault did not fail the operation";
            }
        };
        send([&] { backend().createDirectoryDated(date); });
        send([&] { backend().createDirectoryForDate(kKind, date); });
        for (const auto& [name, folder] : sessionFiles()) {
            const std::string local = temporaryFolder() + "/" + name;
            writeFile(local, bytesOf(name, number));
            send([&] { backend().uploadFile(local, date, folder); });
        }
        send([&] { backend().uploadBackupHistory("history of session " + std::to_string(number), date); });
        return whole;
    };

    onWorker([&] { backend().loadMostRecentBackupSession(); });
    ASSERT_TRUE(store(1, std::nullopt));
    const std::vector<Fault> faults = {Fault::AtTheFirstUpload, Fault::MidWay, Fault::AtTheHistoryFile,
                                       Fault::ByACancelMidUpload};
    for (size_t index = 0; index < faults.size(); ++index) {
        const Fault fault = faults[index];
        SCOPED_TRACE(describe(fault));
        if (fault == Fault::ByACancelMidUpload && !fixture().canStallRequests()) {
            // A storage on this machine's own disk (the local folder, the FTP and WebDAV servers' folders) takes a
            // small file at once: there is no transfer to catch.
            continue;
        }
        const int number = static_cast<int>(index) + 2;
        EXPECT_FALSE(store(number, fault));
        // The stalled request has been answered by now, whether or not the backend waited for it.
        if (fault == Fault::ByACancelMidUpload) {
            std::this_thread::sleep_for(std::chrono::duration<double>(kStall + 0.2));
        }
        fixture().mendStorage();
        supervisor.resetCancelStatus();

        expectSuccess([&] { backend().deleteBackupSession(session(number)); });
        EXPECT_FALSE(fixture().storedEntryExists(history(number)));
        EXPECT_FALSE(fixture().storedEntryExists(folderOf(number)));
    }

    backend().flushCache();
    onWorker([&] { backend().loadMostRecentBackupSession(); });
    EXPECT_THAT(backend().existingFiles(), Optional(ElementsAre(history(1))));
    EXPECT_EQ(readFile(temporaryFolder() + "/" + history(1)), "history of session 1");
    for (const auto& [name, folder] : sessionFiles()) {
        SCOPED_TRACE(name);
        const std::string local = temporaryFolder() + "/" + name;
        std::error_code ignored;
        fs::remove(local, ignored);
        expectSuccess([&, &name = name, &folder = folder] { backend().loadFile(name, session(1), folder); });
        EXPECT_EQ(readFile(local), bytesOf(name, 1));
        EXPECT_EQ(fixture().storedFileContents(storedPath(1, name, folder)), bytesOf(name, 1));
    }
}

} // namespace tessaly::testing

namespace tessaly::testing {

// An operation sent while the run is cancelled answers its failure once and changes nothing on the storage: the
// caller that reads the failure is never wrong about what is stored.
TEST_P(StorageConformanceTest, ACallSentWhileTheRunIsCancelledFailsAndStoresNothing) {
    const fnd::Date date = session(1);
    onWorker([&] { backend().loadMostRecentBackupSession(); });
    onWorker([&] { backend().createDirectoryDated(date); });
    const std::string local = temporaryFolder() + "/NOTES.idx";
    writeFile(local, std::string(1 << 20, 'n'));
    Supervisor::sharedSupervisor().setFCanceled(true);
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"a part", [&] { backend().uploadFile(local, date, std::nullopt); }},
        {"the history file", [&] { backend().uploadBackupHistory("history", date); }},
        {"a new session's folder", [&] { backend().createDirectoryDated(session(2)); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        const auto caller = StorageCallRecorder::callOnWorker(backend(), operation);
        EXPECT_EQ(caller->failureCount(), 1u);
        EXPECT_EQ(caller->answerCount(), 1u);
        EXPECT_TRUE(caller->lastFailureText().has_value());
    }
    Supervisor::sharedSupervisor().resetCancelStatus();
    EXPECT_FALSE(fixture().storedEntryExists(folderOf(1) + "/NOTES.idx"));
    EXPECT_FALSE(fixture().storedEntryExists(history(1)));
    EXPECT_FALSE(fixture().storedEntryExists(folderOf(2)));
}

// A cancel while the storage is scanned (the main screen's load after a flush) ends that load, and nothing else:
// the storage stays the one the person chose, and the next load finds what is there.
TEST_P(StorageConformanceTest, ACancelDuringAScanLeavesTheStorageAsChosen) {
    auto& supervisor = Supervisor::sharedSupervisor();
    fixture().storeFile(history(1), "first");
    const StorageType chosen = supervisor.currentStorageType();
    backend().flushCache();
    if (fixture().canStallRequests()) {
        fixture().stallNextRequest(kStall);
        const auto call = cancelDuringCall(backend(), [&] { backend().loadMostRecentBackupSession(); },
                                           std::chrono::milliseconds(300));
        EXPECT_LE(call.recorder->answerCount(), 1u);
        std::this_thread::sleep_for(std::chrono::duration<double>(kStall + 0.2));
        fixture().mendStorage();
    } else {
        // A storage on this machine answers at once: the cancel is there before the scan's first request.
        supervisor.setFCanceled(true);
        const auto caller = StorageCallRecorder::callOnWorker(backend(), [&] { backend().loadMostRecentBackupSession(); });
        EXPECT_EQ(caller->answerCount(), 1u);
    }
    supervisor.resetCancelStatus();
    EXPECT_EQ(supervisor.currentStorageType(), chosen);
    expectSuccess([&] { backend().loadMostRecentBackupSession(); });
    EXPECT_THAT(backend().existingFiles(), Optional(ElementsAre(history(1))));
    EXPECT_EQ(supervisor.currentStorageType(), chosen);
}

// A listing the storage refused (out of service, too many requests) is a failure: never "nothing there", neither in
// the answer nor in the history the backend keeps, so that no caller deletes or replaces what it cannot see.
TEST_P(StorageConformanceTest, ARefusedListingAnswersItsFailureNeverAnEmptyList) {
    for (const int status : {503, 429}) {
        SCOPED_TRACE(status);
        if (status != 503) {
            TearDown();
            SetUp();
        }
        fixture().storeFile(history(1), "first");
        if (!fixture().refuseRequests(status)) GTEST_SKIP() << "this storage's fixture cannot refuse with a status";
        // The backend may repeat what may pass later, waiting between the attempts: on a clock of the test's.
        fnd::Clock::useVirtualClock();
        const auto load = callWhileTheMainQueueRuns(backend(), [&] { backend().loadMostRecentBackupSession(); }).first;
        EXPECT_EQ(load->successCount(), 0u);
        EXPECT_EQ(load->answerCount(), 1u);
        EXPECT_NE(backend().existingFiles(), std::optional<std::vector<std::string>>(std::vector<std::string>{}))
            << "a refused listing was kept as an empty history";
        if (fixture().hasDeviceFolders()) {
            // The take-over asks for this device's folder first and deletes it when it seems to hold no history.
            const auto details = callWhileTheMainQueueRuns(backend(), [&] {
                backend().loadBackupDetailsForDevice(fixture().deviceFolderName());
            }).first;
            EXPECT_EQ(details->successCount(), 0u) << "a refused listing was answered as a folder without history";
            EXPECT_EQ(details->answerCount(), 1u);
        }
        fnd::Clock::useRealClock();
        fixture().mendStorage();

        expectSuccess([&] { backend().loadMostRecentBackupSession(); });
        EXPECT_THAT(backend().existingFiles(), Optional(ElementsAre(history(1))));
        EXPECT_EQ(fixture().storedFileContents(history(1)), "first");
    }
}

} // namespace tessaly::testing

namespace tessaly::testing {

// The device-backups screen may delete this device's folder, or rename it to another name; the next backup, with or
// without a flush between, lands in this device's own folder (made anew) or fails plainly, and the history the
// backend keeps for this device never holds the renamed or deleted folder's sessions.
TEST_P(StorageConformanceTest, ABackupAfterThisDevicesFolderWasDeletedOrRenamedLandsInItsOwnFolder) {
    if (!fixture().hasDeviceFolders()) GTEST_SKIP() << "no device folders on this storage";
    const std::string device = fixture().deviceFolderName();
    constexpr char kRenamed[] = "Old iPhone";
    const auto answered = [&](const std::function<void()>& operation) {
        const auto caller = StorageCallRecorder::callOnWorker(backend(), operation);
        EXPECT_EQ(caller->answerCount(), 1u);
        if (caller->failureCount() > 0) { EXPECT_TRUE(caller->lastFailureText().has_value()); }
        return caller->successCount() == 1;
    };
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed away" : "deleted");
        if (renamed) {
            TearDown();
            SetUp();
        }
        onWorker([&] { backend().loadMostRecentBackupSession(); });
        onWorker([&] { backend().createDirectoryDated(session(1)); });
        onWorker([&] { backend().uploadBackupHistory("first", session(1)); });
        ASSERT_EQ(fixture().storedFileContents(history(1)), "first");
        expectSuccess([&] { backend().loadAvailableDeviceBackups(); });
        if (renamed) {
            expectSuccess([&] { backend().moveFromPath(device, kRenamed); });
            ASSERT_TRUE(fixture().otherDeviceFolderExists(kRenamed));
        } else {
            expectSuccess([&] { backend().deleteBackupForDeviceId(device); });
        }
        ASSERT_FALSE(fixture().otherDeviceFolderExists(device));

        const std::string local = temporaryFolder() + "/NOTES.idx";
        writeFile(local, "NOTES-000\n");
        bool stored = answered([&] { backend().createDirectoryDated(session(2)); });
        stored = stored && answered([&] { backend().uploadFile(local, session(2), std::nullopt); });
        stored = stored && answered([&] { backend().uploadBackupHistory("second", session(2)); });
        if (stored) {
            EXPECT_TRUE(fixture().otherDeviceFolderExists(device));
            EXPECT_EQ(fixture().storedFileContents(history(2)), "second");
            EXPECT_EQ(fixture().storedFileContents(folderOf(2) + "/NOTES.idx"), "NOTES-000\n");
        }
        EXPECT_FALSE(fixture().storedEntryExists(history(1))) << "this device's folder still holds the old session";
        const auto held = backend().existingFiles().value_or(std::vector<std::string>{});
        EXPECT_THAT(held, ::testing::Not(::testing::Contains(history(1))));

        // The main screen's next load, after the screen's flush, shows this device's own history.
        backend().flushCache();
        const auto load = StorageCallRecorder::callOnWorker(backend(), [&] { backend().loadMostRecentBackupSession(); });
        EXPECT_EQ(load->successCount(), stored ? 1u : 0u);
        if (stored) { EXPECT_THAT(backend().existingFiles(), Optional(ElementsAre(history(2)))); }
        if (renamed) { EXPECT_TRUE(fixture().otherDeviceFolderExists(kRenamed)); }
    }
}

} // namespace tessaly::testing

namespace tessaly::testing {

namespace {

// A part of a backup, ready to be stored into the session folder of `date` (made first).
std::string preparedPart(AbstractStorageHelper& backend, fnd::Date date, const std::string& name) {
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/" + name;
    writeFile(local, name + " bytes");
    onWorker([&] { backend.createDirectoryDated(date); });
    return local;
}

} // namespace

// What another thread meets on the same backend while a call runs (a free-space read, an upload of a local file that
// is gone) is that thread's: this call answers its own outcome and its own text, whichever way each of them ends.
TEST_P(StorageConformanceTest, AFailureOnAnotherThreadNeverChangesThisCallsAnswer) {
    const fnd::Date date = session(1);
    const std::string stored = storeSessionFile(date, "CALENDAR.idx", "CALENDAR-000\n");
    const std::string gone = temporaryFolder() + "/gone-meanwhile.tbz";
    struct Case {
        const char* name;
        const char* fetched; // what this call fetches: stored, or missing on the storage
        bool succeeds;
    };
    for (const Case& item : {Case{"this call succeeds", "CALENDAR.idx", true},
                             Case{"this call fails", "MISSING.idx", false}}) {
        SCOPED_TRACE(item.name);
        for (int round = 0; round < 5; ++round) {
            if (fixture().canStallRequests()) fixture().stallNextRequest(0.5);
            auto own = StorageCallRecorder::make();
            auto other = StorageCallRecorder::make();
            std::latch started(2);
            std::thread call([&] {
                own->registerOn(backend());
                started.arrive_and_wait();
                backend().loadFile(item.fetched, date, std::nullopt);
            });
            std::thread elsewhere([&] {
                other->registerOn(backend());
                started.arrive_and_wait();
                backend().refreshFreeSpace();
                backend().uploadFile(gone, date, std::nullopt);
            });
            call.join();
            elsewhere.join();
            fixture().mendStorage();
            EXPECT_EQ(own->answerCount(), 1u);
            EXPECT_EQ(own->successCount(), item.succeeds ? 1u : 0u);
            EXPECT_EQ(other->failureCount(), 1u);
            if (item.succeeds) {
                EXPECT_EQ(own->lastSuccessPath(), stored);
            } else {
                const std::string text = own->lastFailureText().value_or("");
                EXPECT_EQ(text.find("gone-meanwhile"), std::string::npos) << "this call answered another's text: " << text;
                ASSERT_TRUE(own->lastFailure().has_value());
                EXPECT_EQ(own->lastFailure()->cause, StorageFailureCause::NotFound);
            }
        }
    }
}

// Each fault the storage can meet is answered with its own cause, as the storage's server speaks it, and a cancel
// with the cancel: the run's end alert and its clean-up decide from that cause alone.
TEST_P(StorageConformanceTest, EachInjectedFaultIsAnsweredWithItsCause) {
    using Fault = StorageBackendFixture::Fault;
    struct Case {
        const char* name;
        Fault fault;
        StorageFailureCause cause;
        bool fetches; // a fetch of a stored file, else an upload
    };
    const Case cases[] = {
        {"the sign-in refused", Fault::SignInRefused, StorageFailureCause::SignInRefused, false},
        {"the storage full", Fault::StorageFull, StorageFailureCause::StorageFull, false},
        {"not found", Fault::NotFound, StorageFailureCause::NotFound, true},
        {"not answering", Fault::NotAnswering, StorageFailureCause::NotAnswering, false},
    };
    int injected = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        TearDown();
        SetUp();
        const fnd::Date date = session(1);
        const std::string local = preparedPart(backend(), date, "NOTES.idx");
        if (item.fetches) storeSessionFile(date, "HEALTH.idx", "HEALTH-000\n");
        if (!fixture().injectFault(item.fault)) continue;
        ++injected;
        // What may pass later is repeated, waiting between the attempts: on a clock of the test's.
        fnd::Clock::useVirtualClock();
        const auto caller = callWhileTheMainQueueRuns(backend(), [&] {
            if (item.fetches) {
                backend().loadFile("HEALTH.idx", date, std::nullopt);
            } else {
                backend().uploadFile(local, date, std::nullopt);
            }
        }).first;
        fnd::Clock::useRealClock();
        fixture().mendStorage();
        EXPECT_EQ(caller->answerCount(), 1u);
        ASSERT_EQ(caller->failureCount(), 1u);
        ASSERT_TRUE(caller->lastFailure().has_value());
        EXPECT_EQ(caller->lastFailure()->cause, item.cause) << caller->lastFailure()->logText;
        EXPECT_FALSE(caller->lastFailure()->text.empty());
    }

    // A cancel: during the transfer where the storage can hold one back, else sent while the flag is set.
    TearDown();
    SetUp();
    const fnd::Date date = session(1);
    const std::string local = preparedPart(backend(), date, "NOTES.idx");
    std::shared_ptr<StorageCallRecorder> canceled;
    if (fixture().canStallRequests()) {
        fixture().stallNextRequest(kStall);
        canceled = cancelDuringCall(backend(), [&] { backend().uploadFile(local, date, std::nullopt); },
                                    std::chrono::milliseconds(300)).recorder;
        std::this_thread::sleep_for(std::chrono::duration<double>(kStall + 0.2));
    } else {
        Supervisor::sharedSupervisor().setFCanceled(true);
        canceled = StorageCallRecorder::callOnWorker(backend(), [&] { backend().uploadFile(local, date, std::nullopt); });
    }
    Supervisor::sharedSupervisor().resetCancelStatus();
    fixture().mendStorage();
    EXPECT_EQ(canceled->answerCount(), 1u);
    ASSERT_TRUE(canceled->lastFailure().has_value());
    EXPECT_EQ(canceled->lastFailure()->cause, StorageFailureCause::Canceled);
    if (injected == 0) GTEST_SKIP() << "this storage's fixture cannot inject faults (the cancel was checked)";
}

// A refusal is sent once: the same request is refused again. What may pass later is sent again as the repeat rule
// says, by one loop: at most 10 repeats, never multiplied by a layer below.
TEST_P(StorageConformanceTest, ARefusalIsSentOnceAndWhatMayPassLaterIsRepeatedByOneLoop) {
    if (fixture().requestCount() < 0) GTEST_SKIP() << "this storage's fixture cannot count its requests";
    const fnd::Date date = session(1);
    const std::string local = preparedPart(backend(), date, "NOTES.idx");
    using Fault = StorageBackendFixture::Fault;
    // The requests one upload sends under the fault, and how long it took on the test's clock.
    const auto sendsUnder = [&](Fault fault) -> std::optional<std::pair<int64_t, double>> {
        // The same upload passes first, so that both faults meet it on the same path (a folder known already).
        writeFile(local, "NOTES.idx bytes");
        EXPECT_EQ(callWhileTheMainQueueRuns(backend(), [&] { backend().uploadFile(local, date, std::nullopt); })
                      .first->successCount(),
                  1u);
        writeFile(local, "NOTES.idx bytes");
        if (!fixture().injectFault(fault)) return std::nullopt;
        const int64_t before = fixture().requestCount();
        fnd::Clock::useVirtualClock();
        const auto [caller, took] =
            callWhileTheMainQueueRuns(backend(), [&] { backend().uploadFile(local, date, std::nullopt); });
        fnd::Clock::useRealClock();
        const int64_t sent = fixture().requestCount() - before;
        fixture().mendStorage();
        EXPECT_EQ(caller->failureCount(), 1u);
        return std::make_pair(sent, took);
    };
    const auto refused = sendsUnder(Fault::StorageFull);
    const auto busy = sendsUnder(Fault::NotAnswering);
    if (!refused || !busy) GTEST_SKIP() << "this storage's fixture cannot inject these faults";
    // An upload may take more than one request (a folder's lookup before the transfer): the refused upload shows how
    // many one attempt sends, since nothing of it is sent again.
    const int64_t perAttempt = refused->first;
    EXPECT_GE(perAttempt, 1);
    EXPECT_LE(perAttempt, fixture().requestsOfOneUpload()) << "a refusal was sent again";
    EXPECT_GT(busy->first, perAttempt) << "what may pass later was not sent again";
    EXPECT_LE(busy->first, (1 + kStorageMaximumRetries) * perAttempt) << "repeats were multiplied";
    // Each repeat waited on the clock, none on the real one.
    EXPECT_GT(busy->second, 0.0);
}

} // namespace tessaly::testing
