#pragma once
// SourcesRestoreOperation: the first step of a restore. It writes the repositories selected in the session back into
// the package manager's settings file and into APT's list of the package manager, restores the package manager's
// section settings saved with the session, and refreshes APT's package lists so that the package step can install
// from them.
#include "engine/DataRestoreOperation.h"
#include "engine/RestoreProgress.h"

#include <memory>
#include <optional>
#include <string>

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

    // The APT line of a repository, rebuilt from its checked fields ("deb", an http, https or file link, a
    // distribution and the first section, none of them with blanks or control characters); none when a field is
    // refused. The repository comes from a session, so nothing of it reaches APT unchecked.
    static std::optional<std::string> aptLineOf(const RepositorySource& source);
};

} // namespace tessaly
