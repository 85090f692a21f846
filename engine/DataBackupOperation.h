#pragma once
// DataBackupOperation: the template of every backup step. One run of main() makes the kind's folder on the storage,
// packs the kind into an uncompressed tar in the temporary folder, encrypts it when the session asks for it, splits
// it into parts with an index (see engine/ArchiveLayout.h), uploads the index into the session folder and the parts
// into the kind's sub-folder, and removes its temporary files when it has finished. The archive goes from tar through
// a pipe into the program, which encrypts it when asked and cuts it into the parts itself, as it arrives: the archive
// and its encrypted form are never stored, only the parts.
//
// A subclass names the kind (`directoryName`) and its sources (`zipDir`) and calls the template from its own main();
// a kind with nothing to back up returns before that and does nothing at all. Subclasses that pack differently
// override zipDataWithCompression() (and archiveData()) and end with storeArchiveStream(), or with finishArchive()
// when they build the archive file by file.
//
// Every stage first looks at the cancellation flag (the control centre's, and the step queue's cancel) and then
// stops the step with operationResult() 1. A non-empty error text fails the whole backup: it is set when a command
// of the step exits with a failure, encryption fails, the parts do not add up to the archive, a part is missing, or
// the storage finally refuses an upload. The failure cause says the same in words a user reads.
//
// The temporary folder holds at most the kind's parts: each goes as soon as the storage has it.
//
// A step runs on its run's step queue, one at a time; storage calls block that thread. The run reads errorMsg()
// once the step queue has drained.
#include "engine/BackupOperation.h"

#include "fnd/threads/Operation.h"
#include "model/PartWriter.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class BackupSession;

// The members tar packs, counted from the listing it writes of them while it packs: one member a line (tar escapes a
// newline of a name) into a file of the temporary folder, which goes with the object.
class TarMemberListing {
public:
    TarMemberListing();
    ~TarMemberListing();
    TarMemberListing(const TarMemberListing&) = delete;
    TarMemberListing& operator=(const TarMemberListing&) = delete;
    // The options that make tar write the listing; empty when the file could not be made.
    std::string options() const;
    // The members listed; none without a listing.
    std::optional<uint64_t> count() const;

private:
    std::string path_;
};

// What tar said of the files it could not read as it found them (its exit status 1), read from its own words under
// LC_ALL=C (one table of them).
struct TarReadProblems {
    std::vector<std::string> cutShort; // shrank while read, or could not be read whole: stored padded with zeros
    std::vector<std::string> changed;  // changed while read, its size held: stored as tar found it
    std::vector<std::string> removed;  // gone before tar read it: not stored
    bool unexplained = false;          // a status 1 for none of these
};
TarReadProblems tarReadProblems(const std::string& errors);

class DataBackupOperation : public fnd::Operation {
public:
    // The size of a part when the setting "SplitSizeInMegaBytes" is missing or not a positive number.
    static constexpr uint64_t kDefaultSplitSizeInMegaBytes = 20;
    // tar's archive operand for its standard output, and the option with which it tells the archive's length.
    static constexpr char kStandardOutput[] = "-";
    static constexpr char kTarTotals[] = " --totals";

    // Resets the progress to 0, takes the newest session of the data manager and the part size from the settings
    // (storing the default back when none is set).
    DataBackupOperation();

    // The template; a subclass calls it once it has named its kind.
    void main() override;

    // Stages, in template order.
    void createDataDirectory();
    virtual void archiveData();
    // True when an archive was made and split.
    virtual bool zipDataWithCompression(bool compress);
    void uploadDataIndexToCloud();
    void uploadDataToCloud();

    // Whether the session's archives are stored encrypted.
    bool encryptionApplies() const;
    std::string archivePath() const;
    void removeTemporaryFiles();
    void removeTemporaryFolders();

    int64_t operationResult() const { return operationResult_; }
    void setOperationResult(int64_t result) { operationResult_ = result; }
    const std::string& directoryName() const { return directoryName_; }
    void setDirectoryName(std::string name) { directoryName_ = std::move(name); }
    const std::string& zipDir() const { return zipDir_; }
    void setZipDir(std::string sources) { zipDir_ = std::move(sources); }
    // The error text so far (empty when none); safe from any thread.
    std::string errorMsg() const;
    void appendErrorMsg(const std::string& text);
    // What the user is told when this step failed the backup (what happened and what to do); empty when nothing
    // failed or the step gave no cause. The first cause set is kept: later ones follow from it.
    std::string failureCause() const;
    void setFailureCause(const std::string& cause);
    // A cause that is the storage's (it refused or stopped answering), not the phone's; whether the kept one is.
    void setStorageFailureCause(const std::string& cause);
    bool failureCauseIsStorage() const;
    const std::shared_ptr<BackupSession>& backupSession() const { return backupSession_; }
    const std::vector<std::string>& filesInIndex() const { return filesInIndex_; }
    // What was chosen and the step did not store, and why, in the order it met them; read once the step has ended.
    const std::vector<LeftOutItem>& leftOut() const { return leftOut_; }
    uint64_t splitSizeInMegaBytes() const { return splitSizeInMegaBytes_; }
    void setSplitSizeInMegaBytes(uint64_t size) { splitSizeInMegaBytes_ = size; }

protected:
    // True (and operationResult 1) when the run is cancelled.
    bool stopWhenCanceled();
    void leaveOut(std::string name, LeftOutItem::Reason reason) { leftOut_.push_back({std::move(name), reason}); }
    // Runs `attempt` (an archive of the kind or item `subject` made with tar, leaving out the paths it is handed)
    // until tar reads every file whole: a file that shrank while tar read it is stored padded with zeros, so the
    // archive is made again once; a file that shrinks again is left out of a third attempt and named as changed
    // while it was backed up. A file that still shrinks then fails the step: its archive is never called whole.
    bool archiveWhileFilesHoldStill(const std::string& subject,
                                    const std::function<bool(const std::vector<std::string>& excluded)>& attempt);
    // The tar stage `command` that leaves out `excluded` (each taken as it stands, no pattern).
    static std::string excluding(const std::string& command, const std::vector<std::string>& excluded);
    // Runs `source`, a command that writes the kind's archive to its standard output, encrypts that stream when
    // the backup is encrypted and cuts it into the parts with their index, all on the way. `plainBytes` is the
    // archive's length when it is known beforehand; otherwise `source` is tar with "--totals", which tells it, and
    // lists what it packs. Checks every stage's status and that the parts are whole and hold exactly the (encrypted)
    // archive; answers whether they do, with the error text and the cause set otherwise. What was stored is the
    // kind's measure in the session: the plain archive's length and its `members` (what tar listed when none).
    bool storeArchiveStream(const std::string& source, std::optional<uint64_t> plainBytes,
                            std::optional<uint64_t> members = std::nullopt);
    // The same for an archive built file by file at archivePath(), which goes once it is cut (or could not be).
    bool finishArchive();
    // Runs the pipeline `stages`, whose last stage writes an archive to its standard output, into a pipe that the
    // program reads, writing the stream (`encrypted`: its encrypted text) into the files that `partPath` names,
    // `partBytes` each but the last and at most `maximumParts` of them (which must not exist yet). Answers how many it
    // wrote; none, with the error text and the cause set, when the commands or the writing failed or the cipher could
    // not be set up. `subject` names what is packed in the texts and the cause; `errors`, when given, receives what
    // the commands wrote to their error output.
    std::optional<size_t> writeInto(std::vector<std::string> stages, const std::string& subject, bool encrypted,
                                    uint64_t partBytes, size_t maximumParts, const PartWriter::PartPath& partPath,
                                    std::string* errors = nullptr);
    // Whether the file begins as encrypted text does; false, with the error text and cause set, when it does not.
    bool isEncryptedFile(const std::string& path, const std::string& label);
    // "%@: %@..." with two texts, the second a message key.
    void notifyStage(const std::string& subject, const std::string& messageKey);
    // Runs a command, or the stages of one pipeline, through the control centre's shell runner and reads the exit
    // status of every stage (the shell runner itself discards them). False, with the error text and the cause set,
    // when a stage failed. tar's status 1 counts as done only for what leaves the archive whole (a file whose size
    // held while it changed, which the log names, or one removed before tar read it); a file that shrank was stored
    // padded with zeros, which fails the command (see archiveWhileFilesHoldStill()).
    // `subject` names what was being packed in the cause.
    // `errorOutput`, when given, receives what the stages wrote to their error output.
    bool executeChecked(const std::vector<std::string>& pipeline, const std::string& subject,
                        std::string* errorOutput = nullptr);
    bool executeChecked(const std::string& command, const std::string& subject) {
        return executeChecked(std::vector<std::string>{command}, subject);
    }
    // A path as an operand inside double quotes of a command: escaped, and never taken for an option.
    static std::string quotedOperand(const std::string& path);
    // The length of the archive tar wrote, from its error output with "--totals"; none when it does not tell.
    static std::optional<uint64_t> tarTotal(const std::string& errors);
    // Records in the session what the restore of the archive `archiveName` is bounded by: its plain tar's `bytes`
    // and its `members`. Nothing without the bytes: the restore keeps its fixed bounds for it.
    void recordArchiveMeasure(const std::string& archiveName, std::optional<uint64_t> bytes,
                              std::optional<uint64_t> members);
    // The members of the tar file at `path`, read from its headers; none when it cannot be read.
    static std::optional<uint64_t> membersOfTarFile(const std::string& path);

    // Uploads one file into the session folder (or its sub-folder `directory`) and answers whether the storage
    // took it; no storage, or its final refusal, becomes the error text.
    bool uploadToStorage(const std::string& path, const std::optional<std::string>& directory);
    // The cause of a failed stage that wrote into the temporary folder: no space left there, or `otherwise`.
    std::string temporaryFolderCause(const std::string& otherwise) const;

private:
    std::string indexPath() const;
    // What `source` writes (or its encrypted form), cut by the program into the parts with their index; false, with
    // the error text and cause set, when the command or the writing failed.
    bool writeParts(const std::string& source, const std::string& subject, bool encrypted, std::string& errors);
    // Removes what an earlier attempt of the kind left in the temporary folder (parts, index).
    void removeStaleParts() const;

    int64_t operationResult_ = 0;
    std::string directoryName_;
    std::string zipDir_;
    std::shared_ptr<BackupSession> backupSession_;
    std::vector<std::string> filesInIndex_;
    uint64_t splitSizeInMegaBytes_ = kDefaultSplitSizeInMegaBytes;
    // Parts the split must give for the archive it was handed; none before a split.
    std::optional<uint64_t> expectedParts_;

    std::vector<LeftOutItem> leftOut_;
    // While archiveWhileFilesHoldStill() makes an archive again: the files tar found cut short in its last command,
    // which then fails without an error text.
    bool retryingCutShort_ = false;
    std::vector<std::string> cutShort_;

    mutable std::mutex errorLock_;
    std::string errorMsg_;
    std::string failureCause_;
    bool failureCauseIsStorage_ = false;
};

} // namespace tessaly
