#pragma once
// ArchivableFolderRestoreOperation: the restore step of the archivable folders. It walks the session's folders one
// at a time, fetches each selected one's archive from the session folder, unpacks it at its place and gives that
// place to the mobile user. Where a folder lies is taken from the built-in catalogue by the folder's type, never
// from the session (see archive_layout::folderPlaces()): a session that names another path changes nothing there.
// A folder whose items can be picked holds an inner tar, found by listing the archive, from which only the chosen
// items are unpacked. Each folder fills a share of the step's bar by the size the session records for what is
// chosen of it: its fetch, then its unpack.
#include "engine/CompressedArchiveRestoreOperation.h"
#include "engine/RestoreProgress.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

class ArchivableFolder;

class ArchivableFolderRestoreOperation final : public CompressedArchiveRestoreOperation, public ProgressSharingStep {
public:
    void main() override;
    double plannedWeight() const override;
    void restoreArchivableFolders();
    // Unpacks the archive fetched for the folder before the cursor; its place goes to the mobile user when the walk
    // has ended, with every other place restored.
    void extractArchivableFolder(const std::optional<std::string>& fetchedPath);
    // Decrypts, decompresses and unpacks the archive of the folder before the cursor; the places unpacked.
    std::vector<std::string> extractCompressedArchive(const std::string& fetchedPath);

    // The member paths (no leading "/") that the folder's archive may restore: its type's places and the files
    // that belong with them, or, for a folder whose items can be picked, its chosen items at its type's place, each
    // item's name turned into its file by `fileOf` when given (ringtones are named as their list shows them).
    static std::vector<std::string> restoredMembersOf(
        const ArchivableFolder& folder, const std::function<std::string(const std::string&)>& fileOf = {});

    // The chosen items of a folder whose items can be picked, each with its member path as restoredMembersOf()
    // gives it; an item whose name is no plain path is left out (and logged).
    static std::vector<std::pair<std::string, std::string>> chosenItemMembers(
        const ArchivableFolder& folder, const std::function<std::string(const std::string&)>& fileOf);

private:
    // What each folder of the session weighs: none for one that is passed over without a fetch.
    std::vector<std::optional<double>> folderWeights() const;
    std::shared_ptr<ArchivableFolder> folderBeforeCursor() const;
    // The chosen items of the inner tar of `outerTar`, unpacked; what is staged on the way is weighed against the
    // room of the file system that holds `target`.
    std::vector<std::string> extractSelectedContent(const ArchivableFolder& folder, const std::string& outerTar,
                                                    const std::string& target);
    // How the items of the folder name the files of its inner tar; none when names are file names already.
    std::function<std::string(const std::string&)> fileNamesIn(const ArchivableFolder& folder,
                                                               const std::string& innerTar, const std::string& target);

    // The catalogue's places unpacked so far, each once.
    std::vector<std::string> restoredPlaces_;
};

} // namespace tessaly
