#pragma once
// The backup steps of what is not a data kind: the session's sub-folder "APPLICATIONS_DATA", and the App Store
// applications' data, one bzip2-compressed tar per application uploaded into that sub-folder (see
// engine/ArchiveLayout.h). The archivable folders' step shares the per-item form (ArchiveBackupOperation).
//
// The steps run on the backup run's step queue like every data step; a step whose upload the storage finally
// refuses, or whose archive could not be encrypted, sets its error text and so fails the backup.
#include "engine/BackupOperation.h"
#include "engine/DataBackupOperation.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class Application;

// Creates the sub-folder "APPLICATIONS_DATA" of the session folder; leaves no temporary files.
class CreateApplicationDataFolderOperation final : public DataBackupOperation {
public:
    void main() override;
};

// A step that packs and uploads one compressed archive per item instead of one split archive per kind: it creates
// no folder of its own (the application folder step did), writes no index, and runs only uploadDataToCloud().
class ArchiveBackupOperation : public DataBackupOperation {
public:
    void main() override;
    // Packs and uploads every item of the step.
    virtual void uploadDataToCloud() = 0;

protected:
    // Whether the step has anything to do for its session.
    virtual bool hasData() const = 0;
    // Runs "tar -c<mode>f - [options] operands" into the archive (see writeItemArchive()) with only the operands
    // that exist (an empty or missing operand would make tar store nothing or fail); false, with nothing run, when
    // none of them exists, and false with operationResult() 1 and the error text set when a stage failed. The
    // session records under `measureName` the plain tar's length and the members tar listed. A failure names
    // `subject`, the item as the person knows it.
    bool createArchive(const std::string& archive, const std::string& mode, const std::vector<std::string>& options,
                       const std::vector<std::string>& operands, const std::string& measureName,
                       const std::string& subject);
    // Runs `stages`, the last of which writes the compressed archive to its standard output, as one pipeline into
    // the file `archive`, through openssl when the backup is encrypted, so that the plain archive is never stored.
    // True when a regular file is there to upload; false with operationResult() 1 and the error text set (and no
    // file) when a stage failed or the file is not encrypted as it must be. A tar stage with "--totals" tells the
    // plain tar's length, which the session records under `measureName` with what `members` answers once it ran.
    using MemberCount = std::function<std::optional<uint64_t>()>;
    bool writeItemArchive(std::vector<std::string> stages, const std::string& archive, const std::string& subject,
                          const std::string& measureName, const MemberCount& members);
    // Uploads the archive into `directory` of the session folder (none: the session folder) and removes the local
    // copy. False when the upload was cancelled or refused; a refusal is the step's error text.
    bool uploadArchive(const std::string& archive, const std::optional<std::string>& directory,
                       const std::string& shownName);
    // The items of `list` but those in `leftOut`. An item with nothing to archive is left out of the session: its
    // history is stored last, and listed without an archive it would fail every restore of the session.
    template <class T>
    static std::vector<std::shared_ptr<T>> without(const std::vector<std::shared_ptr<T>>& list,
                                                   const std::vector<std::shared_ptr<T>>& leftOut) {
        std::vector<std::shared_ptr<T>> kept;
        for (const auto& item : list) {
            if (std::find(leftOut.begin(), leftOut.end(), item) == leftOut.end()) kept.push_back(item);
        }
        return kept;
    }
};

class AppStoreAppBackupOperation final : public ArchiveBackupOperation {
public:
    void archiveData() override {}
    void uploadDataToCloud() override;
    // Archives the application's Documents and Library folders that the user left included, without any "Caches"
    // or "Cookies" at any depth. False with operationResult() 0 when there is nothing to archive.
    bool zipApplication(const Application& application, const std::string& archive);

protected:
    bool hasData() const override;
};

} // namespace tessaly
