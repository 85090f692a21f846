#pragma once
// GDriveFolders: the backups' folders on Google Drive and what this run knows of them: the service folder "Tessaly"
// (found, or made with the first thing stored), one folder per device (a folder named after the device's identifier
// is renamed to the device name), this device's history files and session folders, and records of the items listed
// or made, by their path below this device's folder. Lookups and listings go by name and follow every page; each
// hands back its own outcome, a failure with the cause its requests met. Called with the client's lock held; the
// lists it hands out are copies.
#include "storage/googledrive/GDriveRequests.h"
#include "storage/web/RemoteItemIndex.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class GDriveFolders {
public:
    explicit GDriveFolders(GDriveRequests& requests);

    // Forgets every record and listing, before a structure load.
    void reset();
    // The structure load's folders: the service folder, the device folders and this device's folder, read and never
    // made. Its failure is its own: logged, and read again by the operations that need what it did not get.
    void load();
    // Cleared by a flush, set when a load has read this device's folder (or found that it is not there yet).
    void setInitialized(bool initialized) { initialized_ = initialized; }
    bool isInitialized() const { return initialized_; }

    // The phones' names of the device folders. The device operations below take a phone's name, as this list gives
    // it, and find or name its folder by deviceFolderName().
    std::vector<std::string> availableDeviceBackups() const;
    // This device's history files, oldest first.
    std::vector<std::string> existingFiles() const;
    std::optional<RemoteItem> homeDirectory() const;
    // Whether the last structure load found out where this device's folder is, or that it is not there yet.
    bool foldersListed() const { return foldersListed_; }
    // The same, reading the folders again when the last load stopped short (its failure says nothing of now).
    GDriveOutcome<void> listStructure();
    // This device's folder, looked for again when it was not there (another device may have renamed its folder to
    // this device's name); none when it is not there yet.
    GDriveOutcome<std::optional<RemoteItem>> lookForHomeDirectory();
    // This device's folder, made (with the service folder) when it is not there yet: the first thing stored makes
    // it, never the structure load.
    GDriveOutcome<RemoteItem> ensureHomeDirectory();
    // Lists this device's folder again: its history files and folders.
    GDriveOutcome<void> listDeviceFolder();
    // Lists afresh what the service holds now: the service folder and the device folders, this device's folder found
    // by its name again (another phone may have renamed it, or taken this phone's name, meanwhile), and its history
    // files and folders; none of them when this device's folder is not there (any more).
    GDriveOutcome<void> relistDeviceFolder();

    // Before a history file makes a session of what a run stored: whether the service lists this device's folder,
    // as it was found or made, under this device's name in the service folder, holding the session folder
    // `sessionFolder` where one was made. When it does not (renamed or removed meanwhile) the failure says so and
    // this device's folder is looked for again by the next operation; a listing that failed is its own failure.
    GDriveOutcome<void> holdsRunsSession(const std::string& sessionFolder);
    // A folder in this device's folder, or in the session folder named `sessionFolder`.
    GDriveOutcome<RemoteItem> createDirectory(const std::string& name, const std::optional<std::string>& sessionFolder);
    // Records the entries of a session folder and of its sub-folders.
    GDriveOutcome<void> loadDirectoryCacheUsing(const std::string& sessionFolder);
    // Another device's history files, oldest first.
    GDriveOutcome<std::vector<std::string>> getDeviceBackupData(const std::string& deviceName);
    GDriveOutcome<void> moveDeviceBackup(const std::string& deviceName, const std::string& newName);
    // The folder of the device of that name; not found when there is none.
    GDriveOutcome<RemoteItem> deviceFolderNamed(const std::string& deviceName);
    // The folder at "<date>" or "<date>/<sub-folder>" below this device's folder, looked up when not recorded; none
    // when it is not there.
    GDriveOutcome<std::optional<RemoteItem>> folderAt(const std::string& folderPath);
    // The folder something goes into or is read from: the one at `folderPath`, where one that is not there is the
    // failure (not found); without a path this device's folder, made when it is not there yet.
    GDriveOutcome<RemoteItem> requiredFolder(const std::optional<std::string>& folderPath);
    // The file at `path` below this device's folder, from the records or the listing of its session; not found when
    // there is none.
    GDriveOutcome<RemoteItem> fileAt(const std::string& path);
    // The first child of that name and kind; none when there is none.
    GDriveOutcome<std::optional<RemoteItem>> findChild(const std::string& parentId, const std::string& name, bool folder);

    // What the transfers change: the records by path, this device's history files and the device folders.
    std::optional<RemoteItem> record(const std::string& path) const { return records_.find(path); }
    void putRecord(const std::string& path, const RemoteItem& item) { records_.put(path, item); }
    // A new history file starts a new session: listings of sessions are read again.
    void forgetSessionListings();
    void historyStored(const std::string& name);
    void historyRemoved(const std::string& name);
    void sessionRemoved(const std::string& sessionFolder);
    void deviceRemoved(const std::string& deviceFolder);
    // Forgets this device's folder and what was listed in it, after a device folder was renamed or deleted: the next
    // look finds it by name again, or the next thing stored makes it.
    void forgetHomeDirectory();

private:
    // The service folder, the device folders and this device's folder, read and never made.
    GDriveOutcome<void> readFolders();
    // Finds the service folder, made when `create` is set.
    GDriveOutcome<void> initializeRootDirectory(bool create);
    // Finds this device's folder under the service folder (none without one); renames a folder of the device's
    // identifier, or makes one when `create` is set, at most `attempts` times.
    GDriveOutcome<void> initializeHomeDirectory(int attempts, bool create);
    GDriveOutcome<void> loadCurrentDeviceBackups();
    std::optional<RemoteItem> rootDirectory() const;

    GDriveOutcome<std::vector<RemoteItem>> listFiles(const std::string& query, const char* fields);
    GDriveOutcome<std::vector<RemoteItem>> listChildren(const std::string& folderId, bool foldersOnly);
    GDriveOutcome<RemoteItem> createFolder(const std::string& name, const std::optional<std::string>& parentId);
    GDriveOutcome<void> renameFile(const std::string& id, const std::string& name);

    GDriveRequests& requests_;
    mutable std::mutex lock_;
    std::atomic<bool> initialized_{false};
    std::atomic<bool> foldersListed_{false};
    std::optional<RemoteItem> rootDirectory_;
    std::optional<RemoteItem> homeDirectory_;
    std::map<std::string, RemoteItem> devices_;
    std::vector<std::string> deviceOrder_;
    std::vector<std::string> existing_;
    std::set<std::string> listedSessions_;
    RemoteItemIndex records_{false};
};

} // namespace tessaly
