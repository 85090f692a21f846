#pragma once
// ArchivableFolderBackupOperation: the backup step of the archivable folders (tweak data, ringtones, SHSH blobs, web
// clips and the rest of the catalogue). Each folder of the session becomes one bzip2-compressed tar in the session
// folder, named by its type (see engine/ArchiveLayout.h): a folder taken whole holds its path and the files that
// belong with its type; a folder whose items can be picked holds one inner tar of the chosen items.
#include "engine/ApplicationDataBackupOperations.h"

#include <string>

namespace tessaly {

class ArchivableFolder;

class ArchivableFolderBackupOperation final : public ArchiveBackupOperation {
public:
    void archiveData() override {}
    void uploadDataToCloud() override;
    // Archives a folder whose items cannot be picked, with the files its type adds.
    bool zipArchivableFolder(const ArchivableFolder& folder, const std::string& archive);
    // Archives the chosen items of a folder whose items can be picked into an inner tar, compressed as one member.
    // False (and nothing made) when no item is chosen. A chosen item gone since the scan is taken out of the
    // session's folder, so that the session lists only what it stores.
    bool zipSelectedContent(ArchivableFolder& folder, const std::string& archiveName,
                            const std::string& archive);

protected:
    bool hasData() const override;
};

} // namespace tessaly
