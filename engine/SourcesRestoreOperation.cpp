/*
 * Puts the repositories chosen in a backup session back on the device, in APT's source list and in
 * the package manager's settings. restore() reads both files, applies the session's repositories
 * in memory, writes the results back, and then runs an APT update to learn which repositories
 * failed to load. aptLineOf decides what may stand in the list, and the data manager's user
 * sources tell what the device has already. PackageManagerSettingsKeeper covers another path, an
 * unpack that replaces the settings file: it must be built before the unpack and asked to merge
 * after it.
 */
#include "engine/SourcesRestoreOperation.h"

#include "engine/AptUpdateProgress.h"
#include "engine/ArchiveLayout.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/HeldFolder.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/text/TextPieces.h"
#include "fnd/values/PropertyList.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include <algorithm>
#include <exception>

namespace tessaly {

namespace {

constexpr char kOperationName[] = "SourcesRestoreOperation";
constexpr char kNoSourceText[] = "No source to restored!";
constexpr char kAddingUserReposKey[] = "ADDING_USER_REPOS";
constexpr char kRestoringCydiaSettingKey[] = "RESTORING_CYDIA_SETTING";
constexpr char kRepositoryNameKey[] = "REPOSITORY_NAME";
constexpr char kUpdatingUserReposKey[] = "UPDATING_USER_REPOS";
constexpr char kEllipsisFormat[] = "%@...";
constexpr char kRepositoryProgressFormat[] = "%@: %@";
constexpr char kRemovedInvalidFormat[] = "Removed invalid source <%@>!";
constexpr char kAddingRepoFormat[] = "Adding repo <%@>";
constexpr char kSkippingRepoFormat[] = "Skipping repo: %@";
constexpr char kAlreadyListedFormat[] = "Repo <%@> is already on this device";
constexpr char kRefusedRepoFormat[] = "Refused repo <%@>: its link, distribution or section cannot stand in an APT line";
constexpr char kUnreadableSettingsFormat[] = "Couldn't read <%@>: %@";
constexpr char kRepositoriesItemKey[] = "CYDIA_USER_SOURCES";
constexpr char kUnwritableFormat[] = "Couldn't write <%@>: %@";
constexpr char kRepositoryNotUpdatedFormat[] = "Repo <%@> was not updated:\n%@";
constexpr char kKeptDeviceEntriesFormat[] = "Kept this device's own entries of <%@> beside the restored ones";

constexpr char kLastUpdateKey[] = "LastUpdate";
constexpr char kPackageManagerSettingsName[] = "com.velmor.Cydia.plist";
// A key in the settings' sources that begins like this is a bare link, with no type in front;
// restore() removes such entries.
constexpr char kInvalidKeyPrefix[] = "http";
constexpr char kDebType[] = "deb";
constexpr char kDefaultType[] = "Deb";
constexpr char kFlatDistribution[] = "./";
constexpr char kOldStyleKeyFormat[] = "deb:%@";
constexpr char kFlatLinkSuffix[] = " ./";
constexpr size_t kSourcesListLimit = 1 << 20;
// In bytes, for each single word of an APT line, not for the line as a whole.
constexpr size_t kFieldLimit = 2048;
constexpr uint32_t kSourcesListMode = 0644;
constexpr uint32_t kSettingsFileMode = 0644;
constexpr size_t kSettingsFileLimit = 16u << 20;

// No blank, no control character, no quote: one word of an APT line, and not the start of an option or a comment.
bool isAptWord(const std::string& text) {
    if (text.empty() || text.size() > kFieldLimit || text.front() == '[' || text.front() == '#') return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Without the cast, the bytes of non-ASCII text would be negative where char is signed,
        // and would be refused as if they were control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7f || c == '"' || c == '\'' || c == '\\';
    });
}

bool hasAllowedScheme(const std::string& link) {
    const std::string lower = fnd::lowercased(link);
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("file:/");
}

// The mobile user may put a link in the place of the preferences folder or of the file at any time: the folder is
// held open, reached without a link, and the file read and written only beneath it, so that root reads nothing and
// writes nothing elsewhere.
fnd::FileResult<fnd::HeldFolder> settingsFolder(const std::string& path) {
    return fnd::HeldFolder::openWithoutLinks(fnd::deletingLastPathComponent(path));
}

// Gives a dictionary or nothing; each way of failing is logged here, so callers need not log it
// again. An empty dictionary still counts as read, which matters because restore() writes the
// settings back only when this returned a value.
std::optional<fnd::Value> readSettingsFile(const std::string& path) {
    auto folder = settingsFolder(path);
    if (!folder) {
        FND_LOG(fnd::format(kUnreadableSettingsFormat, path, folder.error().text));
        return std::nullopt;
    }
    auto bytes = folder.value().readFileBeneath(fnd::lastPathComponent(path), kSettingsFileLimit);
    if (!bytes) {
        FND_LOG(fnd::format(kUnreadableSettingsFormat, path, bytes.error().text));
        return std::nullopt;
    }
    try {
        fnd::Value settings = fnd::readPropertyList(bytes.value());
        if (settings.isDictionary()) return settings;
        FND_LOG(fnd::format(kUnreadableSettingsFormat, path, "no dictionary"));
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kUnreadableSettingsFormat, path, error.what()));
    }
    return std::nullopt;
}

// The package manager's section settings kept with the session's copy of its settings file.
fnd::Value backedUpSections(const BackupSession& session) {
    // The first file of the right name that holds data decides. If its bytes cannot be parsed the
    // search ends with a null value, and a later file of that name is not tried.
    for (const auto& file : session.preferencesFileObjects()) {
        if (!file || fnd::lastPathComponent(file->name()) != kPackageManagerSettingsName) continue;
        const fnd::Value data = file->preferencePlistData();
        if (data.isNull()) continue;
        Supervisor::sharedSupervisor().notifyProgress(
            std::nullopt, fnd::format(kEllipsisFormat, fnd::localizedString(kRestoringCydiaSettingKey)));
        fnd::Value copy = data;
        // The session may hand over the file's raw bytes or a value that is already parsed; only
        // the bytes need reading as a property list.
        if (data.isData()) {
            try {
                copy = fnd::readPropertyList(data.asData());
            } catch (const std::exception& error) {
                FND_LOG(fnd::format(kUnreadableSettingsFormat, file->name(), error.what()));
                return {};
            }
        }
        // This may be something other than a dictionary when the copy has no sections, so the
        // caller checks the type before using it.
        return copy[RepositorySource::kSectionsKey];
    }
    return {};
}

// Builds the entry with the defaults filled in: a source with neither type nor distribution is
// stored as "Deb" and "./". The sections are an array even when there are none.
fnd::Value settingsEntryOf(const RepositorySource& source) {
    fnd::Value sections = fnd::Value::array();
    for (const std::string& section : source.sections()) sections.append(section);
    return fnd::Value::dictionary({
        {RepositorySource::kTypeKey, source.type().empty() ? std::string(kDefaultType) : source.type()},
        {RepositorySource::kURIKey, source.link()},
        {RepositorySource::kDistributionKey,
         source.distribution().empty() ? std::string(kFlatDistribution) : source.distribution()},
        {RepositorySource::kSectionsKey, sections},
    });
}

// A name of fewer than two words is filed under the source's metadata key and replaces an entry
// already there. An old-style name is treated the other way: the entry already there stays as it
// is.
void addSettingsEntry(fnd::Value& sources, const RepositorySource& source) {
    const std::vector<std::string> parts = fnd::split(source.name(), ' ', fnd::EmptyPieces::Skip);
    if (parts.size() < 2) {
        sources.set(source.metadataKey(), settingsEntryOf(source));
        return;
    }
    // An old-style name: "<link> <distribution>".
    std::string key = source.name();
    std::replace(key.begin(), key.end(), ' ', ':');
    if (!key.starts_with(kDebType)) key = fnd::format(kOldStyleKeyFormat, key);
    if (sources.contains(key)) return;
    sources.set(key, fnd::Value::dictionary({
                         {RepositorySource::kTypeKey, kDebType},
                         {RepositorySource::kURIKey, parts.front()},
                         {RepositorySource::kDistributionKey, parts.back()},
                     }));
}

// What names the repository of a source line: its type, link and distribution.
std::string sourceLineIdentity(const std::string& line) {
    std::vector<std::string> words = fnd::split(fnd::trimmed(line), ' ', fnd::EmptyPieces::Skip);
    if (words.size() > 3) words.resize(3);
    return fnd::joined(words, " ");
}

} // namespace

// Returns the complete line, or nothing when the source cannot be written as one; restore()
// reports that as a refusal if the source is selected and not yet known. The type is compared in
// lower case, so the "Deb" of the settings file is accepted, and the line itself always says
// "deb".
std::optional<std::string> SourcesRestoreOperation::aptLineOf(const RepositorySource& source) {
    const std::string type = source.type().empty() ? std::string(kDebType) : fnd::lowercased(source.type());
    if (type != kDebType) return std::nullopt;
    const std::string distribution = source.distribution().empty() ? std::string(kFlatDistribution)
                                                                   : source.distribution();
    // The repositories of old records keep the flat distribution in their link ("http://host/ ./").
    std::string link = source.link();
    if (distribution == kFlatDistribution && link.ends_with(kFlatLinkSuffix)) {
        link.resize(link.size() - std::string_view(kFlatLinkSuffix).size());
    }
    if (!isAptWord(link) || !hasAllowedScheme(link) || !isAptWord(distribution)) return std::nullopt;
    // A flat repository ("./") has no sections; any other distribution needs one.
    if (distribution.ends_with('/')) return fnd::joined({kDebType, link, distribution}, " ");
    if (source.sections().empty()) return std::nullopt;
    std::vector<std::string> words{kDebType, link, distribution};
    for (const std::string& section : source.sections()) {
        // One unfit section refuses the whole repository; the line is not written with that
        // section left out.
        if (!isAptWord(section)) return std::nullopt;
        words.push_back(section);
    }
    return fnd::joined(words, " ");
}

std::optional<fnd::Value> SourcesRestoreOperation::readPackageManagerSettings() {
    return readSettingsFile(RepositorySource::kPackageManagerSettingsPath);
}

// Returns an empty string on success and otherwise the text of the failure, ready to be logged or
// attached to a failed item. It does not log anything itself, so the caller must look at the
// result.
std::string SourcesRestoreOperation::writePackageManagerSettings(const fnd::Value& settings) {
    const std::string settingsPath = RepositorySource::kPackageManagerSettingsPath;
    const std::string name = fnd::lastPathComponent(settingsPath);
    // The same held folder serves the look at the old file and the replacement, so both act on one
    // folder even if its path is changed in between.
    auto folder = settingsFolder(settingsPath);
    if (!folder) return fnd::format(kUnwritableFormat, settingsPath, folder.error().text);
    std::string bytes;
    try {
        // The package manager keeps its settings as a binary property list.
        bytes = fnd::writePropertyList(settings, fnd::PlistFormat::Binary);
    } catch (const std::exception& error) {
        return fnd::format(kUnwritableFormat, settingsPath, error.what());
    }
    // The package manager, which runs as the mobile user, reads its file: the new one keeps the owner and mode the
    // old one had, and one made anew (or put in the place of something else) gets the folder's owner.
    fnd::HeldFolder::Ownership ownership;
    // Anything but a regular file under this name falls to the next branch, so its owner and mode
    // are not carried over to the new file.
    if (const auto before = folder.value().infoBeneath(name); before && before.value().isRegularFile()) {
        ownership = {before.value().owner, before.value().group, before.value().permissions};
    } else if (const auto place = folder.value().infoBeneath(""); place) {
        ownership = {place.value().owner, place.value().group, kSettingsFileMode};
    }
    if (auto written = folder.value().replaceFileBeneath(name, bytes, ownership); !written) {
        return fnd::format(kUnwritableFormat, settingsPath, written.error().text);
    }
    return {};
}

// Must run before the unpack, since it takes the device's settings as they are now. When the
// archive's members do not include the settings file, or it cannot be read, before_ stays empty
// and restoreDeviceEntries does nothing.
PackageManagerSettingsKeeper::PackageManagerSettingsKeeper(const std::vector<std::string>& members) {
    const std::string member = archive_layout::memberName(RepositorySource::kPackageManagerSettingsPath);
    if (std::find(members.begin(), members.end(), member) == members.end()) return;
    before_ = SourcesRestoreOperation::readPackageManagerSettings();
}

// Call this after the unpack, with the members that were really unpacked. If the settings file is
// not among them, the device's own file still stands and there is nothing to merge. If the
// restored file cannot be read, it is left as it is.
void PackageManagerSettingsKeeper::restoreDeviceEntries(const std::vector<std::string>& unpacked) const {
    const std::string member = archive_layout::memberName(RepositorySource::kPackageManagerSettingsPath);
    if (!before_ || std::find(unpacked.begin(), unpacked.end(), member) == unpacked.end()) return;
    const std::optional<fnd::Value> restored = SourcesRestoreOperation::readPackageManagerSettings();
    if (!restored) return;
    const std::string failed = SourcesRestoreOperation::writePackageManagerSettings(merged(*restored, *before_));
    FND_LOG(failed.empty() ? fnd::format(kKeptDeviceEntriesFormat, RepositorySource::kPackageManagerSettingsPath)
                           : failed);
}

// Merges two levels deep, and the restored side wins at both. With restored sources A and B and
// device sources B and C, the result holds A, the restored B, and C. Below that nothing is mixed:
// an entry comes whole from one side.
fnd::Value PackageManagerSettingsKeeper::merged(const fnd::Value& restored, const fnd::Value& device) {
    fnd::Value result = restored;
    if (!result.isDictionary() || !device.isDictionary()) return result;
    for (const auto& [key, own] : device.asDictionary()) {
        if (!result.contains(key)) {
            result.set(key, own);
            continue;
        }
        fnd::Value entries = result[key];
        // When either side is not a dictionary there are no entries to combine, and the restored
        // value stands.
        if (!entries.isDictionary() || !own.isDictionary()) continue;
        for (const auto& [entry, value] : own.asDictionary()) {
            if (!entries.contains(entry)) entries.set(entry, value);
        }
        result.set(key, entries);
    }
    // Removed after the loop, not before it: the loop would otherwise bring the device's stamp
    // back in as a key the restored settings lack.
    result.remove(kLastUpdateKey);
    return result;
}

// Zero without a session or a selected repository, the cases in which restore() returns early.
// Otherwise it is one package command for the list update at the end plus the least item weight
// for each selected repository: three of them weigh 4 + 3 × 0.5 = 5.5.
double SourcesRestoreOperation::plannedWeight() const {
    if (!backupSession()) return 0;
    const auto repositories = backupSession()->repositorySources();
    const auto selected = std::count_if(repositories.begin(), repositories.end(),
                                        [](const auto& source) { return source && source->isSelected(); });
    if (selected == 0) return 0;
    return restore_weights::kPackageCommand + restore_weights::kLeastItem * static_cast<double>(selected);
}

void SourcesRestoreOperation::main() {
    DataRestoreOperation::main();
    setName(kOperationName);
    restore();
}

// Everything up to the end of the loop over the repositories changes memory only. The files
// follow, the source list first, then the device's list of user sources, and last the APT update,
// which needs the new lines on disk.
void SourcesRestoreOperation::restore() {
    const std::shared_ptr<BackupSession>& session = backupSession();
    if (!session) return;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    const auto repositories = session->repositorySources();
    const auto selected = std::count_if(repositories.begin(), repositories.end(),
                                        [](const auto& source) { return source && source->isSelected(); });
    // Returns before either file is read, so a session with nothing selected changes nothing and
    // starts no update.
    if (selected == 0) {
        FND_LOG(kNoSourceText);
        return;
    }
    supervisor.notifyProgress(std::nullopt, fnd::localizedString(kAddingUserReposKey));
    setTotalSteps(static_cast<float>(selected + 1));

    const std::string settingsPath = RepositorySource::kPackageManagerSettingsPath;
    std::optional<fnd::Value> settings = readSettingsFile(settingsPath);
    // With unreadable settings, sources is an empty dictionary, so the code below can fill it
    // without asking each time; what it gathers is then dropped, and only the source list is
    // restored.
    fnd::Value sources = settings ? (*settings)[RepositorySource::kSourcesKey] : fnd::Value();
    if (!sources.isDictionary()) sources = fnd::Value::dictionary();

    if (settings) {
        fnd::Value sections = backedUpSections(*session);
        // The device's sections are replaced as a whole, but only when the session's copy of the
        // file has some; otherwise they stay.
        if (sections.isDictionary()) {
            const fnd::Value saved = session->cydiaSections();
            // The sections the session records itself win over those in its copy of the file: a
            // key found in both ends with the session's value.
            for (const auto& [key, value] : saved.asDictionary()) sections.set(key, value);
            settings->set(RepositorySource::kSectionsKey, sections);
        }
    }

    ManagedList<RepositorySource>& userSources = manager->currentUserRepoSources();
    for (const std::string& key : sources.asDictionary().keys()) {
        if (!key.starts_with(kInvalidKeyPrefix)) continue;
        sources.remove(key);
        // The entry must leave the data manager's list too, or the check for repositories already
        // on the phone could still match it and pass over the session's repository.
        userSources.withItems([&](auto& items) {
            std::erase_if(items, [&](const auto& source) { return source && source->name() == key; });
        });
        FND_LOG(fnd::format(kRemovedInvalidFormat, key));
    }

    std::string list = fnd::readFile(kAptSourcesListPath, kSourcesListLimit).valueOr("");
    // Lines that name none of the restored repositories, comments included, keep their text and
    // their place when the list is joined again.
    std::vector<std::string> lines = fnd::splitLines(list);
    bool listChanged = false;
    // The repositories this restore adds; the data manager lists them as the device's only once they are written, so
    // that a later restore of the run does not take a repository whose line could not be written for configured.
    std::vector<std::shared_ptr<RepositorySource>> added;
    // The repositories whose APT line this restore wrote.
    std::vector<std::shared_ptr<RepositorySource>> listed;
    // Starts empty on each run, so that names from a previous run of this step are not reported
    // again.
    alreadyOnPhone_.clear();
    {
        // Held until the loop ends, so that all the repositories are compared with the same state
        // of the device's list.
        auto held = userSources.lock();
        for (const auto& source : repositories) {
            if (!source) continue;
            setCurrentStepIdx(currentStepIdx() + 1);
            const auto sameLink = [&](const auto& item) { return item && item->isEqual(*source); };
            const bool onPhone = userSources.withItems([&](const auto& items) {
                return std::any_of(items.begin(), items.end(), sameLink);
            });
            // A repository listed twice in the session is added once: its second record matches
            // the one in added. onPhone is kept apart because only a repository the device had
            // before is reported as already there.
            const bool known = onPhone || std::any_of(added.begin(), added.end(), sameLink);
            const std::optional<std::string> line = aptLineOf(*source);
            if (!source->isSelected() || known || !line) {
                // Refusal is the one failure among the skipped. A repository that is already known
                // is not refused even if its line could not be written, and one that was not
                // selected is merely logged.
                const bool refused = source->isSelected() && !known && !line;
                if (refused) {
                    // The failure belongs to this repository alone; the loop goes on with the
                    // next.
                    failItem(repositoryName(*source), RestoreReason::RepositoryRefused,
                             fnd::format(kRefusedRepoFormat, source->link()));
                } else if (source->isSelected() && onPhone) {
                    // Nothing of it needed restoring; the log and the end alert say so rather than "restored".
                    FND_LOG(fnd::format(kAlreadyListedFormat, source->name()));
                    alreadyOnPhone_.push_back(repositoryName(*source));
                } else {
                    FND_LOG(fnd::format(kSkippingRepoFormat, source->name()));
                }
                progressShare().fill(stepFraction());
                continue;
            }
            added.push_back(source);
            progressShare().fill(stepFraction(), fnd::format(kRepositoryProgressFormat,
                                                             fnd::localizedString(kRepositoryNameKey),
                                                             source->name()));
            FND_LOG(fnd::format(kAddingRepoFormat, source->name()));
            // Changes the entries in memory; they reach the disk with the settings below, once the
            // loop is done.
            addSettingsEntry(sources, *source);
            // A line of the same repository written with fewer sections (as earlier versions wrote it) gives way.
            const auto sameRepository = std::find_if(lines.begin(), lines.end(), [&](const std::string& entry) {
                return sourceLineIdentity(entry) == sourceLineIdentity(*line);
            });
            if (sameRepository == lines.end()) {
                lines.push_back(*line);
                listChanged = true;
            } else if (fnd::trimmed(*sameRepository) != *line) {
                *sameRepository = *line;
                // A line that already reads the same sets no flag, so a list in which nothing
                // differs is not rewritten.
                listChanged = true;
            }
            // Reached as well when the line stood in the list unchanged, so the outcome of the
            // update is checked for that repository too.
            listed.push_back(source);
        }
    }

    // Stays true when there was nothing to write; it turns false when either file fails.
    bool written = true;
    if (listChanged) {
        std::string text = fnd::joined(lines, "\n") + "\n";
        (void)fnd::createFolders(fnd::deletingLastPathComponent(kAptSourcesListPath));
        auto listWritten = fnd::writeFileAtomically(kAptSourcesListPath, text, kSourcesListMode);
        if (!listWritten) {
            written = false;
            // The list is written as one file, so its failure is noted once under a common name
            // and not for each repository. The settings are still written after it.
            failItem(fnd::localizedString(kRepositoriesItemKey), RestoreReason::NotWritten,
                     fnd::format(kUnwritableFormat, kAptSourcesListPath, listWritten.error().text));
        }
    }

    if (settings) {
        // The entries were edited apart from the settings, so they have to be put back before the
        // file is written.
        settings->set(RepositorySource::kSourcesKey, sources);
        settings->remove(kLastUpdateKey);
        if (const std::string failed = writePackageManagerSettings(*settings); !failed.empty()) {
            written = false;
            failItem(fnd::localizedString(kRepositoriesItemKey), RestoreReason::NotWritten, failed);
        }
    }
    if (written) {
        // Reached only when no write failed. After a failure none of the added repositories is
        // listed as the device's, even if one of the two files was written.
        auto held = userSources.lock();
        for (const auto& source : added) userSources.append(source);
    }

    supervisor.notifyProgress(std::nullopt, fnd::localizedString(kUpdatingUserReposKey));
    // The update runs even if no line changed. Its callback ignores the fraction it is given, so
    // nothing here moves the bar meanwhile.
    noteRepositoriesNotUpdated(repositoryUpdateFailures(runAptUpdateWithProgress([](double) {})), listed);
}

// Goes through the restored repositories and looks for a failure of each by its link, so a failure
// that belongs to no repository in listed is not reported here.
void SourcesRestoreOperation::noteRepositoriesNotUpdated(const std::vector<RepositoryUpdateFailure>& failures,
                                                        const std::vector<std::shared_ptr<RepositorySource>>& listed) {
    // A repository whose line this restore wrote and whose lists did not come is not restored: nothing installs from
    // it. One APT listed already is the device's as it was. Each is named once, as the session lists it.
    for (const auto& source : listed) {
        const std::optional<RepositoryUpdateFailure> failure = failureOfRepository(failures, source->link());
        if (!failure) continue;
        failItem(repositoryName(*source), repositoryFailureReason(failure->cause),
                 fnd::format(kRepositoryNotUpdatedFormat, source->link(), failure->detail));
    }
}

// The search keeps each name once in the report, whether it is repeated within this step or was
// put there before, and the names stay in the order they were first added.
void SourcesRestoreOperation::addNoticesTo(RestoreOperationReport& report) const {
    for (const std::string& name : alreadyOnPhone_) {
        if (std::find(report.repositoriesAlreadyOnPhone.begin(), report.repositoriesAlreadyOnPhone.end(), name) ==
            report.repositoriesAlreadyOnPhone.end()) {
            report.repositoriesAlreadyOnPhone.push_back(name);
        }
    }
}

RestoreReason repositoryFailureReason(RepositoryUpdateFailure::Cause cause) {
    // There is no default case, so a compiler that checks switches over enums can point out a
    // cause added later. Until it gets a case of its own, such a cause is reported as unreachable.
    switch (cause) {
    case RepositoryUpdateFailure::Cause::KeyMissing:
        return RestoreReason::RepositoryKeyMissing;
    case RepositoryUpdateFailure::Cause::Gone:
        return RestoreReason::RepositoryGone;
    case RepositoryUpdateFailure::Cause::Unreachable:
        break;
    }
    return RestoreReason::RepositoryUnreachable;
}

} // namespace tessaly
