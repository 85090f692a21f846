#pragma once
// Cases that a storage with a folder per phone on a server's own disk must pass, whatever its protocol: the phone's
// folder removed behind the program, loads that list what the server holds, and the names a person may give a phone.
// A backend's test hands in how to make its backend and where the program's folder lies on the server's disk.
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"

#include "core/Supervisor.h"
#include "storage/AbstractStorageHelper.h"
#include "storage/DeviceFolderName.h"
#include "storage/StorageLayout.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::testing {

// Phones' names as people give them: ones that would leave the folder, nest it, read as an escape, or hold quotes.
inline const std::vector<std::string>& awkwardPhoneNames() {
    static const std::vector<std::string> names = {"../Escape", "Anna/Phone", "Lab%20Phone",
                                                   "Zo\u00eb\u2019s \"Big\" iPhone 100% #1"};
    return names;
}

// Sets the phone's name for the test's span.
class PhoneNamed {
public:
    explicit PhoneNamed(std::string name) : before_(Supervisor::sharedSupervisor().deviceName()) {
        Supervisor::sharedSupervisor().setDeviceNameForTesting(std::move(name));
    }
    ~PhoneNamed() { Supervisor::sharedSupervisor().setDeviceNameForTesting(before_); }
    PhoneNamed(const PhoneNamed&) = delete;
    PhoneNamed& operator=(const PhoneNamed&) = delete;

private:
    std::string before_;
};

struct PhoneFolderStorage {
    // A new backend on the storage, as the program makes it at start (the phone's name as it is now).
    std::function<std::shared_ptr<AbstractStorageHelper>()> makeBackend;
    // The program's folder ("…/Tessaly") on the server's disk.
    std::filesystem::path programFolder;
};

// Every regular file below `folder`, relative to it.
inline std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A backup as the run stores one: the session folder, a file in a kind's folder, the history file.
inline void storeBackup(AbstractStorageHelper& backend, fnd::Date date) {
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/CONTACTS-000";
    writeFile(local, "contacts");
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { backend.createDirectoryDated(date); },
             [&] { backend.createDirectoryForDate("DEBS", date); },
             [&] { backend.uploadFile(local, date, std::string("DEBS")); },
             [&] { backend.uploadBackupHistory("history", date); },
         }) {
        const auto caller = StorageCallRecorder::callOnWorker(backend, operation);
        EXPECT_EQ(caller->successCount(), 1u) << caller->lastFailureText().value_or("");
    }
}

// This phone's folder removed on the server behind the program (another phone, a server restarted on an empty
// disk): the next backup makes it again and lands there, and the next load lists only what the server holds.
inline void expectBackupAfterTheFolderWentLandsInANewFolder(const PhoneFolderStorage& storage) {
    const auto backend = storage.makeBackend();
    storeBackup(*backend, session(1));
    const std::filesystem::path own =
        storage.programFolder / deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    ASSERT_TRUE(std::filesystem::is_regular_file(own / historyFileName(session(1))));
    std::filesystem::remove_all(storage.programFolder);

    storeBackup(*backend, session(2));
    EXPECT_THAT(filesBelow(own), ::testing::UnorderedElementsAre(sessionFolderName(session(2)) + "/DEBS/CONTACTS-000",
                                                                 historyFileName(session(2))));
    const auto load = StorageCallRecorder::callOnWorker(*backend, [&] { backend->loadMostRecentBackupSession(); });
    EXPECT_EQ(load->successCount(), 1u) << load->lastFailureText().value_or("");
    EXPECT_THAT(backend->existingFiles(), ::testing::Optional(::testing::ElementsAre(historyFileName(session(2)))));
}

// Every load lists what the server holds now: a data load that fell back past every unreadable history file until
// none was left leaves the next load listing the server again (not answering from the list it emptied), and the
// listing after a backup run drops a session the server no longer holds.
inline void expectLoadsListWhatTheServerHoldsNow(const PhoneFolderStorage& storage) {
    const auto backend = storage.makeBackend();
    const auto succeeds = [&](const std::function<void()>& operation) {
        const auto caller = StorageCallRecorder::callOnWorker(*backend, operation);
        return caller->successCount() == 1;
    };
    const std::filesystem::path own =
        storage.programFolder / deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    std::filesystem::create_directories(own);
    writeFile(own / historyFileName(session(1)), "unreadable");
    ASSERT_TRUE(succeeds([&] { backend->loadMostRecentBackupSession(); }));
    // The data manager could not read the one file listed: it drops it and gives up.
    backend->removeLastExistingFile();

    writeFile(own / historyFileName(session(2)), "second");
    EXPECT_TRUE(succeeds([&] { backend->loadMostRecentBackupSession(); })) << "the load did not list again";
    EXPECT_THAT(backend->existingFiles(), ::testing::Optional(::testing::ElementsAre(historyFileName(session(1)),
                                                                                     historyFileName(session(2)))));
    EXPECT_EQ(readFile(Supervisor::sharedSupervisor().temporaryDirectory() + "/" + historyFileName(session(2))),
              "second");

    std::filesystem::remove(own / historyFileName(session(2)));
    ASSERT_TRUE(backend->respondsToLoadDefaultBackupDetails());
    EXPECT_TRUE(succeeds([&] { backend->loadDefaultBackupDetails(); }));
    EXPECT_THAT(backend->existingFiles(), ::testing::Optional(::testing::ElementsAre(historyFileName(session(1)))));
}

// Each awkward name: the phone's backups stand in one folder right below the program's (nothing beside or above
// it), another phone lists the device under its name, and the phone can take over another device's backups.
inline void expectPhoneNamesBecomeOneFolder(const PhoneFolderStorage& storage) {
    constexpr char kOther[] = "Other iPhone";
    for (const std::string& name : awkwardPhoneNames()) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(storage.programFolder);
        {
            PhoneNamed other(kOther);
            storeBackup(*storage.makeBackend(), session(1));
        }
        {
            PhoneNamed phone(name);
            const auto backend = storage.makeBackend();
            const auto devices =
                StorageCallRecorder::callOnWorker(*backend, [&] { backend->loadAvailableDeviceBackups(); });
            EXPECT_EQ(devices->successCount(), 1u);
            EXPECT_THAT(backend->availableDeviceBackups(), ::testing::Contains(kOther));
            const auto taken =
                StorageCallRecorder::callOnWorker(*backend, [&] { backend->moveFromPath(kOther, name); });
            EXPECT_EQ(taken->successCount(), 1u) << taken->lastFailureText().value_or("");
            onWorker([&] { backend->flushCache(); });
            const auto load = StorageCallRecorder::callOnWorker(*backend, [&] { backend->loadMostRecentBackupSession(); });
            EXPECT_EQ(load->successCount(), 1u) << load->lastFailureText().value_or("");
            storeBackup(*backend, session(2));
        }
        const std::string folder = deviceFolderName(name);
        std::vector<std::string> expected;
        for (const fnd::Date date : {session(1), session(2)}) {
            expected.push_back(folder + "/" + sessionFolderName(date) + "/DEBS/CONTACTS-000");
            expected.push_back(folder + "/" + historyFileName(date));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesBelow(storage.programFolder), expected);
        EXPECT_EQ(filesBelow(storage.programFolder.parent_path()).size(), expected.size())
            << "something was stored beside the program's folder";
        {
            PhoneNamed third("Third iPhone");
            const auto backend = storage.makeBackend();
            const auto devices =
                StorageCallRecorder::callOnWorker(*backend, [&] { backend->loadAvailableDeviceBackups(); });
            EXPECT_EQ(devices->successCount(), 1u);
            EXPECT_THAT(backend->availableDeviceBackups(), ::testing::ElementsAre(name));
        }
    }
}

} // namespace tessaly::testing
