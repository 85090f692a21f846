#pragma once
// AppStoreAppsRestoreOperation: the restore step of the App Store applications' data. It walks the session's
// applications one at a time, fetches each selected one's archive from the session's sub-folder "APPLICATIONS_DATA"
// and unpacks its Documents and Library folders into the data folder of the same application installed now, whose
// path differs from the one the archive names (a new container on another device or after a reinstall). Nothing of
// an archive lands outside that folder; an application not installed here is passed over. Each application fills a
// share of the step's bar by the size the session records for its data: its fetch, then its unpack.
#include "engine/CompressedArchiveRestoreOperation.h"
#include "engine/RestoreProgress.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class Application;

class AppStoreAppsRestoreOperation final : public CompressedArchiveRestoreOperation, public ProgressSharingStep {
public:
    void main() override;
    double plannedWeight() const override;
    void restoreApplications();
    // Unpacks the archive just fetched (`fetchedPath`) for the application before the cursor, then fetches the
    // next selected applications' archives in turn until the list or the run ends.
    void restoreNextApplication(std::optional<std::string> fetchedPath);

    // The data folder of the installed application that its archive is unpacked into; none when it has none here.
    static std::optional<std::string> dataFolderOf(const Application& application);
    // The data folder the archive was made from: the session's Library path without "/Library"; none when that
    // path is missing or not a plain absolute path.
    static std::optional<std::string> archivedDataFolderOf(const Application& application);

private:
    // What each application of the session weighs: none for one that is passed over without a fetch.
    std::vector<std::optional<double>> applicationWeights() const;
    void unpackApplication(const Application& application, const std::string& fetchedPath);

    // The shares of the session's applications, in its order.
    ItemShares applicationShares_;
};

} // namespace tessaly
