#include "engine/DebsBackupOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/PackageVersion.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Mirrors.h"
#include "core/MyReachability.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/text/TextPieces.h"
#include "model/BackupSession.h"
#include "model/CydiaFile.h"
#include "model/CydiaFileManager.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace tessaly {

namespace {

constexpr char kOperationNameFormat[] = "%@_Backup";
constexpr char kArchivesFolder[] = "archives";
constexpr char kPartialFolder[] = "partial";
constexpr char kStateFolder[] = "state";
constexpr char kListsFolder[] = "lists";
constexpr char kDebSuffix[] = ".deb";

// apt-get speaks C, keeps its lists and downloads in the private folders and never waits for an answer on stdin.
// Every operand is quoted; the package id and version are checked and stand after "--" as "<id>=<version>": the
// version the session records, which a restore looks the file up by, not the repository's newest.
constexpr char kCacheOptionFormat[] = "Dir::Cache=%@";
constexpr char kStateOptionFormat[] = "Dir::State=%@";
constexpr char kUpdateCommandFormat[] = "LC_ALL=C apt-get update -o %@ -o %@ 1>\"%@\" 2>&1 < /dev/null";
constexpr char kDownloadCommandFormat[] =
    "LC_ALL=C apt-get install -dy --reinstall%@ -o %@ -o %@ -- %@ 1>\"%@\" 2>&1 < /dev/null";
constexpr char kForceYesOption[] = " --force-yes";
constexpr char kVersionOperandFormat[] = "%@=%@";
constexpr char kDownloadComplete[] = "Download complete and in download only mode";
constexpr size_t kOutputLimit = 4 << 20;

constexpr char kNoFolderFormat[] = "Couldn't find <%@> directory!";
constexpr char kDownloadProgressFormat[] = "DEB D/L: %@...";
constexpr char kNoNetworkFormat[] = "No network. Skipping <%@>";
constexpr char kStorageNotAnsweringKey[] = "BACKUP_STORAGE_NOT_ANSWERING";
constexpr char kRepositoriesUnreachableKey[] = "BACKUP_REPOSITORIES_UNREACHABLE";
constexpr char kPackagesNotDownloadedKey[] = "BACKUP_PACKAGES_NOT_DOWNLOADED";
constexpr char kVersionsGoneKey[] = "BACKUP_PACKAGE_VERSIONS_GONE";
// What apt-get writes when the version asked for is not in its lists: not offered at all, or only as the installed
// package, which it cannot download again (it then ends with 0 and downloads nothing).
constexpr const char* kVersionGoneTexts[] = {"was not found", "cannot be downloaded"};
// What apt-get writes when it could not reach a repository (it speaks C here). "Failed to fetch" alone is no such
// sign: a repository that answers 404 for a file, or a file that does not match its index, says it too.
constexpr const char* kUnreachableTexts[] = {"Could not resolve", "Temporary failure resolving", "Could not connect",
                                             "Unable to connect", "Connection failed", "Connection timed out",
                                             "Network is unreachable"};
constexpr char kSkippingFormat[] = "Skipping <%@>...";
constexpr char kSkippingErrorFormat[] = "Skipping <%@>... %@";
constexpr char kEmptyFormat[] = "<%@> is empty!";
constexpr char kUploadingLogFormat[] = "\tUploading deb <[%.3fMb]> for <%@>...";
constexpr char kUploadingFormat[] = "Uploading <%@>...";

// Error texts; each fails the backup.
constexpr char kCacheNotMadeFormat[] = "The package cache <%@> could not be made: %@";
constexpr char kInvalidIdFormat[] = "<%@> is no valid package name; it was not saved.";
constexpr char kInvalidVersionFormat[] = "<%@> was not saved: <%@> is no valid package version.";
constexpr char kVersionGoneFormat[] =
    "<%@> was not saved: its repositories no longer offer version %@, the one this session records:\n%@";
constexpr char kNotAmongDownloadsFormat[] = "<%@> was not saved: apt-get left no file of version %@.";
constexpr char kOtherVersionFormat[] = "Skipping <%@>: no package version this session records";
constexpr char kNamedVersionFormat[] = "%@ %@";
constexpr char kNotSavedFormat[] = "<%@> was not saved (apt-get status %d):\n%@";
constexpr char kUpdateFailedFormat[] = "apt-get update ended with status %d:\n%@";
constexpr char kNoOutputFormat[] = "<%@> was not saved: apt-get's output could not be read (%@).";
constexpr char kNoTemporaryFileFormat[] = "<%@> was not saved: no temporary file could be made.";
constexpr char kNotListedFormat[] = "The downloaded packages in <%@> could not be listed: %@";

// Characters apt-get escapes in each part of a cache file name, beside "%" and the non-printable ones.
constexpr char kQuotedInNames[] = "_:";
constexpr char kQuotedInArchitectures[] = "_:.";

double megaBytes(uint64_t bytes) {
    return static_cast<double>(bytes) / static_cast<double>(archive_layout::kBytesPerMegaByte);
}

// A fraction of work done that is shown as not quite finished until the step is.
double shownFraction(double done, double total) {
    if (total <= 0) return 0;
    const double fraction = done / total;
    return fraction >= 1.0 ? 0.9999 : fraction;
}

std::string aptQuoted(std::string_view text, std::string_view bad) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (bad.find(c) != std::string_view::npos || byte == '%' || byte <= 0x20 || byte >= 0x7F) {
            quoted += '%';
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0xF];
        } else {
            quoted += c;
        }
    }
    return quoted;
}

bool containsAny(const std::string& text, const auto& needles) {
    return std::any_of(std::begin(needles), std::end(needles),
                       [&](const char* needle) { return text.find(needle) != std::string::npos; });
}

bool tellsUnreachable(const std::string& aptOutput) { return containsAny(aptOutput, kUnreachableTexts); }
bool tellsVersionGone(const std::string& aptOutput) { return containsAny(aptOutput, kVersionGoneTexts); }

bool isArchitectureName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::islower(c) || std::isdigit(c) || c == '-';
    });
}

std::string aptOption(const char* format, const std::string& folder) {
    return dev::shellQuote(fnd::format(format, folder));
}

} // namespace

DebsBackupOperation::DebsBackupOperation() { setDirectoryName(archive_layout::kDebs); }

std::string DebsBackupOperation::packageArchitecture() {
    const auto stored = Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kPackageArchitecture);
    if (stored && isArchitectureName(*stored)) return *stored;
    return kDefaultPackageArchitecture;
}

std::string DebsBackupOperation::cacheFileName(std::string_view id, std::string_view version,
                                               std::string_view architecture) {
    return aptQuoted(id, kQuotedInNames) + "_" + aptQuoted(version, kQuotedInNames) + "_" +
           aptQuoted(architecture, kQuotedInArchitectures) + kDebSuffix;
}

std::string DebsBackupOperation::storedFileName(std::string_view cacheName) {
    std::string name = fnd::lowercased(cacheName);
    std::replace(name.begin(), name.end(), ':', '_');
    return name;
}

bool DebsBackupOperation::isKeptPackageFile(std::string_view name, std::string_view architecture) {
    const std::string lower = fnd::lowercased(name);
    for (const std::string_view kept : {architecture, std::string_view(kArchitectureIndependent)}) {
        if (lower.ends_with("_" + fnd::lowercased(kept) + kDebSuffix)) return true;
    }
    return false;
}

std::string DebsBackupOperation::cacheFolder() const {
    return fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), kCacheFolderName);
}

void DebsBackupOperation::main() {
    setName(fnd::format(kOperationNameFormat, archive_layout::kindLabel(directoryName())));
    if (!fBackupDebsEnabled) {
        setOperationResult(0);
        return;
    }
    setOperationResult(0);
    if (!CydiaFileManager::hasSelectedItemOfList(CydiaFileManager::sharedCydiaFileManager()->currentPackages())) {
        return;
    }
    // The package files can be large: they go as soon as this step has finished, not after the whole backup.
    setCompletionBlock([this] {
        removeTemporaryFiles();
        removeTemporaryFolders();
    });
    createDebsDirectory();
    if (operationResult() != 0) return;
    downloadDebsFromCydia();
    if (operationResult() == 0) uploadDebs();
}

void DebsBackupOperation::createDebsDirectory() {
    // The data step's folder stage: the cancellation test, the progress text and the folder "DEBS" of the session.
    createDataDirectory();
}

void DebsBackupOperation::downloadDebsFromCydia() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string cache = cacheFolder();
    const std::string archives = fnd::joinPath(cache, kArchivesFolder);
    const std::string state = fnd::joinPath(cache, kStateFolder);
    downloaded_.clear();
    goneVersions_.clear();
    packagesNotDownloaded_ = false;
    // Left-overs of an earlier run would be uploaded into this session.
    if (fnd::fileExists(cache)) {
        if (auto removed = fnd::removeTree(cache); !removed) FND_LOG(removed.error().text);
    }
    for (const std::string& folder :
         {fnd::joinPath(archives, kPartialFolder), fnd::joinPath(fnd::joinPath(state, kListsFolder), kPartialFolder)}) {
        std::string reason;
        if (auto made = fnd::createFolders(folder, fnd::kPrivateFolderMode); !made) {
            reason = made.error().text;
            FND_LOG(reason);
        }
        if (!fnd::isDirectory(folder)) {
            FND_LOG(fnd::format(kNoFolderFormat, folder));
            // The user asked for the package files: a backup without them is not a success.
            appendErrorMsg(fnd::format(kCacheNotMadeFormat, folder, reason));
            setFailureCause(temporaryFolderCause(fnd::localizedString(kPackagesNotDownloadedKey)));
            setOperationResult(1);
            return;
        }
    }

    const std::string updateLog = supervisor.getTemporaryFileName(false);
    if (!updateLog.empty()) {
        // A failed refresh fails no package by itself (another repository may hold it): a package whose lists are
        // missing fails its own download below.
        const int status = supervisor.systemExecuteForStatus(
            fnd::format(kUpdateCommandFormat, aptOption(kCacheOptionFormat, cache), aptOption(kStateOptionFormat, state),
                        dev::shellQuoteDouble(updateLog)));
        // Read for the cause: a package whose lists are missing then says it cannot be found.
        const std::string output = fnd::readFile(updateLog, kOutputLimit).valueOr("");
        if (status != 0) FND_LOG(fnd::format(kUpdateFailedFormat, status, output));
        repositoriesUnreachable_ = tellsUnreachable(output);
        (void)fnd::removeFile(updateLog);
    }

    const std::vector<std::string> lines = fnd::split(backupSession() ? backupSession()->rawData().value_or("") : "",
                                                      '\n');
    const double count = static_cast<double>(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::vector<std::string> fields = fnd::split(lines[k], '\t');
        if (fields.size() >= 2) {
            const std::string id = fnd::trimmed(fields[1]);
            if (!id.empty()) {
                supervisor.notifyProgress(shownFraction(static_cast<double>(k), count),
                                          fnd::format(kDownloadProgressFormat, fields[0]));
                downloadPackage({fnd::trimmed(fields[0]), id, fields.size() > 2 ? fnd::trimmed(fields[2]) : ""});
            }
        }
        if (stopWhenCanceled()) break;
    }

    // The causes that name packages come after the whole list was tried, so that the user reads every one of them.
    if (!goneVersions_.empty()) {
        setFailureCause(fnd::localizedFormat(kVersionsGoneKey, fnd::joined(goneVersions_, ", ")));
    }
    if (packagesNotDownloaded_) setFailureCause(temporaryFolderCause(fnd::localizedString(kPackagesNotDownloadedKey)));
    collectDownloadedFiles();
    stopWhenCanceled();
}

void DebsBackupOperation::downloadPackage(const SessionPackage& package) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string& id = package.id;
    if (!dev::isValidPackageName(id)) {
        appendErrorMsg(fnd::format(kInvalidIdFormat, id));
        return;
    }
    if (!isValidPackageVersion(package.version)) {
        appendErrorMsg(fnd::format(kInvalidVersionFormat, id, package.version));
        packagesNotDownloaded_ = true;
        return;
    }
    if (!MyReachability::isConnectedToNetwork()) {
        appendErrorMsg(fnd::format(kNoNetworkFormat, id));
        setFailureCause(fnd::localizedString(kRepositoriesUnreachableKey));
        return;
    }
    const std::string output = supervisor.getTemporaryFileName(false);
    if (output.empty()) {
        appendErrorMsg(fnd::format(kNoTemporaryFileFormat, id));
        return;
    }
    const std::string cache = cacheFolder();
    const bool forced = supervisor.lowLevelGetBooleanPreferencesDataForKey(kAllowUnauthenticatedPackages);
    const int status = supervisor.systemExecuteForStatus(
        fnd::format(kDownloadCommandFormat, forced ? kForceYesOption : "", aptOption(kCacheOptionFormat, cache),
                    aptOption(kStateOptionFormat, fnd::joinPath(cache, kStateFolder)),
                    dev::shellQuote(fnd::format(kVersionOperandFormat, id, package.version)),
                    dev::shellQuoteDouble(output)));
    auto text = fnd::readFile(output, kOutputLimit);
    (void)fnd::removeFile(output);
    if (!text) {
        appendErrorMsg(fnd::format(kNoOutputFormat, id, text.error().text));
        setFailureCause(temporaryFolderCause(fnd::localizedString(kPackagesNotDownloadedKey)));
        return;
    }
    // Saved only when apt-get both ended well and says the download is complete.
    if (status == 0 && fnd::textContains(text.value(), kDownloadComplete, fnd::CaseInsensitive)) {
        downloaded_.push_back(package);
        return;
    }
    if (repositoriesUnreachable_ || tellsUnreachable(text.value())) {
        appendErrorMsg(fnd::format(kNotSavedFormat, id, status, text.value()));
        setFailureCause(fnd::localizedString(kRepositoriesUnreachableKey));
    } else if (tellsVersionGone(text.value())) {
        appendErrorMsg(fnd::format(kVersionGoneFormat, id, package.version, text.value()));
        goneVersions_.push_back(fnd::format(kNamedVersionFormat, package.name.empty() ? id : package.name,
                                            package.version));
    } else {
        appendErrorMsg(fnd::format(kNotSavedFormat, id, status, text.value()));
        packagesNotDownloaded_ = true;
    }
}

std::vector<std::string> DebsBackupOperation::storedFileNamesOf(const SessionPackage& package,
                                                                std::string_view architecture) {
    std::vector<std::string> names;
    for (const std::string_view arch : {architecture, std::string_view(kArchitectureIndependent)}) {
        names.push_back(storedFileName(cacheFileName(package.id, package.version, arch)));
    }
    return names;
}

void DebsBackupOperation::collectDownloadedFiles() {
    const std::string archives = fnd::joinPath(cacheFolder(), kArchivesFolder);
    auto entries = fnd::listFolderEntries(archives);
    if (!entries) {
        FND_LOG(entries.error().text);
        appendErrorMsg(fnd::format(kNotListedFormat, archives, entries.error().text));
        setOperationResult(1);
        return;
    }
    const std::string architecture = packageArchitecture();
    // Only the versions the session records are stored: the restore looks each file up by them, and a file of
    // another version (a dependency apt-get fetched on the way) would never be asked for.
    std::set<std::string> recorded;
    for (const SessionPackage& package : downloaded_) {
        for (std::string& name : storedFileNamesOf(package, architecture)) recorded.insert(std::move(name));
    }
    filesInIndex_.clear();
    for (const fnd::FolderEntry& entry : entries.value()) {
        // The partial folder, the lock file and packages of other architectures stay behind.
        if (entry.kind != fnd::FileKind::Regular || !isKeptPackageFile(entry.name, architecture)) {
            FND_LOG(fnd::format(kSkippingFormat, entry.name));
            continue;
        }
        if (!recorded.contains(storedFileName(entry.name))) {
            FND_LOG(fnd::format(kOtherVersionFormat, entry.name));
            continue;
        }
        const std::string source = fnd::joinPath(archives, entry.name);
        const std::string target = fnd::joinPath(archives, storedFileName(entry.name));
        if (source != target && !fnd::fileExists(target)) {
            if (auto moved = fnd::renameExclusively(source, target); !moved) {
                FND_LOG(fnd::format(kSkippingErrorFormat, entry.name, moved.error().text));
                continue;
            }
        }
        if (std::find(filesInIndex_.begin(), filesInIndex_.end(), target) == filesInIndex_.end()) {
            filesInIndex_.push_back(target);
        }
    }
    // apt-get said the download was complete: its file must be there, at the recorded version.
    bool missing = false;
    for (const SessionPackage& package : downloaded_) {
        const std::vector<std::string> names = storedFileNamesOf(package, architecture);
        const bool stored = std::any_of(filesInIndex_.begin(), filesInIndex_.end(), [&](const std::string& path) {
            return std::find(names.begin(), names.end(), fnd::lastPathComponent(path)) != names.end();
        });
        if (stored) continue;
        appendErrorMsg(fnd::format(kNotAmongDownloadsFormat, package.id, package.version));
        missing = true;
    }
    if (missing) setFailureCause(temporaryFolderCause(fnd::localizedString(kPackagesNotDownloadedKey)));
}

void DebsBackupOperation::uploadDebs() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const double count = static_cast<double>(filesInIndex_.size());
    double uploaded = 0;
    for (const std::string& path : filesInIndex_) {
        if (stopWhenCanceled()) return;
        if (!MyReachability::isConnectedToNetwork()) {
            appendErrorMsg(fnd::format(kNoNetworkFormat, path));
            setFailureCause(fnd::localizedFormat(kStorageNotAnsweringKey, supervisor.storageEngineName()));
            setOperationResult(1);
            return;
        }
        const uint64_t bytes = fnd::isRegularFile(path) ? fnd::fileSize(path).value_or(0) : 0;
        if (bytes == 0) {
            FND_LOG(fnd::format(kEmptyFormat, path));
            continue;
        }
        const std::string name = fnd::lastPathComponent(path);
        FND_LOG(fnd::format(kUploadingLogFormat, megaBytes(bytes), name));
        supervisor.notifyProgress(shownFraction(uploaded, count),
                                  fnd::format(kUploadingFormat, name.substr(0, name.find('_'))));
        if (!uploadToStorage(path, std::string(archive_layout::kDebs))) {
            setOperationResult(1);
            return;
        }
        // Stored: the temporary folder need not keep every package file until the end.
        (void)fnd::removeFile(path);
        uploaded += 1;
    }
}

} // namespace tessaly
