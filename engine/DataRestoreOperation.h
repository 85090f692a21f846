#pragma once
// DataRestoreOperation: the base of every step of a restore run. It holds the session and the storage engine of the
// restore, a result and an error text, the cursors of the subclasses' walks, and the shared stages: fetching a file
// of the session folder and waiting for its answer, joining the parts of a data kind, and unpacking an archive
// fetched from the storage in place.
//
// A step runs on the restore run's step queue; its storage calls block that thread until the storage has answered,
// also when a backend answers from another thread. Its completion block removes the step's temporary files.
#include "fnd/Result.h"
#include "fnd/threads/Operation.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class BackupSession;
class StorageHelperProtocol;

class DataRestoreOperation : public fnd::Operation {
public:
    // The progress fraction back to 0; the data manager's current session and the current storage engine.
    DataRestoreOperation();
    ~DataRestoreOperation() override;

    // Sets the completion block (the step's temporary files and folders go) and `operationResult` 0. Subclasses call
    // it first.
    void main() override;

    // Joins the parts of `activeDirectory` listed in `parts` (already fetched into the temporary folder) and
    // unpacks the joined archive at the file-system root, only below `members`.
    void mergeAndUnzipData(const std::vector<std::string>& parts, const std::vector<std::string>& members);
    // Decrypts the archive when the session is encrypted, checks its members and unpacks the parts of it that lie at
    // or below `members` (relative paths) into `directory`, then removes it. Failures go to the error text.
    void unzip(const std::string& archivePath, const std::string& directory, const std::vector<std::string>& members);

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
    // Fetches a file of the session folder (or of its sub-folder) into the temporary folder and waits until the
    // storage has answered or the operation is cancelled; the local copy's path, or why there is none.
    fnd::Result<std::string> loadFileAndWait(const std::string& fileName, const std::optional<std::string>& subFolder);
    // Empties the registration of the kept storage engine.
    void deregisterFromStorage();
    // Logs the text and adds it to the error text.
    void appendErrorMsg(const std::string& text);
    // Runs a command through the control centre's shell and answers its exit status (-1 when it cannot be read).
    static int executeWithStatus(const std::string& command);
    // The fraction of `currentStepIdx` in `totalSteps`, kept within [0, 1].
    double stepFraction() const;

private:
    void decryptIfNeeded(const std::string& archivePath);

    float totalSteps_ = 0;
    int64_t operationResult_ = 0;
    int64_t idxFileInIndex_ = 0;
    int64_t currentStepIdx_ = 0;
    std::shared_ptr<BackupSession> backupSession_;
    std::shared_ptr<StorageHelperProtocol> currentStorageEngine_;

    mutable std::mutex lock_;
    std::optional<std::string> activeDirectory_;
    std::string errorMsg_;
};

} // namespace tessaly
