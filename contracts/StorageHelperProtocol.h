#pragma once
// The storage interface: what every place that keeps backups answers (the local folder, the address book and the
// services), so that callers never talk to a service directly.
//
// Call protocol: a caller registers itself with setSuccessSelector() (success selector, failure selector, itself),
// then sends one operation. The operation blocks the calling thread until the storage has answered and ends with
// exactly one of the two selectors on that thread before it returns, unless the operation tells its end otherwise (a
// notification, or a result field). A cancelled operation answers its failure, with the cancel as its cause. The
// failure carries its own cause and texts (StorageResult::failure): the caller decides from its answer, never from a
// field that another call, on any thread, may have changed since. A backend serves one operation at a time.
#include "contracts/StorageFailure.h"
#include "fnd/text/Date.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gui {
class View;
}

namespace tessaly {

// The one object of an operation's answer: the path of a fetched copy, a list of file names, or nothing; a failure
// carries why it failed.
struct StorageResult {
    std::optional<std::string> path;
    std::optional<std::vector<std::string>> fileNames;
    // Why the operation failed: its cause, the plain words for the person and the raw text for the log. None on a
    // success.
    std::optional<StorageFailure> failure;

    // The failure's plain words; none on a success.
    std::optional<std::string> errorText() const {
        if (!failure) return std::nullopt;
        return failure->text;
    }

    static StorageResult none() { return {}; }
    static StorageResult ofPath(std::string path) {
        StorageResult result;
        result.path = std::move(path);
        return result;
    }
    static StorageResult ofFileNames(std::vector<std::string> names) {
        StorageResult result;
        result.fileNames = std::move(names);
        return result;
    }
    static StorageResult failed(StorageFailure why) {
        StorageResult result;
        result.failure = std::move(why);
        return result;
    }
};

// A success or failure selector: it receives the operation's result (nothing for operations without data).
using StorageSelector = std::function<void(const StorageResult& result)>;

class StorageHelperProtocol {
public:
    virtual ~StorageHelperProtocol() = default;

    // Forgets the cached listings (and, per backend, reloads them).
    virtual void flushCache() = 0;
    // Registers the caller of the next operation. The selectors run only while `caller` is alive; with no caller
    // nothing is sent. Registering no selectors and no caller empties the registration.
    virtual void setSuccessSelector(StorageSelector onSuccess, StorageSelector onFailure,
                                    std::weak_ptr<void> caller) = 0;

    // Device folders on the storage, into availableDeviceBackups().
    virtual void loadAvailableDeviceBackups() = 0;
    // Success with the list of file names of that device folder (fileNames).
    virtual void loadBackupDetailsForDevice(const std::string& deviceFolder) = 0;
    // Fetches a file of a session folder (or of its sub-folder) into the temporary folder under the file name's last
    // path component; success with that path (path). The file name may hold "/" between plain components.
    virtual void loadFile(const std::string& fileName, fnd::Date sessionDate,
                          const std::optional<std::string>& subDirectory) = 0;
    // Fills existingFiles() with this device's history files and fetches the newest (the last entry) into the
    // temporary folder under its own name.
    virtual void loadMostRecentBackupSession() = 0;
    // Hands every history file not yet known to the data manager, then posts "BACKUP_HISTORY_LOADED".
    virtual void retrieveRestOfBackupHistory() = 0;
    virtual void createDirectoryDated(fnd::Date sessionDate) = 0;
    virtual void createDirectoryForDate(const std::string& name, fnd::Date sessionDate) = 0;
    // Removes a session's history file and session folder. None (no session) fails.
    virtual void deleteBackupSession(std::optional<fnd::Date> sessionDate) = 0;
    virtual void deleteBackupForDeviceId(const std::string& deviceFolder) = 0;
    // Renames a device folder.
    virtual void moveFromPath(const std::string& deviceFolder, const std::string& newName) = 0;
    // Stores a session-history text as the history file of the date.
    virtual void uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) = 0;
    // Stores a finished local file into the session folder of the date, or into its sub-folder.
    virtual void uploadFile(const std::string& localPath, fnd::Date sessionDate,
                            const std::optional<std::string>& directory) = 0;

    // MiB free on the storage, as last read.
    virtual double freeSpace() const = 0;
    virtual void refreshFreeSpace() = 0;
    // The largest file the storage takes, in MiB; -1 for no limit.
    virtual int32_t fileSizeUploadLimit() const = 0;
    virtual void showProgressOnView(const std::shared_ptr<gui::View>& view) = 0;
    virtual void hideProgress() = 0;
    // The text of the backend's own alert and whether there is one: the latest failure any call met. It decides
    // nothing: a caller reads the outcome of its call from the call's answer (StorageResult::failure).
    virtual bool hasError() const = 0;
    virtual std::optional<std::string> errorMessage() const { return std::nullopt; }
    // Forgets the link to the account, where there is one.
    virtual void resetAll() = 0;

    // Names of this device's history files ("<session date>.tessarc"), oldest first and newest last; none until the
    // first listing.
    virtual std::optional<std::vector<std::string>> existingFiles() const = 0;
    // Drops the newest entry of existingFiles() (the data manager, when that file does not decode).
    virtual void removeLastExistingFile() = 0;
    // The data manager's fall-back past a newest history file that does not decode: drops that entry and fetches the
    // newest of those left, as loadMostRecentBackupSession() does, from the list held (a file stored meanwhile is not
    // looked for). A backend that lists afresh at every load answers this one from its held list.
    virtual void loadNextNewestBackupSession() {
        removeLastExistingFile();
        loadMostRecentBackupSession();
    }
    // Names of the device folders found on the storage.
    virtual std::vector<std::string> availableDeviceBackups() const = 0;

    // Optional operations: a backend that offers one answers true to its test.
    virtual bool respondsToLoadDefaultBackupDetails() const { return false; }
    // Reloads existingFiles() from the storage.
    virtual void loadDefaultBackupDetails() {}
    virtual bool respondsToCopyFromPath() const { return false; }
    // Copies a device folder to another device folder.
    virtual void copyFromPath(const std::string& deviceFolder, const std::string& targetDeviceFolder) {
        (void)deviceFolder;
        (void)targetDeviceFolder;
    }
};

} // namespace tessaly
