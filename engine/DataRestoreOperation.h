#pragma once
// DataRestoreOperation: the base of every step of a restore run. It holds the session and the storage engine of the
// restore, a result and an error text, the cursors of the subclasses' walks, and the shared stages: fetching a file
// of the session folder and waiting for its answer, joining the parts of a data kind, and unpacking an archive
// fetched from the storage in place.
//
// A step runs on the restore run's step queue; its storage calls block that thread until the storage has answered,
// also when a backend answers from another thread. Its completion block removes the step's temporary files.
#include "engine/ArchiveMembers.h"
#include "engine/CheckedPipeline.h"
#include "engine/RestoreOperationReport.h"
#include "engine/TarMessages.h"

#include "fnd/Result.h"
#include "fnd/files/HeldFolder.h"
#include "fnd/threads/Operation.h"
#include "model/BackupSession.h"
#include "model/FileCipher.h"
#include "model/StorageAnswer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class StorageHelperProtocol;

// Whether `path` (absolute) lies in the mobile user's places: its home, also named through /private. Only there
// does a restore give anything to the mobile user; elsewhere (/etc, /Library, the applications) what it writes
// stays root's, and what was there keeps its owner.
bool isMobileUsersPlace(std::string_view path);

class DataRestoreOperation : public fnd::Operation {
public:
    // The setting that bounds, in MiB, what an archive without a measure in the session may unpack to.
    static constexpr char kRestoreUnpackLimitKey[] = "RestoreUnpackLimitInMegaBytes";
    // The setting that bounds how many members an archive may hold.
    static constexpr char kRestoreMemberLimitKey[] = "RestoreUnpackMemberLimit";

    // The progress fraction back to 0; the data manager's current session and the current storage engine.
    DataRestoreOperation();
    ~DataRestoreOperation() override;

    // Sets the completion block (the step's temporary files and folders go) and `operationResult` 0. Subclasses call
    // it first.
    void main() override;

    // Joins the parts of `activeDirectory` listed in `parts` (already fetched into the temporary folder) and
    // unpacks the joined archive at the file-system root, only below `members`, at most `byteLimit` bytes of it.
    // The places unpacked; none when the kind failed.
    // `withArchive`, when given, runs on the plain archive after it was unpacked and before it goes.
    using ArchiveHook = std::function<void(const std::string& tarPath)>;
    std::optional<std::vector<std::string>> mergeAndUnzipData(const std::vector<std::string>& parts,
                                                              const std::vector<std::string>& members,
                                                              uint64_t byteLimit, const ArchiveHook& withArchive = {});
    // Decrypts the archive when the session is encrypted, checks its members and unpacks the parts of it that lie at
    // or below `members` (relative paths) into `directory`, then removes it. Failures go to the error text and the
    // problems. The places unpacked; none when it failed. A ".zip" is unpacked whole by unzip, as the mobile user,
    // into the held `directory`, within `byteLimit` and the room of its file system; its entries are the places.
    std::optional<std::vector<std::string>> unzip(const std::string& archivePath, const std::string& directory,
                                                  const std::vector<std::string>& members, uint64_t byteLimit,
                                                  const ArchiveHook& withArchive = {});

    // The bytes an archive may unpack to: a little above `recordedMegaBytes` (what the session says the data
    // measured) when there is such a measure, otherwise the setting "RestoreUnpackLimitInMegaBytes".
    static uint64_t unpackLimit(std::optional<double> recordedMegaBytes);
    // What a restore may write to a file system that has `freeBytes` free: all but a reserve, so that the device
    // goes on working. The one rule for every archive written or unpacked.
    static uint64_t spareBytes(uint64_t freeBytes);
    // The same for an archive whose plain tar the session records as `recordedBytes` long.
    static uint64_t unpackLimitOfRecordedBytes(uint64_t recordedBytes);
    // The members an archive may hold: the setting "RestoreUnpackMemberLimit", kDefaultMemberLimit without it.
    static size_t memberLimit();
    // The setting alone; none where it is not set.
    static std::optional<size_t> memberLimitSetting();
    // The members of an archive of which the session records `measure`: the members tar packed, or without a count
    // the plain tar's bytes, of which each member takes a header of 512; a little slack above either.
    static size_t memberLimitOfMeasure(const ArchiveMeasure& measure);

    // What the step could not restore, one entry an item, in words a user reads.
    std::vector<RestoreProblem> problems() const { return problems_.items(); }
    // Why the step stopped asking the storage for the rest (it stopped answering); empty when it did not.
    std::string storageCause() const { return problems_.storageCause(); }

    // The files and folders of `activeDirectory` in the temporary folder; nothing without one.
    void removeTemporaryFiles();
    void removeTemporaryFolders();

    float totalSteps() const { return totalSteps_; }
    void setTotalSteps(float steps) { totalSteps_ = steps; }
    int64_t operationResult() const { return operationResult_; }
    void setOperationResult(int64_t result) { operationResult_ = result; }
    std::optional<std::string> activeDirectory() const;
    void setActiveDirectory(std::optional<std::string> directory);
    // Every failure of the step, one a line; empty when none.
    std::string errorMsg() const;
    const std::shared_ptr<BackupSession>& backupSession() const { return backupSession_; }
    void setBackupSession(std::shared_ptr<BackupSession> session) { backupSession_ = std::move(session); }
    const std::shared_ptr<StorageHelperProtocol>& currentStorageEngine() const { return currentStorageEngine_; }
    void setCurrentStorageEngine(std::shared_ptr<StorageHelperProtocol> engine) {
        currentStorageEngine_ = std::move(engine);
    }
    int64_t idxFileInIndex() const { return idxFileInIndex_; }
    void setIdxFileInIndex(int64_t index) { idxFileInIndex_ = index; }
    int64_t currentStepIdx() const { return currentStepIdx_; }
    void setCurrentStepIdx(int64_t index) { currentStepIdx_ = index; }

protected:
    // Fetches a file of the session folder (or of its sub-folder) into the temporary folder; the local copy's path,
    // or why there is none. A fetch that got neither answer has failed, named by the file that did not come back.
    fnd::Result<std::string> loadFileAndWait(const std::string& fileName, const std::optional<std::string>& subFolder);
    // The answer of the step's last fetch, as the storage gave it (what a failed fetch's cause is decided from).
    const StorageAnswer& lastFetch() const { return lastFetch_; }
    // Empties the registration of the kept storage engine.
    void deregisterFromStorage();
    // Logs the text and adds it to the error text.
    void appendErrorMsg(const std::string& text);
    // The item being restored, as the user knows it ("Notes", an application's name); failures are its.
    void setRestoringItem(std::string item);

public:
    // Read by the run when the step stopped on an exception: where it stopped.
    std::string restoringItem() const;

protected:
    // The progress line while the active kind (or the archive, without one) is unpacked.
    void notifyUnpacking(const std::string& archiveName) const;
    // Logs `detail`, adds it to the error text and notes the restoring item (or `item`) as not restored for
    // `reason`; after a cancel only the log and the error text get it.
    void failItem(RestoreReason reason, const std::string& detail);
    void failItem(const std::string& item, RestoreReason reason, const std::string& detail);
    // The same with `told`: what the person reads beyond the reason (the room needed, the files not written).
    void failItem(RestoreReason reason, const std::string& detail, const std::string& told);
    void failItem(const std::string& item, RestoreReason reason, const std::string& detail, const std::string& told);
    // The step stops asking the storage: `cause` says why, in words a user reads.
    void noteStorageLost(const std::string& cause) { problems_.setStorageCause(cause); }
    // The reason the step noted `item` as not restored for; none when it did not.
    std::optional<RestoreReason> problemReason(const std::string& item) const { return problems_.reasonFor(item); }

    // Unpacks into `directory` the members of the tar at `tarPath` that lie at or below one of `members`, each with
    // its first `stripComponents` components dropped, after checking every member and the links on the device on
    // their way, and that they unpack to no more than `byteLimit` bytes and the free space of `directory`. The
    // entries of `members` that were there to unpack (each one missing is logged; the caller notes the chosen items
    // they stand for); none (a problem noted) when refused, when the archive holds none of `members` (it lists
    // nothing, or only members elsewhere), or when tar failed.
    std::optional<std::vector<std::string>> unpackMembers(const std::string& tarPath, const std::string& directory,
                                                          const std::vector<std::string>& members,
                                                          int stripComponents, uint64_t byteLimit);
    // The same for an archive whose members were read (`listed`) from where it lies, unpacked from `tarInput` (a
    // path, or "-" for what the `feed` stages write; the path of `fed` for what the program writes itself).
    std::optional<std::vector<std::string>> unpackListed(
        const fnd::Result<std::vector<ArchiveMember>, ArchiveError>& listed, const std::string& archiveName,
        const std::vector<std::string>& feed, const std::string& tarInput, const std::string& directory,
        const std::vector<std::string>& members, int stripComponents, uint64_t byteLimit, PipelineFeed* fed = nullptr);
    // A new file (mode 0600) of the temporary folder holding the names, each followed by a NUL (tar's --null -T);
    // none (a problem noted) when it failed.
    std::optional<std::string> writeMemberList(const std::vector<std::string>& names, const std::string& archiveName);
    // Removes a temporary file of the step, logging when it cannot.
    static void removeTemporaryFile(const std::string& path);
    // Runs a command through the control centre's shell and answers its exit status (-1 when it cannot be read).
    static int executeWithStatus(const std::string& command);
    // What the session records of the archive about to be unpacked (none: the fixed bounds hold); the bounds of the
    // unpacks that follow: its members, and the bytes it may unpack (or be staged) to.
    void setRecordedMeasure(std::optional<ArchiveMeasure> measure) { recordedMeasure_ = measure; }
    const std::optional<ArchiveMeasure>& recordedMeasure() const { return recordedMeasure_; }
    // The members a tar of `tarBytes` may hold: what the session records, or where it records nothing (a session of
    // an earlier version) what the tar itself can name, a header block each, within the setting where it is set.
    size_t memberBoundOf(uint64_t tarBytes) const;
    uint64_t byteBound() const {
        return recordedMeasure_ ? unpackLimitOfRecordedBytes(recordedMeasure_->bytes) : unpackLimit(std::nullopt);
    }
    // The fraction of `currentStepIdx` in `totalSteps`, kept within [0, 1].
    double stepFraction() const;

private:
    bool decryptIfNeeded(const std::string& archivePath);
    // The digest that decrypts the kind whose first part is `firstPart`, when the session is encrypted and the part
    // is encrypted text; none otherwise. `failed` (and the item failed) when it is encrypted text no digest opens.
    std::optional<std::string> digestOfKind(const std::string& firstPart, bool& failed);
    // Checks the members of the kind's parts and unpacks them at the root in one pass, without a joined archive.
    std::optional<std::vector<std::string>> unpackParts(const std::string& kind, const std::vector<std::string>& parts,
                                                        const std::vector<std::string>& members, uint64_t byteLimit);
    // Notes the restoring item for the members tar named as not written (the rest of it came back): the paths and
    // their causes, the first cause deciding the reason, and what they need of room (`neededBytes`) when the device
    // filled up.
    void noteNotWritten(const std::string& archiveName, const std::string& directory,
                        const std::vector<TarMessage>& notWritten, uint64_t neededBytes);
    // The folder at `directory` held open, or none (a problem noted) when it is not the folder it names.
    std::optional<fnd::HeldFolder> holdFolder(const std::string& directory, const std::string& archiveName);
    // Notes the item as not restored for want of room: `bytes` land on the file system of `place`, `freeBytes` free.
    void failNoRoom(const std::string& archiveName, const std::string& place, uint64_t bytes, uint64_t freeBytes);
    // The ".zip" form of unzip().
    std::optional<std::vector<std::string>> unpackZip(const std::string& archivePath, const std::string& directory,
                                                      uint64_t byteLimit);
    // Joins (and decrypts) the kind's parts into its archive and unpacks that at the root; `withArchive` runs on it.
    std::optional<std::vector<std::string>> unpackJoined(const std::string& kind, const std::vector<std::string>& parts,
                                                         const std::vector<std::string>& members, uint64_t byteLimit,
                                                         const ArchiveHook& withArchive);
    // Removes the kind's parts and index from the temporary folder.
    static void removeKindParts(const std::string& kind, const std::vector<std::string>& parts);

    float totalSteps_ = 0;
    int64_t operationResult_ = 0;
    int64_t idxFileInIndex_ = 0;
    int64_t currentStepIdx_ = 0;
    std::shared_ptr<BackupSession> backupSession_;
    std::shared_ptr<StorageHelperProtocol> currentStorageEngine_;
    std::optional<ArchiveMeasure> recordedMeasure_;
    StorageAnswer lastFetch_;

    mutable std::mutex lock_;
    std::optional<std::string> activeDirectory_;
    std::string errorMsg_;
    std::string restoringItem_;
    RestoreProblems problems_;
};

} // namespace tessaly
