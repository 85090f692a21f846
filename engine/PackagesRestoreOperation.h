#pragma once
// PackagesRestoreOperation: the second step of a restore. It reinstalls the packages selected for restore: with
// apt-get from the repositories (up to five attempts each, the log of each attempt kept as the package's install
// log), or, when the user chose the saved package files and the storage keeps files, by fetching each package's file
// from the session's "DEBS" folder and installing the fetched files with dpkg. A session whose first package has no
// saved file holds none (a backup saves every package's file or fails): its packages come from the repositories. APT's signature checks stay on: an
// unauthenticated package is installed only when the setting "AllowUnauthenticatedPackages" allows it. A package
// counts as installed only when the tool that installed it ended well and dpkg holds it as installed afterwards, at a
// version not older than the session's: dpkg prints "Setting up" before the package's own set-up script runs, and a
// failed upgrade leaves the older version installed, so neither the log nor the state alone can tell. A restore
// removes nothing the person did not choose (apt-get runs with "--no-remove"), keeps a newer version it finds
// installed on both paths, and first finishes what an interrupted dpkg left half-done, so that a restore stopped
// inside dpkg can be finished by restoring again.
#include "engine/AptUpdateProgress.h"
#include "engine/DataRestoreOperation.h"
#include "engine/RestoreOperationReport.h"
#include "engine/RestoreProgress.h"

#include "core/PreferenceKeys.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

class CydiaFile;

class PackagesRestoreOperation : public DataRestoreOperation, public ProgressSharingStep {
public:
    static constexpr const char* kAllowUnauthenticatedPackagesKey = kAllowUnauthenticatedPackages;
    static constexpr int kInstallAttempts = 5;

    void main() override;
    // The update of the package lists and one install a package chosen.
    double plannedWeight() const override;
    void restore();
    void restorePackagesFromCydia();
    // Fetches the saved file of every selected package, one after the other, then installs what was fetched.
    void restorePackagesFromDebs();
    // Installs the fetched files, each checked to be the package it was fetched for.
    void installLocalDebs();

    uint64_t nbPackages() const { return nbPackages_; }
    const std::vector<std::shared_ptr<CydiaFile>>& selectedPackages() const { return selectedPackages_; }
    // The saved package files were asked for, the session holds none, and the repositories served instead.
    bool installedFromRepositoriesInstead() const { return fromRepositoriesInstead_; }
    // What the end alert says of the step however its packages went (where they came from, no repository that
    // answered, dpkg's interrupted work finished first); read once the step has ended.
    void addNoticesTo(RestoreOperationReport& report) const;

    // The name of a package's saved file: "<id>_<version>_<architecture>.deb", the id in lower case and the version
    // percent-encoded and then in lower case.
    static std::string debFileName(const CydiaFile& package,
                                   std::string_view architecture = kDefaultPackageArchitecture);
    // The names a package's saved file may have, in the order they are looked up: the name above, then the name the
    // package-file backup stores (apt-get's cache name, which keeps a "+" of the version), each for the configured
    // architecture and then for "all".
    static std::vector<std::string> debFileNames(const CydiaFile& package, std::string_view architecture);

private:
    struct FetchedDeb {
        std::shared_ptr<CydiaFile> package;
        std::string path;
    };

    // The fetch path found no saved file for its first package (`reasons`, the storage's answers): it says so and
    // installs every package from the repositories.
    void installFromRepositoriesInstead(const std::string& reasons);
    // The share of the bar that the chosen packages fill, after the update's; `index` of them (of
    // selectedPackages_) fills the part `index` of `parts` of it.
    ProgressShare packagesShare() const;
    ProgressShare packageShare(const ProgressShare& whole, size_t index) const;
    // Notes every selected package that did not install as not restored, and, when one was not offered, the phone's
    // repositories whose lists the update could not take.
    void noteUninstalledPackages();
    // Runs "dpkg --configure -a" when "dpkg --audit" finds work an interrupted dpkg left (or `evenIfAuditQuiet`:
    // an install said dpkg was interrupted), and says so in the log; one that fails leaves the packages' failures
    // to that cause.
    void finishInterruptedPackageWork(bool evenIfAuditQuiet);
    // A newer version than the session's is installed: it stays, and the package's log says so.
    bool keepsNewerInstalledVersion(const std::shared_ptr<CydiaFile>& package);

    struct InstallRun {
        std::string log;
        int status = -1; // the tool's exit status; -1 when it could not be read
    };
    // Runs an install command whose output goes to `logPath`, waiting for and retrying a busy package database a
    // few times; answers the log's text (the reading error's text when it cannot be read) and the tool's status.
    InstallRun runInstallCommand(const std::string& command, const std::string& logPath);
    // Whether the install of `package` that `run` reports left it installed; otherwise says why in its log.
    bool judgeInstall(const std::shared_ptr<CydiaFile>& package, const InstallRun& run);
    void installWithApt(const std::shared_ptr<CydiaFile>& package, const std::string& logPath);

    uint64_t nbPackages_ = 0;
    std::vector<std::shared_ptr<CydiaFile>> selectedPackages_;
    std::vector<FetchedDeb> fetchedDebs_;
    std::set<const CydiaFile*> mismatched_;
    std::set<const CydiaFile*> unfetched_;
    std::set<const CydiaFile*> installed_;
    // Why a package did not install, where its log tells more than that it failed.
    std::map<const CydiaFile*, RestoreReason> causes_;
    std::vector<RepositoryUpdateFailure> updateFailures_;
    // Packages dpkg left half-installed that stop the installs from the repositories.
    std::set<std::string> blockers_;
    bool workUnfinished_ = false;
    bool finishedInterruptedWork_ = false;
    bool configuredAfterInterruption_ = false;
    bool fromRepositoriesInstead_ = false;
    bool triedRepositories_ = false;
    bool noRepositoryAnswered_ = false;
    bool repositoriesSilent_ = false;
};

// Why an install that `log` reports failed: another program held the package database, it would have removed
// another package, it conflicts with one the phone keeps, a half-installed package stops every install, dpkg's
// interrupted work stands in its way, the server no longer has the package file, the package is held, neither it
// nor a package it needs is offered, the device is full, or a repository did not answer; PackageFailed for anything
// else (a set-up script that failed, say). apt's and dpkg's words under LC_ALL=C, one table a cause.
RestoreReason causeOfFailedInstall(const std::string& log);
// The packages "dpkg --audit" lists in `audit` (work it left half-done).
std::vector<std::string> auditedPackages(const std::string& audit);
// The package apt's `log` names as half-installed with no archive to reinstall it from; none when it names none.
std::optional<std::string> blockingPackage(const std::string& log);
// The packages that apt's plan in `log` would have removed ("The following packages will be REMOVED:").
std::vector<std::string> packagesToBeRemoved(const std::string& log);

// What dpkg holds of a package: its state ("install ok installed") and version; both empty when dpkg does not know
// the id.
struct InstalledPackage {
    std::string state;
    std::string version;
};
InstalledPackage installedPackage(const std::string& packageId);
// Whether dpkg's closing list of "Errors were encountered while processing:" in `log` names `packageId`.
bool dpkgErrorsName(const std::string& log, const std::string& packageId);

} // namespace tessaly
