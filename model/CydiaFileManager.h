#pragma once
// CydiaFileManager: the one data manager of the process. It holds the device's inventory (installed packages, the
// user's repositories, App Store applications, preference and SpringBoard files, the stock-app data choices), this
// device's backup sessions (oldest first, newest last) with the session on show, and it reads the session-history
// texts that the storages keep.
//
// It has no thread of its own: the inventory load runs on a background queue, backup and restore runs call it from
// their operation threads, screens from the main thread. Every list is a ManagedList with its own lock; a rebuild
// of the derived lists holds the manager's own lock for its whole run. Lock order: the manager, then a list;
// `currentPackages` before `oldPackages`; a package list before its section list.
#include "model/BackupSession.h"
#include "model/CydiaFile.h"
#include "model/CydiaFileManagerList.h"
#include "model/DecodedSessionHistory.h"
#include "model/DefaultSelections.h"
#include "model/PackageIdentityIndex.h"
#include "model/PhotoVideoReceiver.h"
#include "model/SelectableItem.h"
#include "model/FolderCatalogueContext.h"
#include "model/PackageQueryShell.h"
#include "model/SessionDecodeContext.h"
#include "model/SessionEncodeContext.h"
#include "model/SessionOrigin.h"

#include "contracts/BackupHistoryReceiver.h"
#include "contracts/StockAppDataReceiver.h"
#include "contracts/StorageFailure.h"
#include "core/StorageType.h"
#include "fnd/Result.h"
#include "fnd/text/Date.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/values/KeyedArchive.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessaly {

class ABAddressBookHelper;
class Application;
class PackageSection;
class PreferenceFile;
class RepositorySource;

// Notifications the data manager posts or observes (besides "DATA_LOADED" and "BACKUP_HISTORY_LOADED").
inline constexpr char kAllAlbumsAccountedNotification[] = "ALL_ALBUMS_ACCOUNTED";
inline constexpr char kTransfertDataReceivedNotification[] = "TRANSFERT_DATA_RECEIVED";
inline constexpr char kDropboxFileDownloadedNotification[] = "DROPBOX_FILE_DOWNLOADED";
// Object: the imported session (std::shared_ptr<BackupSession>).
inline constexpr char kDataImportedNotification[] = "DATA_IMPORTED";
// No object: the end of a store, posted on the storing thread. The backup run decides by the store's own outcome
// (StoreOutcome), never by these: another thread's store posts them too.
inline constexpr char kBackupFailedNotification[] = "BACKUP_FAILED";
inline constexpr char kBackupSucceededNotification[] = "BACKUP_SUCCEEDED";

// Why a store of a session did not take: the storage's failure, as its answer carried it (none when the store
// asked the storage nothing: a cancel, no storage, a session that could not be encoded), and on the address book
// the words a person reads where the store knows them.
struct StoreFailure {
    std::optional<StorageFailure> storage;
    std::optional<std::string> message;
};
// The outcome of one store, the caller's own.
using StoreOutcome = fnd::Result<void, StoreFailure>;

// The link to the program's user guide written into the address-book record and the vCard; a setting, with the
// installation's link when absent.
inline constexpr char kUserGuideLinkKey[] = "UserGuideLink";
inline constexpr char kDefaultUserGuideLink[] = "http://www.ondrevo.com/tessaly/user-guide.html";

// The keychain item of the reusable backup password.
inline constexpr char kBackupEncryptionKeyItem[] = "Backup_EncryptionKey";

class CydiaFileManager final : public StockAppDataReceiver,
                               public BackupHistoryReceiver,
                               public BackupSelectionSource,
                               public std::enable_shared_from_this<CydiaFileManager> {
    struct Private {};

public:
    template <class T> using List = std::vector<std::shared_ptr<T>>;
    // A decoded history text: one session (a history file) or the sessions of an address-book note.
    using SessionList = List<BackupSession>;

    // The process's one manager, made on first use. The composition root hands it to the control centre as the
    // history receiver and the selection source.
    static std::shared_ptr<CydiaFileManager> sharedCydiaFileManager();
    // A manager of its own (the shared one is made this way): the creation steps, its observers and its two
    // start-up tasks on the background queue.
    static std::shared_ptr<CydiaFileManager> create();
    explicit CydiaFileManager(Private);
    ~CydiaFileManager() override;
    CydiaFileManager(const CydiaFileManager&) = delete;
    CydiaFileManager& operator=(const CydiaFileManager&) = delete;

    // ---- Inventory load ----
    // Loads the whole inventory and the newest session and posts "DATA_LOADED". Blocking; on a background queue.
    void loadPackages();
    // Rebuilds everything derived from the current session and the inventory, then posts "DATA_LOADED".
    void processLoadedPackages();
    void buildCurrentBackupPackages();
    // The inventory query (blocking; `started` is called once dpkg runs) and the reading of the file it writes into
    // the package list; false when the file could not be read (which leaves the list, and the repositories, empty).
    static std::string inventoryOutputPath();
    void runInventoryQuery(const std::function<void()>& started = {});
    bool readCurrentBackupPackages();
    void buildCurrentRepositorySources();
    // Sorts both package lists by name and builds their sections (the installed list's only when it has none).
    void buildPackageSections();
    // The address-book history of this device (completed by the address-book work).
    void buildPreviousBackupPackages();
    // The sessions of the device's address-book record, from its note and (old format) its organisation field.
    void processABData(const std::optional<std::string>& note, const std::optional<std::string>& organization);
    void processRawCydiaFileData();
    void buildOldRepositorySources();
    // The one package object for a package line (same id and version, case ignored, give the same object), or
    // none when the line names no package.
    std::shared_ptr<CydiaFile> createCydiaFileFrom(std::string_view line);
    // createCydiaFileFrom of every line, in line order (none where a line names no package); the lines of new
    // packages are read side by side.
    List<CydiaFile> createCydiaFilesFrom(const std::vector<std::string_view>& lines);
    // The first section of the list with exactly that name, or none.
    static std::shared_ptr<PackageSection> packageSection(const ManagedList<PackageSection>& sections,
                                                          const std::string& name);
    // The same in the items of a section list.
    static std::shared_ptr<PackageSection> packageSection(const List<PackageSection>& sections, std::string_view name);
    // Empties the inventory and the session list for a new load. The user's choice of session survives it only while
    // it is the current session (an import or a load since has shown another).
    void resetAllData();
    void resetOldData();
    // After a load has made the newest session current: the session the user chose before is current again when the
    // storage it was chosen on still holds it (the load reads the newest history file only, so it comes back from
    // memory); a choice the storage no longer holds is forgotten. Answers whether the current session changed.
    bool takeBackChosenSession();
    // Whether anything at all is chosen for the operation of the mode.
    bool hasAnythingSelected();
    // The user's unsaved choices of the mode survive the next reload: the next reset keeps them by identity, and
    // the load after it puts them back on the lists it builds (an install or removal from a package row asks for
    // this before the reload it causes). Main thread.
    void keepSelectionAcrossNextReload();

    // ---- Applications and files ----
    void buildListOfApplications();
    void buildPreferencesData();
    void buildSpringboardData();

    // ---- Session-history text ----
    // The text of a root object (a session, or an array of sessions): keyed archive, zlib at level 9, Base64
    // without line breaks, written for the current storage. Throws fnd::FormatError when the object cannot be
    // archived.
    static std::string historyTextOf(const fnd::ArchiveObject& root);
    static std::string historyTextOf(const std::shared_ptr<BackupSession>& session);
    static std::string historyTextOf(const SessionList& sessions);
    // The sessions of a history text, each decoded under `context`; an error text when the text is not strict
    // Base64, not one complete zlib stream, or its bytes are not an archive of sessions (a foreign class, a bad
    // object table, a root of another kind, past the limits).
    static fnd::Result<std::shared_ptr<DecodedSessionHistory>> decodeHistoryText(std::string_view text,
                                                                                const SessionDecodeContext& context);
    // The context of this run's decoding: the current storage, the device and the restore-default settings.
    static SessionDecodeContext sessionDecodeContext();
    // The history text of a root object written for a storage (the address book's text holds less).
    static std::string historyTextOf(const fnd::ArchiveObject& root, const SessionEncodeContext& context);

    // ---- What the records are handed (from the control centre and the settings) ----
    // The writing of this run's sessions: the current storage.
    static SessionEncodeContext sessionEncodeContext();
    // Where a new session is made: the program's version, the device, the current storage.
    static SessionOrigin sessionOrigin();
    static PackageQueryShell packageQueryShell();
    static FolderCatalogueContext folderCatalogueContext();
    // The texts saved under a settings key (other entries left out), or none when the key is absent.
    static std::optional<std::vector<std::string>> savedDefaultList(const std::string& key);
    // Hands the file, repository and application records their saved default lists again.
    static void loadDefaultLists();

    // BackupHistoryReceiver: reads (and then removes) a fetched history file; merges decoded sessions.
    std::shared_ptr<DecodedBackupHistory> retrieveBackupDataFromPath(const std::string& path) override;
    void processBackupData(const std::shared_ptr<DecodedBackupHistory>& data, bool withNotification) override;
    bool hasBackupSessionDatedOn(fnd::Date date) override;
    // Imports the history file named by dataToImport().
    void importData();
    // Replaces the session list with the sessions of an address-book note and makes the newest current.
    void expandNote(const std::string& note);
    void expandNoteFromOldFormat(const std::string& note);
    void buildRepoSourcesFromOldFormat(const std::string& organization);
    // ---- Other devices' address-book records; this manager's sessions stay as they are ----
    // The dates of the sessions a note holds, in its order: the one of an old-form note, an encrypted note's once
    // decrypted, none when it does not decode. The log gets the note's length, never its text.
    static std::vector<fnd::Date> backupDatesOfNote(const std::optional<std::string>& note);
    // The date of an old-form note's backup (the modification time of its package list), or none.
    static std::optional<fnd::Date> backupDateOfOldNote(const std::string& note);
    // Puts another device's note into this device's record: replaced where the record exists, a new record
    // otherwise. Whether every step succeeded.
    static bool takeOverAddressBookNote(ABAddressBookHelper& helper, const std::optional<std::string>& note);
    void buildBackupSessionFromOldFormat();
    void handleDataReceived(const fnd::Notification& notification);
    void handleDropboxDataReceived(const fnd::Notification& notification);

    // ---- State ----
    // Held for a whole rebuild of the derived lists.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(lock_); }

    const ManagedList<CydiaFile>& allPackages() const { return allPackages_; }
    ManagedList<CydiaFile>& currentPackages() { return currentPackages_; }
    ManagedList<PackageSection>& currentPackageSections() { return currentPackageSections_; }
    ManagedList<RepositorySource>& currentUserRepoSources() { return currentUserRepoSources_; }
    ManagedList<Application>& currentApplications() { return currentApplications_; }
    ManagedList<PreferenceFile>& currentPreferencesFiles() { return currentPreferencesFiles_; }
    ManagedList<PreferenceFile>& currentSpringBoardData() { return currentSpringBoardData_; }
    ManagedList<CydiaFile>& oldPackages() { return oldPackages_; }
    ManagedList<PackageSection>& oldPackageSections() { return oldPackageSections_; }
    ManagedList<BackupSession>& backupSessions() { return backupSessions_; }

    std::shared_ptr<BackupSession> currentBackupSession() const;
    void setCurrentBackupSession(std::shared_ptr<BackupSession> session);

    // The localised text of the inventory load's problem (the load's own: a run hands its outcome to the screen
    // itself); none when there is none.
    std::optional<std::string> errorMsg() const;
    void setErrorMsg(std::optional<std::string> message);
    std::optional<std::string> backupTitle() const;
    void setBackupTitle(std::optional<std::string> title);
    std::optional<std::string> backupDescription() const;
    void setBackupDescription(std::optional<std::string> description);
    // The backup password typed by the user, kept in memory only.
    std::optional<std::string> encryptionKey() const;
    void setEncryptionKey(std::optional<std::string> password);
    // The address of a session-history file opened by the program and not yet imported: its file URL, or the
    // URL's text after "file://".
    std::optional<std::string> dataToImport() const;
    void setDataToImport(std::optional<std::string> address);

    bool iShShItPresent() const { return iShShItPresent_; }
    int32_t splitSizeInMegaBytes() const { return splitSizeInMegaBytes_; }
    void setSplitSizeInMegaBytes(int32_t size) { splitSizeInMegaBytes_ = size; }
    bool fInitialState() const { return fInitialState_; }
    void setFInitialState(bool initial) { fInitialState_ = initial; }
    // No device record was found in the address book: the next store creates one.
    bool fGenericData() const { return fGenericData_; }
    void setFGenericData(bool generic) { fGenericData_ = generic; }
    // The address-book note held a history that did not decode; storing over it would lose it.
    bool hasUndecodableNote() const { return fUndecodableNote_; }

    // The photo manager, whose album choices give the photo and video sizes and counts of backup mode (handed in
    // by the composition root; none until then).
    void setPhotoVideoManager(std::weak_ptr<PhotoVideoReceiver> manager);

    // BackupSelectionSource: the manager's own choices in backup mode, the current session's in restore mode; the
    // largest application that the last rebuild kept chosen.
    std::shared_ptr<StockAppDataReceiver> stockAppDataOfMode(bool backupMode) override;
    std::shared_ptr<SizedApplication> largestApplication() override;
    bool isCurrentSessionEncrypted() override;

    // ---- Stock-app data choices of backup mode, counts and sizes ----
    // Measures the kinds' data on the device (backup mode only; nothing in restore mode): a chosen kind stays
    // chosen only when its data is above 0 MiB. Photos and Videos are the photo manager's.
    void setAppleStockAppsSize();
    // The chosen kinds among the eight measured here, plus one each when the photo manager has a photo / a video
    // of a chosen album (the Photos and Videos flags themselves are not counted).
    int countAppleStockApps() override;
    // MiB of the chosen kinds, after taking the photo and video sizes of the chosen albums from the photo manager.
    double selectedAppleStockAppsSize() override;
    // MiB of every kind's data with all the albums', whatever is chosen.
    double appleStockAppsSize();
    // MiB of everything chosen for the next backup: the kinds, applications, preference and SpringBoard files,
    // and the chosen archivable folders whole. Each part is logged.
    double backupTotalSize() override;

    // Top-level packages chosen for a backup among the installed ones / for a restore among the session's.
    int32_t countCurrentPackages();
    int32_t countRestorePackages();
    // How many selectable items of a list are selected; 0 for packages, which are chosen per mode instead. Holds
    // the list's lock.
    template <class T> static uint64_t countSelectedItemOfList(const ManagedList<T>& list) {
        return list.withItems([](const List<T>& items) { return countSelectedItemOfList(items); });
    }
    template <class T> static uint64_t countSelectedItemOfList(const List<T>& items) {
        if constexpr (!std::is_base_of_v<SelectableItem, T>) {
            return 0;
        } else {
            uint64_t count = 0;
            for (const auto& item : items) count += item && item->isSelected();
            return count;
        }
    }
    // Whether a list holds a selected element: an item that is selected, or a top-level package selected for the
    // operation of the mode. Holds the list's lock.
    template <class T> static bool hasSelectedItemOfList(const ManagedList<T>& list) {
        return list.withItems([](const List<T>& items) { return hasSelectedItemOfList(items); });
    }
    template <class T> static bool hasSelectedItemOfList(const List<T>& items) {
        for (const auto& item : items) {
            if (item && isSelectedForMode(*item)) return true;
        }
        return false;
    }
    // The largest chosen application, which the selection screens keep up to date as the user ticks.
    void setLargestApplication(std::shared_ptr<Application> application);
    void sImportShareStatsPackages(const BackupSession& session);

    // ---- Default selections ----
    // Stores the list (none removes the setting) under the stem and the mode's suffix, then hands the records
    // their saved lists again, so that the next inventory or decoded session starts from it.
    void saveDefaultList(const std::optional<std::vector<std::string>>& list, const std::string& stem);
    void saveDefaultApplications(const std::optional<std::vector<std::string>>& list);
    void saveDefaultPreferencesFiles(const std::optional<std::vector<std::string>>& list);
    void saveDefaultSpringboardFiles(const std::optional<std::vector<std::string>>& list);
    void saveDefaultSources(const std::optional<std::vector<std::string>>& list);
    // Stores the mode's stock-app choices (the manager's in backup mode, the current session's in restore mode)
    // and, once every album is measured, the names of the albums chosen for photos and for videos (none when all
    // are chosen or there are none). Nothing in restore mode without a current session.
    void saveDefaultAppleAppsOptions();

    // ---- Session creation ----
    // A new session from the current selection, appended to backupSessions. Only a permanent session takes the
    // title, description, password token and the data, album, application and folder choices. None (and nothing
    // appended) when a backup password is in memory but no token can be made of it (a malformed key setting): the
    // backup must not go out unprotected.
    std::shared_ptr<BackupSession> createBackupSession(bool permanent);
    void backupSelectedPackagesIn(const std::shared_ptr<BackupSession>& session);
    void backupOptionsIn(const std::shared_ptr<BackupSession>& session);
    // MiB of a file, or of a folder and everything below it (its top-level Caches and Cookies contents and every
    // .DS_Store left out); kUnlistableFolderSize when a folder cannot be listed. `originalPath` is not used.
    static double getFileSizeAtPath(const std::string& path, const std::optional<std::string>& originalPath);

    // ---- Storing, rollover and the current session ----
    // Stores the newest session on the current storage.
    void storeBackupData();
    // Stores `session`, the one a backup run is adding: its history file, or the whole note on the address book. A
    // failed store takes only that session off the list. The backup run calls it once the session's data is
    // stored, so that a session whose history can be read is whole. Whether the storage took it, or why not.
    StoreOutcome storeBackupData(const std::shared_ptr<BackupSession>& session);
    void storeBackupDataInAddressbook();
    // Tests: runs on the storing thread once an address-book store has made the device's new record, before its
    // note is written (where a cancel may come).
    void setRecordMadeObserverForTesting(std::function<void()> observer) { recordMadeObserver_ = std::move(observer); }
    void storeBackupDataInBox();
    void storeBackupDataInDropbox();
    void storeBackupDataInFTP();
    void storeBackupDataInGDrive();
    void storeBackupDataLocally();
    void storeBackupDataOwnCloud();
    void storeBackupDataInSkyDrive();
    void storeBackupDataInSugarSync();
    // Uploads the session's history file, then posts "BACKUP_SUCCEEDED" or "BACKUP_FAILED" (once); whether the
    // storage answered that it took it, or why not.
    StoreOutcome uploadToCloud(const std::shared_ptr<BackupSession>& session);
    // Has the storage create the dated folder of the newest session; posts "BACKUP_FAILED" when it cannot. Whether
    // the storage made it, or why not.
    StoreOutcome createDirectoryDated();
    // Whether data files will follow the history file of the session being stored.
    bool shouldCreateDatedDirectory();

    // ---- A session a backup run is storing ----
    // A backup run records its session in the setting "BackupInProgress" (the storage and the session date) before
    // the first file of the session is stored, and clears it once the history file is stored or the session is
    // removed again; what a run killed meanwhile left is removed later. A session is listed only by its history
    // file, so that what such a run left is never offered in the meantime.
    void markBackupSessionInProgress(fnd::Date sessionDate);
    // The run of `sessionDate` has ended. `settled`: its history file is stored or the session is removed again, and
    // the record goes when it still names that session (a later run may have recorded its own meanwhile); otherwise
    // it stays for the next clean-up.
    void endBackupSessionInProgress(fnd::Date sessionDate, bool settled);
    // Removes from the current storage, through the storage's own deletion, the session a killed run left, and then
    // clears the record. A session whose history file is stored is whole and stays, and so does one a run of this
    // process is storing; a storage whose history files cannot be listed, or that refuses the deletion, keeps the
    // record for the next try. Blocks the calling thread (never the main one); one clean-up runs at a time.
    void removeInterruptedBackupSession();
    // The same on a worker of the global queue, so that the caller (the start's load) goes on meanwhile.
    void removeInterruptedBackupSessionInBackground();
    // Whether the backup run makes a dated folder for the new session before its steps.
    bool sessionNeedsDataFolder() { return hasAnythingSelected() && shouldCreateDatedDirectory(); }
    // The note text: the history text of every session, oldest first.
    std::string getABDataFormat();
    // The history text of an array holding the current session alone (the vCard's note); none without one.
    std::optional<std::string> getABVCardCurrentBackupSessionDataFormat();
    // The vCard with a session text as its note ("BackUp Tessaly.vcf" in the temporary folder): its path, or why
    // the file could not be written.
    fnd::Result<std::string> writeSessionVCard(const std::string& sessionText);
    // The user-guide link of the record and the vCard (the setting, or the installation's link).
    static std::string userGuideLink();
    // Removes the oldest sessions beyond the storage's maximum (0 keeps all).
    void rolloverBackups();
    // Removes a session from the list (and, on the address book, from the record's note); false when the record
    // could not be written without it.
    bool deleteBackupSession(const std::shared_ptr<BackupSession>& session);
    // The same for a session the storage holds (the history screen's deletion): when the address-book record could
    // not be written without it, it stays listed (and current, if it was), as the record still holds it.
    bool deleteStoredBackupSession(const std::shared_ptr<BackupSession>& session);
    // After the storage listed this device's history files: the sessions it no longer lists (a server that restarted
    // over an empty disk, a session another phone deleted) leave the lists, and one of them that was current gives
    // way to the newest session listed. Nothing on the address book, whose note holds its sessions, or when the
    // storage has not listed its files.
    void keepSessionsTheStorageLists();
    // Makes a session current and rebuilds the restore lists from it. It stays the user's choice: a later load shows
    // it again as long as the storage it came from still holds it (takeBackChosenSession).
    void changeCurrentBackupSessionTo(const std::shared_ptr<BackupSession>& session);
    // The session whose data folder was asked for last; never cleared.
    std::shared_ptr<BackupSession> backupSessionInProgress() const;
    // The packages of the current session that the last restore tried to install, in list order.
    List<CydiaFile> selectedRestorePackages();

    // ---- Password token and file cipher ----
    // The token of a backup password; none when the configured key or vector is malformed.
    std::optional<std::string> encrypt(const std::string& password);
    // The text a token was made from; none for a text that is no token.
    std::optional<std::string> decrypt(const std::string& token);
    // Replace the file in place with its encrypted / plain form; false (the file unchanged) on failure.
    bool encryptFileAtPath(const std::string& path);
    bool decryptFileAtPath(const std::string& path);

    // Reports and sharing texts
    // Styled text (a gui::AttributedString; model/PackageReport.h defines it) and a post for social networks.
    class StyledText;
    struct FacebookFeedData {
        std::string name;
        std::string caption;
        std::string description;
        std::string href;
    };
    // What the control centre's calendar entry reads of the manager (model/PackageReport.h defines it).
    class ReportSource;
    // The package list of the mode as plain text, posting progress while it builds; the nothing-to-share alert and
    // the empty text when the mode has no repository, package or application. The calendar entry of a finished
    // backup or restore asks without the alert: nobody asked it to share anything.
    std::string getPackagesAsText(bool alertWhenEmpty = true);
    // The same lists styled for printing; empty (and no alert) when they are empty.
    StyledText getPackagesForPrint();
    void displayNothingToShareAlert();
    StyledText getBriefSystemStatus();
    // "- selected/count label\n"; a last entry named after the package manager's settings file is not counted.
    template <class T> static std::string stringCountFrom(const List<T>& items, const std::string& label);
    std::optional<FacebookFeedData> facebookFeedData();
    std::optional<FacebookFeedData> setFacebookFeedData(const std::string& operation, const List<CydiaFile>& packages);
    std::string twitterFeedData();
    void emailSuggestions();
    // Mails the current session as a vCard; nothing without a current session, the nothing-to-share alert when
    // its text is empty.
    void emailABRecordData();
    // Mails a vCard with the session text as its note; the alert says why when the file cannot be written.
    void emailABData(const std::string& sessionText);
    void emailPackagesAsText();
    // The usage events: the count of the mode's selected packages under a label ("SHARE_" taken out).
    void sStatPackages(const std::string& label);
    void sBackupStatsPackages();
    void sRestoreStatsPackages();
    void sEmailShareStatsPackages();
    void sFacebookShareStatsPackages();
    void sTwitterShareStatsPackages();
    // A source that holds this manager weakly, for Supervisor::setOperationReportSource.
    std::shared_ptr<ReportSource> operationReportSource();

private:
    // How much of an undecodable history text a log line shows.
    static constexpr size_t kLoggedTextLength = 100;

    static bool isSelectedForMode(const SelectableItem& item) { return item.isSelected(); }
    static bool isSelectedForMode(const CydiaFile& package);

    // Writes a whole file of mode 0600 without following a link: a new one (createNew) or one made already.
    static bool writeFileText(const std::string& path, const std::string& text, bool createNew, std::string& error);
    // The sessions of a history text, every decoding failure caught and logged with the text's beginning.
    static std::optional<SessionList> decodedSessions(const std::string& text, size_t loggedLength);

    void start();
    void handleAllAlbumsAccounted();
    std::shared_ptr<PhotoVideoReceiver> photoVideoManager() const;
    void loadStockAppDefaults();
    // The newest session this device's storage holds, trying older files while the newest do not decode.
    std::shared_ptr<DecodedSessionHistory> newestStoredSession();
    // Appends the sessions to backupSessions (the caller holds its lock), leaving out those of a known date.
    void appendUnknownSessionsLocked(const SessionList& sessions);
    void buildApplicationsSelection();
    void markSessionFiles(const List<PreferenceFile>& sessionFiles, const ManagedList<PreferenceFile>& deviceFiles);
    // The text of a history after the password protection of a note is taken off; none when it cannot be.
    static std::optional<std::string> decryptedNote(const std::string& note);
    void removeOldNoteFolder();
    // An old-form note's two members unpacked into a new private folder; none (and nothing left) on failure.
    static std::optional<std::string> unpackOldNote(const std::string& note);
    // The package list unpacked there, removed once read, with its modification date.
    static std::optional<std::string> readOldNotePackageList(const std::string& folder, std::optional<fnd::Date>& date);
    // The pending fields of a new record of this device, as its current record; whether every step succeeded.
    static bool createDeviceRecord(ABAddressBookHelper& helper);
    // A progress text without a fraction: as it stands, or the localised text of a key.
    static void showProgressText(const std::string& text);
    static void showProgressTextOfKey(const char* key);
    // The session of that date (to the second), or none.
    std::shared_ptr<BackupSession> backupSessionDatedOn(fnd::Date date);
    // Removes the session from the list and, on the address book, writes the note again; false when that store
    // failed, which puts a `stored` session back.
    bool removeBackupSession(const std::shared_ptr<BackupSession>& session, bool stored);
    // The address-book store. `adding` is the session a backup is adding (dropped from the list again when the
    // store fails); none for a store that rewrites the note after a removal. Answers whether the note was saved,
    // or why not.
    StoreOutcome storeInAddressbook(const std::shared_ptr<BackupSession>& adding);
    // Logs the storage and uploads the newest session.
    void storeBackupDataOnStorage(const char* storageName);
    void dropSessionAfterFailedStore(const std::shared_ptr<BackupSession>& adding);

    // The kept selection (keepSelectionAcrossNextReload): taken from the lists of the mode and put back on them.
    KeptSelection selectionOfMode();
    void putBackKeptSelection();
    // The folder catalogue is rebuilt after the load: until the next load begins, its defaults are the kept choices.
    void keepFolderChoicesForCatalogue(const KeptSelection& kept);

    mutable std::recursive_mutex lock_;

    ManagedList<CydiaFile> allPackages_;
    // The identity key and hash of each of a list of package lines (an empty key for a line without a package),
    // found side by side in groups of lines.
    struct LineKeys {
        struct Key {
            uint32_t offset = 0;
            uint32_t length = 0;
            size_t hash = 0;
        };
        std::vector<Key> keys;
        // One buffer per group of lines.
        std::vector<std::string> buffers;
        std::string_view keyOf(size_t line) const;
    };
    static LineKeys keysOfLines(const std::vector<std::string_view>& lines);
    // createCydiaFilesFrom into the held package table: an empty one, or any with the lines' keys known.
    List<CydiaFile> readNewPackages(List<CydiaFile>& table, const std::vector<std::string_view>& lines);
    List<CydiaFile> findOrReadPackages(List<CydiaFile>& table, const std::vector<std::string_view>& lines,
                                       const LineKeys& keys);
    // A session's package lines with their keys, read once.
    struct SessionPackageLines {
        std::shared_ptr<BackupSession> session;
        // Held apart so that the views stay valid when this moves.
        std::shared_ptr<const std::string> rawData;
        std::vector<std::string_view> lines;
        LineKeys keys;
    };
    static SessionPackageLines sessionPackageLinesOf(const std::shared_ptr<BackupSession>& session);
    // The lines of the session a load expects to show, read while the package query runs; processRawCydiaFileData
    // takes them when that is the session it reads, and drops them otherwise. Under lock_.
    std::optional<SessionPackageLines> preparedSessionLines_;
    // The position in allPackages_ of each identity key, changed only under allPackages_'s lock.
    PackageIdentityIndex packagesByIdentity_;
    ManagedList<CydiaFile> currentPackages_;
    ManagedList<PackageSection> currentPackageSections_;
    ManagedList<RepositorySource> currentUserRepoSources_;
    ManagedList<Application> currentApplications_;
    ManagedList<PreferenceFile> currentPreferencesFiles_;
    ManagedList<PreferenceFile> currentSpringBoardData_;
    ManagedList<CydiaFile> oldPackages_;
    ManagedList<PackageSection> oldPackageSections_;
    ManagedList<BackupSession> backupSessions_;

    std::atomic<bool> iShShItPresent_{false};
    std::atomic<bool> fInitialState_{false};
    std::atomic<bool> fGenericData_{false};
    std::function<void()> recordMadeObserver_;
    std::atomic<bool> fUndecodableNote_{false};
    // The newest session was not fetched because the storage failed (not because it holds none).
    std::atomic<bool> fStorageUnread_{false};
    std::atomic<int32_t> splitSizeInMegaBytes_{0};

    mutable std::mutex stateLock_;
    // Under stateLock_.
    bool keepSelectionAtReset_ = false;
    std::optional<KeptSelection> keptSelection_;
    bool folderDefaultsKept_ = false;
    std::shared_ptr<BackupSession> currentBackupSession_;
    // The session last made current by changeCurrentBackupSessionTo, and the storage it was on.
    std::shared_ptr<BackupSession> chosenSession_;
    StorageType chosenSessionStorage_ = kStorageLocal;
    std::optional<std::string> errorMsg_;
    std::optional<std::string> backupTitle_;
    std::optional<std::string> backupDescription_;
    std::optional<std::string> encryptionKey_;
    std::optional<std::string> dataToImport_;
    std::weak_ptr<PhotoVideoReceiver> photoVideoManager_;
    std::shared_ptr<BackupSession> backupSessionInProgress_;
    std::shared_ptr<Application> largestApplication_;
    // The private folder an old-format note was unpacked into, until its session is complete.
    std::optional<std::string> oldNoteFolder_;

    std::vector<fnd::NotificationCenter::Token> observerTokens_;
};

} // namespace tessaly
