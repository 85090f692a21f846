#pragma once
// Supervisor: the control centre of the process. Every layer reaches it through sharedSupervisor(), from its own
// thread: device identity, the shell runner, temporary files, free space, settings accessors, progress and
// cancellation, and the choice of the current storage. It has no thread of its own and hands interface work to the
// main queue itself. The shared instance lives until the process ends.
#include "contracts/StockAppDataReceiver.h"
#include "core/MailRequest.h"
#include "core/StorageType.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/values/Value.h"
#include "map/MapGeometry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gui {
class View;
class ViewController;
} // namespace gui

namespace mail {
class MailComposeViewController;
enum class MailComposeResult : int;
} // namespace mail

namespace tessaly {

class BackupHistoryReceiver;
class MailComposerDelegate;
class OperationReportSource;
class StorageBackendClass;
class StorageHelperProtocol;

// The largest data set of a selection: its size in MiB and the name shown.
struct LargestDataSet {
    double size = -32768.0;
    std::string name = "N/A";
};

class Supervisor {
public:
    // The process's one instance, created on first use and never destroyed.
    static Supervisor& sharedSupervisor();

    // Runs the creation steps (device identification, accessibility link, tool installation, MTU command, temporary
    // clean-up, storage type and keep-counts, date formatter). The program has the one of sharedSupervisor(); tests
    // make their own.
    Supervisor();
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Identity, fixed at creation.
    const std::string& version() const { return version_; }
    const std::string& deviceUID() const { return deviceUID_; }
    const std::string& deviceName() const { return deviceName_; }
    const std::string& deviceSystemVersion() const { return deviceSystemVersion_; }
    const std::string& devicePlatform() const { return devicePlatform_; }
    // The statistics query and the device footer of mails.
    const std::string& deviceData() const { return deviceData_; }
    const std::string& deviceInfos() const { return deviceInfos_; }

    // Shell and files.
    // Runs one command as root through the system shell, wrapped so that its output is discarded; blocks until it
    // ends. Its exit status is not looked at: callers judge by what the command leaves on disk. `started` is
    // called as soon as the command runs (see dev::ShellRunner::Started).
    void systemExecute(const std::string& command, const std::function<void()>& started = {});
    // The same for a caller that judges the command by its exit status: answers it (128 + the signal number when a
    // signal ended the command, -1 when it could not be run).
    int systemExecuteForStatus(const std::string& command);
    // True when the path holds nothing or a folder (left alone), or the file was removed.
    bool deleteFileAtPath(const std::string& path);
    // The program's own temporary folder (mode 0700), made at creation.
    const std::string& temporaryDirectory() const { return temporaryDirectory_; }
    // A new empty file (mode 0600) in the temporary folder named by the current absolute time, "secure" first when
    // asked, with the extension "txt". Empty when no file could be made.
    std::string getTemporaryFileName(bool secure);
    void removeTemporaryFiles();
    void removeTemporaryFolders();
    void reboot();
    // Restarts the home screen with the first tool the device has, or asks the user to do it.
    void respring();
    // Kills (-9) the child processes of the program's first process that are still running.
    void cancelChildProcesses();

    // The screen that presents the mail composer.
    std::shared_ptr<gui::ViewController> caller() const;
    void setCaller(const std::shared_ptr<gui::ViewController>& caller);

    // Free space of the file system of the temporary folder, in MiB, measured again on every refresh.
    void refreshFreeSpace();
    double freeSpace() const { return freeSpace_; }

    // The free-space gate before an operation. It weighs what the selection source (the data manager, handed in by
    // the composition root) answers; without one no data kind is weighed.
    void setBackupSelectionSource(std::weak_ptr<BackupSelectionSource> source);
    std::shared_ptr<BackupSelectionSource> backupSelectionSource() const;
    // The choices of a mode: the data manager's for backup, its current session's for restore; none without them.
    std::shared_ptr<StockAppDataReceiver> stockAppDataOfMode(bool backupMode) const;
    LargestDataSet findLargestDataSet();
    bool hasSystemFreeSpaceAvailability(const LargestDataSet& largest) const;
    bool hasCloudFreeSpaceAvailability(const LargestDataSet& largest) const;
    // MiB free on the current storage; the local folder's measured on its own file system.
    double currentStorageFreeSpace() const;
    // `storageSpaceRead`: whether the storage's free space was read for the backup asked for. Free space not read
    // is unknown, not none: without it only the device's room is weighed, and no storage alert shows.
    bool hasValidFreeSpace(bool storageSpaceRead = true);
    // The same weighing without a word: for a list that is only being rebuilt (after a run, say), where whoever
    // asked for the rebuild says what the person needs to hear.
    bool fitsFreeSpace(bool storageSpaceRead);
    void displayNotEnoughRoomMessage(const LargestDataSet& largest);
    void displayNotEnoughRoomOnCloudMessage(const LargestDataSet& largest);

    // "Memory stats: %dM Total\t%dM Used\t%dM Free" of the machine's virtual memory.
    static std::string memoryUsageString();
    // What the person is told when a mail composer closed: sent, saved, cancelled or failed (logged with `error`).
    static std::string tellMailOutcome(mail::MailComposeResult result, const std::optional<std::string>& error);

    // Sends flushCache to the remote backends that exist.
    void cloudStorageFlushCache();

    // Settings accessors, on the program's settings domain. A store synchronises at once; storing a null value
    // removes the key; an empty key stores nothing.
    std::optional<std::string> lowLevelGetStringPreferencesDataForKey(const std::string& key) const;
    fnd::Value lowLevelGetNumberPreferencesDataForKey(const std::string& key) const;
    bool lowLevelGetBooleanPreferencesDataForKey(const std::string& key) const;
    fnd::Value lowLevelGetDatePreferencesDataForKey(const std::string& key) const;
    std::optional<fnd::Array> lowLevelGetArrayPreferencesDataForKey(const std::string& key) const;
    std::optional<std::string> lowLevelGetDataPreferencesDataForKey(const std::string& key) const;
    std::optional<fnd::Dictionary> lowLevelGetDictionaryPreferencesDataForKey(const std::string& key) const;
    // Registered defaults count as existing.
    bool lowLevelKeyExists(const std::string& key) const;
    void lowLevelStorePreferencesData(const fnd::Value& value, const std::string& key);
    // Unlinks the accounts, removes the settings when "ResetSettings" asks so, makes the local folder the stored
    // storage and shows the reset alert, whose dismissal ends the process.
    void resetAllSettings();

    // Progress: queues one report on the main queue and returns at once. None posts nothing for that part.
    void notifyProgress(std::optional<double> progress, std::optional<std::string> message);
    // Main thread: posts "UPDATE_PROGRESS_TEXT" (when a text is given) and then "UPDATE_PROGRESS".
    void incrementBar(std::optional<double> progress, std::optional<std::string> displayText);
    // A run that knows its whole work beforehand (a restore) shows its bar as a fraction of the whole: from a
    // notifyProgressShare(start, end) on, every fraction reported, a step's own or a storage's transfer, fills that
    // share of the run, and "UPDATE_PROGRESS" carries the run's fraction, which never falls; endProgressShares()
    // goes back to fractions of a stage. Both are queued on the main queue, in order with the reports.
    void notifyProgressShare(double start, double end);
    void endProgressShares();
    // Main thread: whether "UPDATE_PROGRESS" carries the fraction of the whole run.
    bool isProgressOfWholeRun() const { return progressShare_.has_value(); }
    // Posts the text, with the please-wait suffix when it lacks it, as a status line at once on the calling thread.
    void showProgressViewWithMessage(const std::string& message, bool cancel, const std::shared_ptr<gui::View>& view);
    std::string progressMessage() const;

    // The progress overlay, shown, updated and hidden on the main queue.
    void showActivityIndicatorViewWithMessage(const std::string& message, bool cancel,
                                              const std::shared_ptr<gui::View>& view);
    void dismissActivityIndicatorView();
    void displayNoInternetConnectionMessage();

    // Cancellation: the flag every long loop polls.
    bool isCanceled() const { return fCanceled_; }
    void resetCancelStatus() { fCanceled_ = false; }
    void setFCanceled(bool canceled) { fCanceled_ = canceled; }
    // On "PROGRESS_CANCELED": sets the flag, removes the temporary files and folders, posts "OPERATION_CANCELED".
    void handleProgressCanceled();

    // The current storage.
    StorageType currentStorageType() const { return currentStorageType_; }
    // The backend classes, one per type, handed in by the composition root.
    void setStorageBackendClass(StorageType type, std::shared_ptr<StorageBackendClass> backend);
    std::shared_ptr<StorageBackendClass> storageBackendClass(StorageType type) const;
    // The shared backend of a type; empty while that backend has not been created (or its class is not known).
    std::shared_ptr<StorageHelperProtocol> storageEngine(StorageType type) const;
    std::shared_ptr<StorageHelperProtocol> currentStorageEngine() const;
    // Where the backends hand fetched history files: the data manager, handed in by the composition root.
    void setHistoryReceiver(std::weak_ptr<BackupHistoryReceiver> receiver);
    std::shared_ptr<BackupHistoryReceiver> historyReceiver() const;
    std::string storageEngineName() const;
    bool isStorageAddressbook() const;
    bool isStorageDropbox() const;
    bool isStorageSugarSync() const;
    bool isStorageSkyDrive() const;
    bool isStorageBox() const;
    // Also for a stored value outside 0 to 8.
    bool isStorageLocal() const;
    bool isStorageFTP() const;
    bool isStorageGDrive() const;
    bool isStorageOwnCloud() const;
    // Every storage but the address book, the local folder included.
    bool isCloudStorage() const;
    void setStorageToAddressbook();
    void setStorageToDropbox();
    void setStorageToSugarSync();
    void setStorageToSkyDrive();
    void setStorageToBox();
    void setStorageToLocal();
    void setStorageToFTP();
    void setStorageToGDrive();
    void setStorageToOwnCloud();
    bool isStorageSameAsDefault() const;
    void resetStorageToDefault();
    // The current storage cannot be used: the local folder serves the rest of this run (the stored choice stays),
    // and an alert names the storage, the plain `cause` and where backups go meanwhile.
    void fallBackToLocal(const std::string& cause);
    void persistStorageType();
    // What a backup or restore holds while it goes on: the storage it started on stays the current one, and the run
    // keeps that storage's backend, whatever a sign-in, a token refresh or a fall-back asks meanwhile (a change of
    // storage is refused and logged). The hold ends when the last copy of the answer goes.
    std::shared_ptr<const void> holdStorageForRun();
    bool isStorageHeldByRun() const;
    // Lets go of the backend of every storage but the current one, so that their timers and observers end with
    // them; they are created again when chosen. The local folder and the address book stay: the backends fall back
    // to them without creating them, and they hold no account, timer or observer.
    void releaseStorageEnginesOtherThanCurrent();
    // Sessions to keep on the current storage; 0 keeps all.
    uint32_t maximumBackupsToKeep() const;
    void setMaximumBackupToKeep(int32_t count);
    void persistMaximumBackupsToKeep();
    // Whether a file of `size` MiB fits the current storage; shows the upload-limit alert when asked (main thread).
    bool isFileWithinUploadLimit(double size, bool displayAlert, const std::optional<std::string>& name);

    // ---- End-of-operation feedback, mail and statistics ----
    // Where the calendar entry takes its texts: the data manager's, handed in by the composition root (the source
    // holds the manager weakly, so keeping it makes no cycle).
    void setOperationReportSource(std::shared_ptr<OperationReportSource> source);
    std::shared_ptr<OperationReportSource> operationReportSource() const;
    // The feedback the user chose, each on its mirror: the "Done" sound, the vibration, the calendar entry. Runs on
    // the finishing operation's thread; nothing of it changes the operation's result.
    void backupOrRestoreDone();
    void playDoneSound();
    void vibrate();
    void storeEKEvent();
    // Offers the mail in the composer (from any thread; the work goes to the main queue).
    void sendEmail(const MailRequest& request);
    // The composer itself (main thread): the mail link instead when the device cannot send mail.
    void sendEmail(const std::string& body, const std::string& subject, const std::vector<std::string>& toRecipients,
                   const std::vector<MailAttachmentRequest>& fileAttachments);
    // Opens a "mailto:" link with the first recipient, the subject, the body and the first attachment's path.
    void launchMailAppOnDevice(const std::string& body, const std::string& subject,
                               const std::vector<std::string>& toRecipients,
                               const std::vector<MailAttachmentRequest>& fileAttachments);
    // The composer has finished: the result's alert, the temporary vCard removed, the composer dismissed.
    void mailComposeControllerDidFinish(mail::MailComposeViewController& controller, mail::MailComposeResult result,
                                        const std::optional<std::string>& error);
    // The usage statistics: one form POST to the statistics endpoint, blocking the calling (background) thread.
    // Nothing is sent without an operation or when "SendUsageStatistics" is off.
    void sendData(const std::optional<std::string>& data, const std::optional<std::string>& operation);
    // Usage-tracking hooks: they record nothing.
    void trackPageview(const std::string& page) { (void)page; }
    // The device's last known place: the program never asks the system for one, so none; where a place is shown
    // or sent, none reads as the coordinate 0, 0.
    std::optional<map::Coordinate> userLocation() const { return std::nullopt; }
    void trackAction(const std::string& action, const std::string& label, int64_t value);
    // Sees what the tracking hook is given, for tests of the senders.
    using TrackedAction = std::function<void(const std::string& action, const std::string& label, int64_t value)>;
    void setTrackActionObserverForTesting(TrackedAction observer);
    // The phone's name as the device would give it (tests of names a person may choose).
    void setDeviceNameForTesting(std::string name) { deviceName_ = std::move(name); }

private:
    // What the largest chosen set finds short of room, and that set.
    enum class SpaceShortfall { None, Device, Storage };
    SpaceShortfall freeSpaceShortfall(bool storageSpaceRead, LargestDataSet& largest);
    static std::string makeTemporaryDirectory();
    void setStorageTo(StorageType type);
    // Whether the current storage may become `type` now; a refusal is logged.
    bool mayChangeStorageTo(StorageType type) const;
    StorageType storedStorageType() const;
    void linkAccessibilitySettings();
    void installMissingTools();
    void readKeepCounts();

    std::string version_;
    std::string deviceUID_;
    std::string deviceName_;
    std::string deviceSystemVersion_;
    std::string devicePlatform_;
    std::string deviceData_;
    std::string deviceInfos_;
    std::string temporaryDirectory_;
    bool settingsSoundEnabled_ = false;
    bool settingsVibrateEnabled_ = false;

    std::atomic<double> freeSpace_{0.0};
    std::atomic<bool> fCanceled_{false};
    std::atomic<StorageType> currentStorageType_{kStorageLocal};
    std::atomic<uint64_t> temporaryNameCounter_{0};

    mutable std::mutex lock_;
    std::weak_ptr<gui::ViewController> caller_;
    std::weak_ptr<BackupSelectionSource> selectionSource_;
    std::weak_ptr<BackupHistoryReceiver> historyReceiver_;
    std::shared_ptr<StorageBackendClass> backendClasses_[kStorageTypeCount];
    struct StorageRunHold;
    std::weak_ptr<StorageRunHold> storageRunHold_;
    std::string progressMessage_;
    // Main thread only: the share of the run the fractions fill, and the run's fraction shown last.
    struct ProgressShare {
        double start = 0;
        double end = 1;
    };
    std::optional<ProgressShare> progressShare_;
    double runFraction_ = 0;

    std::shared_ptr<OperationReportSource> reportSource_;
    // The composer's delegate: forwards to this object, which is not itself held by a shared pointer.
    std::shared_ptr<MailComposerDelegate> mailDelegate_;
    TrackedAction trackActionObserver_;

    std::vector<uint64_t> observerTokens_;
};

// The one shared formatter of session dates, "yyyy-MM-dd_HH~mm~ss" in the device's time zone; safe from any thread.
const fnd::DateFormatter& sessionDateFormatter();

// Percent escapes of the UTF-8 bytes of every character but the ASCII letters, digits, "-", ".", "_" and "~".
std::string urlEncoded(std::string_view text);

} // namespace tessaly
