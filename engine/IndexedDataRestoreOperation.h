#pragma once
// IndexedDataRestoreOperation: the restore step of the twelve data kinds. For each kind the session holds, it
// fetches the kind's index and the parts it names from the session folder, joins them, decrypts the archive when
// the session is encrypted and unpacks the kind's own folders (or the selected preference and SpringBoard files) at
// their places. A kind that fails, and a preference or SpringBoard entry that names a place outside its kind's
// folders, is reported in the error text and the step's problems; the others go on. The albums of the photo and
// video kinds come back from the file names the session records (or, for sessions of earlier versions, from the
// album folders their archives carry). Each kind fills a share of the step's bar by the size the session records
// for it: its parts as they are fetched, then its unpack.
#include "engine/DataRestoreOperation.h"
#include "engine/RestoreProgress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// Why the part names an index of `kind` lists (one a line) are refused: more than a kind may have, or a name that
// is no part of the kind; none when they may be fetched.
std::optional<std::string> indexPartsRefusal(const std::vector<std::string>& parts, const std::string& kind);

class IndexedDataRestoreOperation : public DataRestoreOperation, public ProgressSharingStep {
public:
    void main() override;
    double plannedWeight() const override;
    void restoreDataIndex();
    // Reads the fetched index of `activeDirectory`, fetches its parts and unpacks them.
    void processDataIndexFile();

    const std::vector<std::string>& hasDataIndexSelector() const { return hasDataIndexSelector_; }
    const std::vector<std::string>& activeDirectories() const { return activeDirectories_; }

    // The path a preference (or SpringBoard) entry of a session restores to: a bare name in the kind's folder, or a
    // full path of a file directly inside one of the kind's folders; none for anything else.
    static std::optional<std::string> confinedEntryPath(const std::string& entry, bool preferences);

private:
    // The member paths (without the leading "/") that the active kind restores; an entry that would land outside
    // the kind's folders is refused and noted. `shownNames`, when given, receives for the preference and SpringBoard
    // kinds the name each member's file is shown by, in the same order (nothing for the other kinds).
    std::vector<std::string> membersOfActiveKind(std::vector<std::string>* shownNames = nullptr);
    uint64_t unpackLimitOfActiveKind() const;
    // Puts the session's albums back from the restored photo or video archive at `tarPath`; an album that did not
    // come back whole is noted.
    void restoreAlbums(const std::string& tarPath, const std::string& directory);
    // Notes the albums chosen for the media kind `directory` as not restored when the kind itself was not.
    void noteAlbumsOfFailedKind(const std::string& directory);

    // After a failed fetch: whether the storage stopped answering (its cause noted), so that the step stops.
    bool storageStopped(const StorageAnswer& fetch);

    // The share of the bar of the kind under way.
    ProgressShare kindShare_;
    std::vector<std::string> hasDataIndexSelector_;
    std::vector<std::string> activeDirectories_;
};

} // namespace tessaly
