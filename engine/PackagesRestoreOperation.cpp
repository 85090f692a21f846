#include "engine/PackagesRestoreOperation.h"

#include "engine/PackageToolEnvironment.h"

#include "engine/ArchiveLayout.h"
#include "engine/DebsBackupOperation.h"
#include "engine/PackageVersion.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Mirrors.h"
#include "core/MyReachability.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/text/TextPieces.h"
#include "fnd/threads/Clock.h"
#include "model/CydiaFile.h"
#include "model/CydiaFileManager.h"
#include "model/RepositorySource.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace tessaly {

namespace {

constexpr char kOperationName[] = "PackagesRestoreOperation";
constexpr char kUpdatingReposKey[] = "UPDATING_USER_REPOS";
constexpr char kUpdatingPercentFormat[] = "%@ %d%%";
// The package id is checked and stands after "--"; the log path is the program's own. apt-get removes nothing: a
// package that needs another one removed fails, and says which.
constexpr char kInstallCommandFormat[] = "apt-get -y -m --no-remove%@ install -- %@ 1>\"%@\" 2>&1 < /dev/null";
constexpr char kForcedOption[] = " --force-yes";
// A package that an interrupted dpkg left half-installed is unpacked anew only when asked to.
constexpr char kReinstallOption[] = " --reinstall";
constexpr char kAuditCommandFormat[] = "dpkg --audit 1>\"%@\" 2>&1 < /dev/null";
constexpr char kConfigureAllCommandFormat[] = "dpkg --configure -a 1>\"%@\" 2>&1 < /dev/null";
constexpr char kFinishingWorkKey[] = "RESTORE_FINISHING_PACKAGE_WORK";
constexpr char kAuditFoundFormat[] = "dpkg left work half-done; finishing it with \"dpkg --configure -a\" first:\n%@";
constexpr char kInterruptedFoundText[] =
    "An install says dpkg was interrupted; finishing its work with \"dpkg --configure -a\"";
constexpr char kConfiguredFormat[] = "\"dpkg --configure -a\" ended with status %d:\n%@";
constexpr char kStillUnfinishedFormat[] = "dpkg still lists work it cannot finish by itself:\n%@";
constexpr char kConflictSuffix[] = " conflicts with ";
constexpr char kConflictsFormat[] =
    "\n<%@> was not installed: it conflicts with %@, which this device keeps; nothing was removed.";
constexpr char kBlockingFormat[] =
    "<%@> is half-installed and no repository offers it: apt installs nothing until it is removed or reinstalled.";
constexpr char kRepositoriesNotAnswering[] = "No repository answered the update of the package lists";
constexpr char kKeptNewerFormat[] = "%@ is already the newest version (%@): this backup holds %@, so the newer "
                                    "version installed on this device was kept.";
constexpr char kRemovalRefusedFormat[] =
    "\n<%@> was not installed: installing it would remove %@, which this device keeps; nothing was removed.";
constexpr char kRepositoryNotUpdatedFormat[] = "Repo <%@> was not updated:\n%@";
constexpr char kRemovalHeading[] = "The following packages will be REMOVED:";
constexpr char kDpkgInstallCommandFormat[] = "dpkg -i -- %@ 1>\"%@\" 2>&1 < /dev/null";
// dpkg removes an installed package that the new one conflicts with and replaces; its dry run says so first.
constexpr char kDpkgDryRunCommandFormat[] = "dpkg --dry-run -i -- %@ 1>\"%@\" 2>&1 < /dev/null";
constexpr char kDpkgRemovalPrefix[] = "dpkg: yes, will remove ";
constexpr char kDpkgRemovalSuffix[] = " in favour of ";
constexpr char kPackageFieldCommandFormat[] =
    "dpkg-deb --field %@ Package Version Architecture 1>\"%@\" 2>&1 < /dev/null";
constexpr char kInstallLogName[] = "installLog.txt";
constexpr char kDebFileNameFormat[] = "%@_%@_%@.deb";
constexpr char kDebExtension[] = ".deb";

// What APT writes when a package cannot be authenticated (older and newer wording).
constexpr const char* kUnauthenticatedTexts[] = {"without --force-yes", "without --allow-unauthenticated"};
// What apt-get and dpkg write while another process holds the package database.
constexpr const char* kLockBusyTexts[] = {"Could not get lock", "dpkg frontend lock", "database is locked"};
// What apt and dpkg write for each cause of a failed install, checked in this order (apt also blames "held broken
// packages" for a dependency it cannot meet).
constexpr const char* kRemovalRefusedTexts[] = {"Packages need to be removed but remove is disabled"};
// dpkg keeps an installed package that the new one conflicts with and does not replace.
constexpr const char* kConflictsTexts[] = {"conflicting packages - not installing"};
// apt refuses every install while a package that dpkg left half-installed cannot be unpacked anew.
constexpr const char* kBlockedTexts[] = {"needs to be reinstalled, but I can't find an archive"};
constexpr char kBlockedPrefix[] = "E: The package ";
constexpr char kBlockedSuffix[] = " needs to be reinstalled";
// A server that answered that it no longer has the package file (apt: "Failed to fetch <uri>  404  Not Found").
constexpr const char* kFetchFailedTexts[] = {"Failed to fetch"};
constexpr const char* kHeldTexts[] = {"Held packages were changed", "--allow-change-held-packages"};
constexpr const char* kInterruptedTexts[] = {"dpkg was interrupted"};
constexpr const char* kNotOfferedTexts[] = {"Unable to locate package", "has no installation candidate",
                                            "but it is not installable", "but it is not going to be installed",
                                            "unmet dependencies"};
constexpr const char* kUnreachableTexts[] = {"Failed to fetch", "Could not connect", "Temporary failure resolving"};
constexpr const char* kNoSpaceTexts[] = {"No space left on device", "You don't have enough free space"};
constexpr const char* kInstalledStates[] = {"install ok installed", "hold ok installed"};
constexpr char kAnotherPackage[] = "another package";
constexpr int kLockRetries = 3;
constexpr double kLockWaitSeconds = 5.0;
constexpr size_t kLogLimit = 4 << 20;
constexpr size_t kFieldLimit = 4096;

constexpr char kSkippingFormat[] = "\tSkipping <%@>";
constexpr char kSkippingProgressFormat[] = "%@: %@...";
constexpr char kSkippingMessageKey[] = "SKIPPING_MESSAGE";
constexpr char kRestoringSelectedKey[] = "RESTORING_SELECTED_PACKAGES";
constexpr char kErrorInstallLogKey[] = "ERROR_INSTALL_LOG";
constexpr char kInstallingPackageKey[] = "INSTALLING_PACKAGE_MESSAGE";
constexpr char kAttemptFormat[] = "%@%@[%@] {Installed:%d | Existed:%d}";
constexpr char kRetryPrefixFormat[] = "Retry #%d: ";
constexpr char kLogLineFormat[] = "\t%@";
constexpr char kNotRemovedFormat[] = "Couldn't remove <%@>!";
constexpr char kInvalidIdFormat[] = "<%@> is no valid package name; it was not installed.";
constexpr char kNotAuthenticatedFormat[] =
    "\n<%@> was not installed: APT could not authenticate it, and the setting \"%@\" does not allow that.";
constexpr char kLockBusyFormat[] = "\nThe package database stayed busy; <%@> was not installed.";
constexpr char kProcessingFormat[] = "\tProcessing <%@>";
constexpr char kFetchingPackageKey[] = "FETCHING_PACKAGE_MESSAGE";
constexpr char kBadFileNameFormat[] = "<%@> cannot name a saved package file; it was not fetched.";
constexpr char kInstallingLocalDebs[] = "Installing local debs...";
constexpr char kNoPackageFilesKey[] = "RESTORE_NO_PACKAGE_FILES";
constexpr char kNoNetworkFormat[] = "No network. Skipping <%@>";
constexpr char kOtherPackageFormat[] =
    "<%@> holds <%@ %@ %@>, not the <%@ %@> for %@ the session names; it was not installed.";
constexpr char kNotInstalledFormat[] = "<%@> was not installed";
// The tools run in a sub-shell of their own, so that their exit status is what the status file gets.
constexpr char kOwnShellFormat[] = "(%@)";
constexpr char kStateQueryFormat[] =
    "dpkg-query -W -f='${Status}\\n${Version}' -- %@ 1>\"%@\" 2>/dev/null < /dev/null";
constexpr char kDpkgErrorsHeading[] = "Errors were encountered while processing:";
constexpr char kNotConfiguredFormat[] =
    "\n<%@> is not installed: the install ended with status %d and dpkg holds the package as \"%@\".";
constexpr char kUnknownState[] = "unknown";
constexpr char kOlderVersionFormat[] = "\n<%@> was not restored: the install ended with status %d and dpkg holds "
                                       "version %@, older than the %@ this backup records.";

bool containsAny(const std::string& text, const auto& needles) {
    return std::any_of(std::begin(needles), std::end(needles),
                       [&](const char* needle) { return text.find(needle) != std::string::npos; });
}

// The packages dpkg's words in `log` say the new one conflicts with (" <new> conflicts with <other>").
std::vector<std::string> conflictingPackages(const std::string& log) {
    std::vector<std::string> named;
    for (const std::string& line : fnd::splitLines(log)) {
        const size_t at = line.find(kConflictSuffix);
        if (at == std::string::npos || line.empty() || line.front() != ' ') continue;
        const std::string other = fnd::trimmed(line.substr(at + std::strlen(kConflictSuffix)));
        if (!other.empty() && std::find(named.begin(), named.end(), other) == named.end()) named.push_back(other);
    }
    return named;
}

bool allowsUnauthenticated() {
    return Supervisor::sharedSupervisor().lowLevelGetBooleanPreferencesDataForKey(
        PackagesRestoreOperation::kAllowUnauthenticatedPackagesKey);
}

std::string temporaryPath(const std::string& name) {
    return fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), name);
}

// dpkg holds the package installed, wanted installed or held at its version.
bool isInstalledState(const std::string& state) {
    return std::any_of(std::begin(kInstalledStates), std::end(kInstalledStates),
                       [&](const char* installed) { return state == installed; });
}

// The sentence a package's log ends with when its install would have removed packages of the device.
std::string removalRefusal(const std::string& id, const std::vector<std::string>& removed) {
    const std::string named = removed.empty() ? std::string(kAnotherPackage) : fnd::joined(removed, ", ");
    return fnd::format(kRemovalRefusedFormat, id, named);
}

// Half-installed by a dpkg that was interrupted: only a reinstall unpacks it anew.
bool needsReinstall(const std::string& state) {
    return state.find("reinstreq") != std::string::npos || state.find("half-installed") != std::string::npos;
}

} // namespace

RestoreReason causeOfFailedInstall(const std::string& log) {
    // Nothing else was tried while another program held the database.
    if (containsAny(log, kLockBusyTexts)) return RestoreReason::PackageDatabaseBusy;
    if (containsAny(log, kRemovalRefusedTexts)) return RestoreReason::PackageConflict;
    if (containsAny(log, kConflictsTexts)) return RestoreReason::PackageConflicts;
    if (containsAny(log, kBlockedTexts)) return RestoreReason::PackageBlocked;
    if (containsAny(log, kInterruptedTexts)) return RestoreReason::PackageWorkUnfinished;
    if (containsAny(log, kFetchFailedTexts) && saysServerHasItNoLonger(log)) return RestoreReason::RepositoryGone;
    if (containsAny(log, kNotOfferedTexts)) return RestoreReason::PackageNotOffered;
    if (containsAny(log, kHeldTexts)) return RestoreReason::PackageHeld;
    if (containsAny(log, kNoSpaceTexts)) return RestoreReason::NoSpace;
    if (containsAny(log, kUnreachableTexts)) return RestoreReason::RepositoryUnreachable;
    return RestoreReason::PackageFailed;
}

std::vector<std::string> auditedPackages(const std::string& audit) {
    std::vector<std::string> named;
    // Below each heading, one package a line: " <id>   (<description>)".
    for (const std::string& line : fnd::splitLines(audit)) {
        if (line.empty() || line.front() != ' ') continue;
        const std::vector<std::string> words = fnd::split(line, ' ', fnd::EmptyPieces::Skip);
        if (words.empty() || !dev::isValidPackageName(words.front())) continue;
        if (std::find(named.begin(), named.end(), words.front()) == named.end()) named.push_back(words.front());
    }
    return named;
}

std::optional<std::string> blockingPackage(const std::string& log) {
    for (const std::string& line : fnd::splitLines(log)) {
        if (!line.starts_with(kBlockedPrefix)) continue;
        const size_t end = line.find(kBlockedSuffix);
        if (end == std::string::npos) continue;
        const std::string id = line.substr(std::strlen(kBlockedPrefix), end - std::strlen(kBlockedPrefix));
        if (dev::isValidPackageName(id)) return id;
    }
    return std::nullopt;
}

std::vector<std::string> packagesToBeRemoved(const std::string& log) {
    std::vector<std::string> removed;
    // dpkg's words: "dpkg: yes, will remove <package> in favour of <new>".
    for (const std::string& line : fnd::splitLines(log)) {
        if (!line.starts_with(kDpkgRemovalPrefix)) continue;
        const std::string rest = line.substr(std::strlen(kDpkgRemovalPrefix));
        removed.push_back(rest.substr(0, rest.find(kDpkgRemovalSuffix)));
    }
    const size_t heading = log.find(kRemovalHeading);
    if (heading == std::string::npos) return removed;
    // The names stand on indented lines below the heading, several a line.
    for (const std::string& line : fnd::splitLines(log.substr(heading + std::strlen(kRemovalHeading)))) {
        if (line.empty()) continue;
        if (line.front() != ' ') break;
        for (const std::string& name : fnd::split(line, ' ', fnd::EmptyPieces::Skip)) removed.push_back(name);
    }
    return removed;
}

InstalledPackage installedPackage(const std::string& packageId) {
    if (!dev::isValidPackageName(packageId)) return {};
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string out = supervisor.getTemporaryFileName(false);
    if (out.empty()) return {};
    supervisor.systemExecute(inPackageToolEnvironment(
        fnd::format(kStateQueryFormat, dev::shellQuote(packageId), dev::shellQuoteDouble(out))));
    const std::string text = fnd::readFile(out, kFieldLimit).valueOr("");
    (void)fnd::removeFile(out);
    const size_t lineEnd = text.find('\n');
    InstalledPackage installed;
    installed.state = fnd::trimmed(text.substr(0, lineEnd));
    if (lineEnd != std::string::npos) installed.version = fnd::trimmed(text.substr(lineEnd + 1));
    return installed;
}

bool dpkgErrorsName(const std::string& log, const std::string& packageId) {
    const size_t heading = log.rfind(kDpkgErrorsHeading);
    if (heading == std::string::npos) return false;
    // The list follows the heading, one indented id a line (with ":<architecture>" on multi-architecture systems).
    for (const std::string& line : fnd::splitLines(log.substr(heading + std::strlen(kDpkgErrorsHeading)))) {
        const std::string entry = fnd::trimmed(line);
        if (entry.empty()) continue;
        if (entry == packageId || entry.starts_with(packageId + ":")) return true;
    }
    return false;
}

std::string PackagesRestoreOperation::debFileName(const CydiaFile& package, std::string_view architecture) {
    return fnd::format(kDebFileNameFormat, fnd::lowercased(package.packageName()),
                       fnd::lowercased(urlEncoded(package.version())), fnd::lowercased(architecture));
}

std::vector<std::string> PackagesRestoreOperation::debFileNames(const CydiaFile& package,
                                                                std::string_view architecture) {
    std::vector<std::string> names;
    for (const std::string_view arch : {architecture, std::string_view(DebsBackupOperation::kArchitectureIndependent)}) {
        for (const std::string& name :
             {debFileName(package, arch), DebsBackupOperation::storedFileName(DebsBackupOperation::cacheFileName(
                                              package.packageName(), package.version(), arch))}) {
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    return names;
}

namespace {

// The packages a restore installs: those chosen for it at the top of the list.
bool isInstalledByRestore(const std::shared_ptr<CydiaFile>& package) {
    return package && package->isRestoreSelected() && package->isTopLevel();
}

} // namespace

double PackagesRestoreOperation::plannedWeight() const {
    const auto packages = CydiaFileManager::sharedCydiaFileManager()->oldPackages().items();
    const auto chosen = std::count_if(packages.begin(), packages.end(), isInstalledByRestore);
    return restore_weights::kPackageCommand * static_cast<double>(1 + chosen);
}

ProgressShare PackagesRestoreOperation::packagesShare() const {
    return progressShare().part(1.0 / std::max(totalSteps(), 1.0f), 1.0);
}

ProgressShare PackagesRestoreOperation::packageShare(const ProgressShare& whole, size_t index) const {
    const double count = static_cast<double>(std::max<size_t>(selectedPackages_.size(), 1));
    return whole.part(static_cast<double>(index) / count, static_cast<double>(index + 1) / count);
}

void PackagesRestoreOperation::main() {
    DataRestoreOperation::main();
    setName(kOperationName);
    setIdxFileInIndex(-1);
    selectedPackages_.clear();
    for (const auto& package : CydiaFileManager::sharedCydiaFileManager()->oldPackages().items()) {
        if (isInstalledByRestore(package)) selectedPackages_.push_back(package);
    }
    nbPackages_ = selectedPackages_.size();
    setTotalSteps(static_cast<float>(nbPackages_ + 1));
    // The update is the first of the steps: apt's own measure fills its share of the bar.
    const std::string updating = fnd::localizedString(kUpdatingReposKey);
    const ProgressShare update = progressShare().part(0, totalSteps() > 0 ? 1.0 / totalSteps() : 1.0);
    update.fill(0.0, updating);
    const std::string updateLog = runAptUpdateWithProgress([&update, updating](double fraction) {
        update.fill(fraction, fnd::format(kUpdatingPercentFormat, updating, static_cast<int>(fraction * 100)));
    });
    updateFailures_ = repositoryUpdateFailures(updateLog);
    noRepositoryAnswered_ = !anyRepositoryAnswered(updateLog);
    if (noRepositoryAnswered_) FND_LOG(kRepositoriesNotAnswering);
    for (const RepositoryUpdateFailure& failure : updateFailures_) {
        FND_LOG(fnd::format(kRepositoryNotUpdatedFormat, failure.uri, failure.detail));
    }
    restore();
    // A package whose file could not be fetched has the fetch's own answer as its log (restorePackagesFromDebs).
    noteUninstalledPackages();
}

void PackagesRestoreOperation::noteUninstalledPackages() {
    bool anyBlocked = false;
    size_t notInstalled = 0;
    for (const auto& package : selectedPackages_) {
        if (installed_.contains(package.get())) continue;
        ++notInstalled;
        RestoreReason reason = RestoreReason::PackageFailed;
        if (mismatched_.contains(package.get())) {
            reason = RestoreReason::PackageMismatch;
        } else if (unfetched_.contains(package.get())) {
            reason = RestoreReason::NotFetched;
        } else if (const auto cause = causes_.find(package.get()); cause != causes_.end()) {
            reason = cause->second;
        }
        if (workUnfinished_ && reason == RestoreReason::PackageFailed) reason = RestoreReason::PackageWorkUnfinished;
        // No repository answered: whatever a repository should have offered was not offered for that.
        if (triedRepositories_ && noRepositoryAnswered_ && reason == RestoreReason::PackageNotOffered) {
            reason = RestoreReason::RepositoryUnreachable;
        }
        anyBlocked = anyBlocked || reason == RestoreReason::PackageBlocked;
        failItem(package->name(), reason, fnd::format(kNotInstalledFormat, package->packageName()));
    }
    // What stopped the installs is named beside them: a package the person did not choose, so that they know what
    // to remove.
    if (anyBlocked) {
        for (const std::string& blocker : blockers_) {
            const bool chosen = std::any_of(selectedPackages_.begin(), selectedPackages_.end(),
                                            [&](const auto& package) { return package->packageName() == blocker; });
            if (!chosen) failItem(blocker, RestoreReason::PackageBlocking, fnd::format(kBlockingFormat, blocker));
        }
    }
    repositoriesSilent_ = triedRepositories_ && noRepositoryAnswered_ && notInstalled > 0;
    // The repositories are the repository step's to name, the chosen ones each once as the session lists them; the
    // phone's others were not chosen for the restore, and only the log names those whose lists did not come.
}

void PackagesRestoreOperation::addNoticesTo(RestoreOperationReport& report) const {
    if (fromRepositoriesInstead_ && installed_.empty() && !selectedPackages_.empty()) {
        report.noPackageFilesNorRepositories = true;
    } else {
        report.packagesFromRepositoriesInstead |= fromRepositoriesInstead_;
    }
    report.noRepositoryAnswered |= repositoriesSilent_;
    report.finishedInterruptedPackageWork |= finishedInterruptedWork_;
}

void PackagesRestoreOperation::finishInterruptedPackageWork(bool evenIfAuditQuiet) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string out = supervisor.getTemporaryFileName(false);
    if (out.empty()) return;
    const std::string quotedOut = dev::shellQuoteDouble(out);
    supervisor.systemExecute(inPackageToolEnvironment(fnd::format(kAuditCommandFormat, quotedOut)));
    const std::string audit = fnd::trimmed(fnd::readFile(out, kLogLimit).valueOr(""));
    if (audit.empty() && !evenIfAuditQuiet) {
        (void)fnd::removeFile(out);
        return;
    }
    FND_LOG(audit.empty() ? std::string(kInterruptedFoundText) : fnd::format(kAuditFoundFormat, audit));
    supervisor.notifyProgress(std::nullopt, fnd::localizedString(kFinishingWorkKey));
    const std::string configure = inPackageToolEnvironment(fnd::format(kConfigureAllCommandFormat, quotedOut));
    const int status = executeWithStatus(fnd::format(kOwnShellFormat, configure));
    FND_LOG(fnd::format(kConfiguredFormat, status, fnd::readFile(out, kLogLimit).valueOr("")));
    workUnfinished_ = status != 0;
    // What "--configure -a" cannot finish (a package dpkg must unpack anew) is still listed: such a package stops
    // every install from the repositories until it is reinstalled or removed.
    supervisor.systemExecute(inPackageToolEnvironment(fnd::format(kAuditCommandFormat, quotedOut)));
    const std::string still = fnd::trimmed(fnd::readFile(out, kLogLimit).valueOr(""));
    (void)fnd::removeFile(out);
    if (!still.empty()) FND_LOG(fnd::format(kStillUnfinishedFormat, still));
    for (const std::string& id : auditedPackages(still)) blockers_.insert(id);
    finishedInterruptedWork_ = finishedInterruptedWork_ || status == 0;
}

bool PackagesRestoreOperation::keepsNewerInstalledVersion(const std::shared_ptr<CydiaFile>& package) {
    const InstalledPackage found = installedPackage(package->packageName());
    if (!isInstalledState(found.state) || comparePackageVersions(found.version, package->version()) <= 0) return false;
    package->setInstallLog(fnd::format(kKeptNewerFormat, package->packageName(), found.version, package->version()));
    FND_LOG(package->installLog());
    installed_.insert(package.get());
    return true;
}

void PackagesRestoreOperation::restore() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isCanceled() || nbPackages_ == 0) return;
    for (const auto& package : CydiaFileManager::sharedCydiaFileManager()->oldPackages().items()) {
        if (!package || std::find(selectedPackages_.begin(), selectedPackages_.end(), package) != selectedPackages_.end()) {
            continue;
        }
        FND_LOG(fnd::format(kSkippingFormat, package->name()));
        supervisor.notifyProgress(std::nullopt, fnd::format(kSkippingProgressFormat, package->name(),
                                                            fnd::localizedString(kSkippingMessageKey)));
    }
    // What an interrupted dpkg left stops every install until it is finished.
    finishInterruptedPackageWork(false);
    supervisor.notifyProgress(std::nullopt, fnd::localizedString(kRestoringSelectedKey));
    if (fRestoreFromDebsEnabled && supervisor.isCloudStorage()) {
        restorePackagesFromDebs();
    } else {
        restorePackagesFromCydia();
    }
}

PackagesRestoreOperation::InstallRun PackagesRestoreOperation::runInstallCommand(const std::string& command,
                                                                               const std::string& logPath) {
    InstallRun run;
    for (int attempt = 0; attempt <= kLockRetries; ++attempt) {
        if (attempt > 0) fnd::Clock::shared().sleepFor(kLockWaitSeconds);
        run.status = executeWithStatus(fnd::format(kOwnShellFormat, inPackageToolEnvironment(command)));
        auto read = fnd::readFile(logPath, kLogLimit);
        if (!read) {
            run.log = fnd::localizedFormat(kErrorInstallLogKey, read.error().text);
            return run;
        }
        run.log = read.value();
        if (!containsAny(run.log, kLockBusyTexts)) return run;
    }
    return run;
}

bool PackagesRestoreOperation::judgeInstall(const std::shared_ptr<CydiaFile>& package, const InstallRun& run) {
    const std::string& id = package->packageName();
    const InstalledPackage found = installedPackage(id);
    // A failed upgrade leaves the older version installed, and dpkg's error list then names the archive, not the
    // id: only a version not older than the session's counts. apt-get may install a newer one from the repositories.
    const bool current = comparePackageVersions(found.version, package->version()) >= 0;
    // apt-get also fails when another package's set-up fails again on the way; dpkg then names that one.
    const bool installed = isInstalledState(found.state) && current && (run.status == 0 || !dpkgErrorsName(run.log, id));
    if (installed) {
        installed_.insert(package.get());
        causes_.erase(package.get());
        return true;
    }
    causes_[package.get()] = causeOfFailedInstall(run.log);
    if (isInstalledState(found.state) && !current) {
        package->setInstallLog(package->installLog() +
                               fnd::format(kOlderVersionFormat, id, run.status, found.version, package->version()));
    } else {
        package->setInstallLog(package->installLog() + fnd::format(kNotConfiguredFormat, id, run.status,
                                                                   found.state.empty() ? kUnknownState : found.state));
    }
    return false;
}

void PackagesRestoreOperation::installWithApt(const std::shared_ptr<CydiaFile>& package, const std::string& logPath) {
    const std::string& id = package->packageName();
    if (!dev::isValidPackageName(id)) {
        package->setInstallLog(fnd::format(kInvalidIdFormat, id));
        FND_LOG(package->installLog());
        return;
    }
    const std::string quotedId = dev::shellQuote(id);
    const std::string quotedLog = dev::shellQuoteDouble(logPath);
    for (int attempt = 1; attempt <= kInstallAttempts; ++attempt) {
        const std::string reinstall = needsReinstall(installedPackage(id).state) ? kReinstallOption : "";
        InstallRun run = runInstallCommand(fnd::format(kInstallCommandFormat, reinstall, quotedId, quotedLog), logPath);
        bool refused = false;
        if (containsAny(run.log, kUnauthenticatedTexts)) {
            if (allowsUnauthenticated()) {
                run = runInstallCommand(
                    fnd::format(kInstallCommandFormat, kForcedOption + reinstall, quotedId, quotedLog), logPath);
            } else {
                run.log += fnd::format(kNotAuthenticatedFormat, id, kAllowUnauthenticatedPackagesKey);
                refused = true;
            }
        }
        // Another package stands in the way: a repeat would meet it the same way.
        if (containsAny(run.log, kRemovalRefusedTexts)) {
            run.log += removalRefusal(id, packagesToBeRemoved(run.log));
            refused = true;
        }
        if (containsAny(run.log, kHeldTexts)) refused = true;
        // A half-installed package no repository offers stops every install: a repeat meets it again.
        if (const auto blocker = blockingPackage(run.log)) {
            blockers_.insert(*blocker);
            refused = true;
        }
        // The server answered that it no longer has the file: it will not have it at the next attempt.
        if (containsAny(run.log, kFetchFailedTexts) && saysServerHasItNoLonger(run.log)) refused = true;
        // The install command waited for the database already; another program still holds it.
        if (containsAny(run.log, kLockBusyTexts)) {
            run.log += fnd::format(kLockBusyFormat, id);
            refused = true;
        }
        package->setInstallLog(run.log);
        const bool installed = !refused && judgeInstall(package, run);
        FND_LOG(fnd::format(kAttemptFormat, attempt == 1 ? std::string() : fnd::format(kRetryPrefixFormat, attempt),
                            package->name(), id, installed && package->isSuccessfullyInstalled() ? 1 : 0,
                            installed && !package->isSuccessfullyInstalled() ? 1 : 0));
        if (installed) return;
        FND_LOG(fnd::format(kLogLineFormat, package->installLog()));
        if (refused) causes_[package.get()] = causeOfFailedInstall(run.log);
        // Another attempt would be refused the same way.
        if (refused) return;
        // A dpkg interrupted meanwhile (or whose journal the audit does not show) is finished once before the next.
        if (containsAny(run.log, kInterruptedTexts) && !configuredAfterInterruption_) {
            configuredAfterInterruption_ = true;
            finishInterruptedPackageWork(true);
        }
    }
}

void PackagesRestoreOperation::restorePackagesFromCydia() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    triedRepositories_ = true;
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    const std::string logPath = temporaryPath(kInstallLogName);
    // The bar moves by the packages installed, not by the ones passed over on the way.
    size_t installs = 0;
    // A copy: installs take minutes, and the screens read the list meanwhile. The current packages are locked
    // alone, so no lock order with the old packages arises.
    for (const auto& package : manager->oldPackages().items()) {
        if (supervisor.isCanceled()) break;
        if (!package) continue;
        setCurrentStepIdx(currentStepIdx() + 1);
        if (!package->isRestoreSelected()) {
            supervisor.notifyProgress(std::nullopt, fnd::format(kSkippingProgressFormat, package->name(),
                                                                fnd::localizedString(kSkippingMessageKey)));
            continue;
        }
        packageShare(packagesShare(), installs++).fill(0.0, fnd::localizedFormat(kInstallingPackageKey, package->name()));
        package->setInstallLog("");
        installWithApt(package, logPath);
        manager->currentPackages().withItems([&](auto& items) {
            const bool listed = std::any_of(items.begin(), items.end(),
                                            [&](const auto& item) { return item && item->isEqual(*package); });
            if (!listed) items.push_back(package);
        });
        package->setBackupSelected(true);
    }
    if (fnd::fileExists(logPath) && !fnd::removeFile(logPath)) FND_LOG(fnd::format(kNotRemovedFormat, logPath));
}

void PackagesRestoreOperation::restorePackagesFromDebs() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    fetchedDebs_.clear();
    const std::string architecture = DebsBackupOperation::packageArchitecture();
    // Each fetch waits for its answer, so the installs come after the last fetch whatever thread the storage
    // answers on.
    bool asked = false;
    while (true) {
        if (supervisor.isCanceled()) return;
        setIdxFileInIndex(idxFileInIndex() + 1);
        const int64_t index = idxFileInIndex();
        if (index < 0 || static_cast<uint64_t>(index) >= selectedPackages_.size()) break;
        const std::shared_ptr<CydiaFile>& package = selectedPackages_[static_cast<size_t>(index)];
        FND_LOG(fnd::format(kProcessingFormat, package->name()));
        setCurrentStepIdx(currentStepIdx() + 1);
        // Every file is fetched before the first is installed; a storage that tells how far a transfer is fills
        // the fetch's share as the file comes.
        packageShare(packagesShare().fetching(), static_cast<size_t>(index))
            .fill(0.0, fnd::localizedFormat(kFetchingPackageKey, package->name()));
        std::string reasons;
        const bool firstAsked = !asked;
        for (const std::string& fileName : debFileNames(*package, architecture)) {
            FND_LOG(fileName);
            if (!dev::isValidPackageName(package->packageName()) || !dev::isPlainPathComponent(fileName) ||
                !fileName.ends_with(kDebExtension)) {
                reasons = fnd::format(kBadFileNameFormat, fileName);
                break;
            }
            asked = true;
            auto fetched = loadFileAndWait(fileName, std::string(archive_layout::kDebs));
            if (fetched) {
                fetchedDebs_.push_back({package, fetched.value()});
                reasons.clear();
                break;
            }
            FND_LOG(fetched.error().text);
            reasons += (reasons.empty() ? "" : "\n") + fetched.error().text;
            if (supervisor.isCanceled()) break;
        }
        if (!reasons.empty()) {
            // A backup keeps the file of every package it lists, or fails: without the first one asked for, the
            // session holds none (it was made with the package files off), and asking the storage for each of the
            // others would only fail again. The packages come from their repositories, as with the setting off.
            if (firstAsked && asked && fetchedDebs_.empty() && !supervisor.isCanceled()) {
                installFromRepositoriesInstead(reasons);
                return;
            }
            package->setInstallLog(reasons);
            unfetched_.insert(package.get());
        }
    }
    installLocalDebs();
}

void PackagesRestoreOperation::installFromRepositoriesInstead(const std::string& reasons) {
    const std::string notice = fnd::localizedString(kNoPackageFilesKey);
    FND_LOG(fnd::format(kLogLineFormat, reasons));
    FND_LOG(notice);
    Supervisor::sharedSupervisor().notifyProgress(std::nullopt, notice);
    fromRepositoriesInstead_ = true;
    // The fetch chain is over: nothing of it is left for main() to blame on a package.
    setIdxFileInIndex(static_cast<int64_t>(selectedPackages_.size()));
    setCurrentStepIdx(0);
    restorePackagesFromCydia();
}

void PackagesRestoreOperation::installLocalDebs() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.notifyProgress(std::nullopt, kInstallingLocalDebs);
    if (fetchedDebs_.empty()) return;
    const std::string logPath = supervisor.getTemporaryFileName(false);
    if (logPath.empty()) return;
    FND_LOG(kInstallingLocalDebs);
    const std::string quotedLog = dev::shellQuoteDouble(logPath);
    const std::string architecture = DebsBackupOperation::packageArchitecture();
    for (const FetchedDeb& deb : fetchedDebs_) {
        const auto chosen = std::find(selectedPackages_.begin(), selectedPackages_.end(), deb.package);
        packageShare(packagesShare().unpacking(), static_cast<size_t>(chosen - selectedPackages_.begin())).enter();
        const std::string name = fnd::lastPathComponent(deb.path);
        if (!MyReachability::isConnectedToNetwork()) {
            deb.package->setInstallLog(fnd::format(kNoNetworkFormat, name));
            FND_LOG(deb.package->installLog());
            continue;
        }
        const std::string quotedDeb = dev::shellQuote(deb.path);
        supervisor.systemExecute(
            inPackageToolEnvironment(fnd::format(kPackageFieldCommandFormat, quotedDeb, quotedLog)));
        // A file from the storage is installed as root only when it is the package and version that the session
        // names, for an architecture this device installs (sessions record none; stored names always say the
        // configured one, also for architecture-independent packages).
        std::map<std::string, std::string> fields;
        for (const std::string& line : fnd::split(fnd::readFile(logPath, kFieldLimit).valueOr(""), '\n')) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) fields[line.substr(0, colon)] = fnd::trimmed(line.substr(colon + 1));
        }
        const std::string& package = fields["Package"];
        const std::string& version = fields["Version"];
        const std::string& arch = fields["Architecture"];
        if (fnd::lowercased(package) != fnd::lowercased(deb.package->packageName()) ||
            version != deb.package->version() || (arch != architecture && arch != DebsBackupOperation::kArchitectureIndependent)) {
            deb.package->setInstallLog(fnd::format(kOtherPackageFormat, name, package, version, arch,
                                                   deb.package->packageName(), deb.package->version(), architecture));
            mismatched_.insert(deb.package.get());
            FND_LOG(deb.package->installLog());
            continue;
        }
        // As from the repositories, a newer version installed stays: dpkg itself would downgrade it.
        if (keepsNewerInstalledVersion(deb.package)) continue;
        const InstallRun dryRun =
            runInstallCommand(fnd::format(kDpkgDryRunCommandFormat, quotedDeb, quotedLog), logPath);
        if (const std::vector<std::string> removed = packagesToBeRemoved(dryRun.log); !removed.empty()) {
            deb.package->setInstallLog(dryRun.log + removalRefusal(deb.package->packageName(), removed));
            causes_[deb.package.get()] = RestoreReason::PackageConflict;
            FND_LOG(deb.package->installLog());
            continue;
        }
        supervisor.notifyProgress(std::nullopt, fnd::localizedFormat(kInstallingPackageKey, name));
        InstallRun run = runInstallCommand(fnd::format(kDpkgInstallCommandFormat, quotedDeb, quotedLog), logPath);
        if (containsAny(run.log, kLockBusyTexts)) run.log += fnd::format(kLockBusyFormat, deb.package->packageName());
        // The phone's package stays: its name goes into the log the person reads.
        if (containsAny(run.log, kConflictsTexts)) {
            const std::vector<std::string> others = conflictingPackages(run.log);
            run.log += fnd::format(kConflictsFormat, deb.package->packageName(),
                                   others.empty() ? std::string(kAnotherPackage) : fnd::joined(others, ", "));
        }
        deb.package->setInstallLog(run.log);
        if (!judgeInstall(deb.package, run)) FND_LOG(deb.package->installLog());
    }
    (void)fnd::removeFile(logPath);
}

} // namespace tessaly
