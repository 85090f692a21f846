#pragma once
// SourcesRestoreOperation: the first step of a restore. It writes the repositories selected in the session back into
// the package manager's settings file and into APT's list of the package manager, restores the package manager's
// section settings saved with the session, and refreshes APT's package lists so that the package step can install
// from them.
#include "engine/AptUpdateProgress.h"
#include "engine/DataRestoreOperation.h"
#include "engine/RestoreOperationReport.h"
#include "engine/RestoreProgress.h"

#include "fnd/values/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class RepositorySource;

class SourcesRestoreOperation : public DataRestoreOperation, public ProgressSharingStep {
public:
    // APT's list of the package manager's repositories.
    static constexpr char kAptSourcesListPath[] = "/etc/apt/sources.list.d/cydia.list";

    void main() override;
    // The repositories chosen and the update of the package lists after them; nothing when none is chosen.
    double plannedWeight() const override;
    void restore();
    // The chosen repositories the device listed already go into the report, so that the restore log says so
    // rather than that they were restored; read once the step has ended.
    void addNoticesTo(RestoreOperationReport& report) const;

    // The APT line of a repository, rebuilt from its checked fields ("deb", an http, https or file link, a
    // distribution and every section, none of them with blanks or control characters); none when a field is
    // refused. The repository comes from a session, so nothing of it reaches APT unchecked.
    static std::optional<std::string> aptLineOf(const RepositorySource& source);

    // The package manager's settings file as it is now; none when it is missing or unreadable.
    static std::optional<fnd::Value> readPackageManagerSettings();
    // Writes the package manager's settings file as the package manager keeps it (a binary property list, with
    // the owner and mode it had); answers why it could not, empty when it could.
    static std::string writePackageManagerSettings(const fnd::Value& settings);

private:
    // Names each repository of `listed` (those whose line it wrote) whose lists the update could not take, with its
    // cause.
    void noteRepositoriesNotUpdated(const std::vector<RepositoryUpdateFailure>& failures,
                                    const std::vector<std::shared_ptr<RepositorySource>>& listed);

    // As the session names them.
    std::vector<std::string> alreadyOnPhone_;
};

// The reason a repository whose lists the update could not take is not restored for.
RestoreReason repositoryFailureReason(RepositoryUpdateFailure::Cause cause);

// The preference files' restore writes the package manager's settings file whole, from the phone the backup was
// made on. Made before that unpack, this keeps the target phone's own entries (its repositories in
// "CydiaSources", which APT's list still holds, its section settings) and puts them back beside the restored ones
// once the file came back: where both name an entry the restored one stands.
class PackageManagerSettingsKeeper {
public:
    // `members` are the archive members the unpack writes; nothing is kept when the settings file is not one.
    explicit PackageManagerSettingsKeeper(const std::vector<std::string>& members);
    // `unpacked` are the members the unpack wrote.
    void restoreDeviceEntries(const std::vector<std::string>& unpacked) const;

    // The restored settings with the device's entries that they lack, at the top level and within each dictionary
    // of the top level; the time of the last refresh goes, so that the package manager refreshes its lists.
    static fnd::Value merged(const fnd::Value& restored, const fnd::Value& device);

private:
    std::optional<fnd::Value> before_;
};

} // namespace tessaly
