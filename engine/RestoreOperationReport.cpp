/*
 * Turns the outcome of a restore run into what a person reads, and collects the problems while its
 * steps run. A step adds problems to a RestoreProblems, whose methods take its lock;
 * RestoreOperationReport has no lock of its own and builds its texts from plain fields. An item is
 * known by its name alone, so restoreChoices() has to name items just as the steps do, with
 * stockAppName() and dataKindName() as the common source for data kinds. Each reason leads to a
 * sentence through restoreReasonText() and, where something can be done, to an advice key through
 * adviceKeyOf().
 */
#include "engine/RestoreOperationReport.h"

#include "engine/ArchiveLayout.h"
#include "engine/ArchiveMembers.h"

#include "fnd/Localization.h"
#include "fnd/text/TextPieces.h"
#include "model/Application.h"
#include "model/ArchivableFolder.h"
#include "model/BackupSession.h"
#include "model/BackupSessionAlbum.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace tessaly {

namespace {

// Filled by RestoreProblem::line(): the item's name first, then its reason text with any detail.
constexpr char kProblemLineFormat[] = "%@: %@";

// The stock apps' data kinds with the archive folders that store them, in the order the data step takes them.
constexpr std::pair<StockAppKind, const char*> kStockAppKinds[] = {
    {StockAppKind::Calendar, archive_layout::kCalendar}, {StockAppKind::Chat, archive_layout::kChat},
    {StockAppKind::Contacts, archive_layout::kContacts}, {StockAppKind::Health, archive_layout::kHealth},
    {StockAppKind::Maps, archive_layout::kMaps},         {StockAppKind::Notes, archive_layout::kNotes},
    {StockAppKind::Phone, archive_layout::kPhone},       {StockAppKind::Photos, archive_layout::kPhotos},
    {StockAppKind::Videos, archive_layout::kVideos},     {StockAppKind::Safari, archive_layout::kSafari},
};

// Safari's row shows its name as it stands, in every language.
constexpr char kSafariName[] = "Safari";

// A null entry counts as not selected, and an empty list gives false, so a data kind with nothing
// ticked is not listed as chosen.
template <class T> bool anySelected(const std::vector<std::shared_ptr<T>>& items) {
    return std::any_of(items.begin(), items.end(), [](const auto& item) { return item && item->isSelected(); });
}

} // namespace

// The switch names its reasons without a default, so a compiler that checks enum switches can
// point out a reason added to RestoreReason but not here. A new reason needs its sentence here and
// a decision in adviceKeyOf().
std::string restoreReasonText(RestoreReason reason) {
    switch (reason) {
    case RestoreReason::NotFetched:
        return fnd::localizedString("RESTORE_REASON_NOT_FETCHED");
    case RestoreReason::NotDecrypted:
        return fnd::localizedString("RESTORE_REASON_NOT_DECRYPTED");
    case RestoreReason::Damaged:
        return fnd::localizedString("RESTORE_REASON_DAMAGED");
    case RestoreReason::Refused:
        return fnd::localizedString("RESTORE_REASON_REFUSED");
    case RestoreReason::TooLarge:
        return fnd::localizedString("RESTORE_REASON_TOO_LARGE");
    case RestoreReason::NoSpace:
        return fnd::localizedString("RESTORE_REASON_NO_SPACE");
    case RestoreReason::NotWritten:
        return fnd::localizedString("RESTORE_REASON_NOT_WRITTEN");
    case RestoreReason::InTheWay:
        return fnd::localizedString("RESTORE_REASON_IN_THE_WAY");
    case RestoreReason::NameTooLong:
        return fnd::localizedString("RESTORE_REASON_NAME_TOO_LONG");
    case RestoreReason::NotInstalled:
        return fnd::localizedString("RESTORE_REASON_NOT_INSTALLED");
    case RestoreReason::OutsideFolder:
        return fnd::localizedString("RESTORE_REASON_OUTSIDE_FOLDER");
    case RestoreReason::PackageMismatch:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_MISMATCH");
    case RestoreReason::PackageFailed:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_FAILED");
    case RestoreReason::RepositoryRefused:
        return fnd::localizedString("RESTORE_REASON_REPOSITORY_REFUSED");
    case RestoreReason::AlbumNotSaved:
        return fnd::localizedString("RESTORE_REASON_ALBUM_NOT_SAVED");
    case RestoreReason::Canceled:
        return fnd::localizedString("RESTORE_REASON_CANCELED");
    case RestoreReason::SpecialFile:
        return fnd::localizedString("RESTORE_REASON_SPECIAL_FILE");
    case RestoreReason::TooManyFiles:
        return fnd::localizedString("RESTORE_REASON_TOO_MANY_FILES");
    case RestoreReason::NotInBackup:
        return fnd::localizedString("RESTORE_REASON_NOT_IN_BACKUP");
    case RestoreReason::StepFailed:
        return fnd::localizedString("RESTORE_REASON_STEP_FAILED");
    case RestoreReason::StorageLost:
        return fnd::localizedString("RESTORE_REASON_STORAGE_LOST");
    case RestoreReason::PackageConflict:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_CONFLICT");
    case RestoreReason::PackageHeld:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_HELD");
    case RestoreReason::PackageNotOffered:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_NOT_OFFERED");
    case RestoreReason::PackageWorkUnfinished:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_WORK_UNFINISHED");
    case RestoreReason::RepositoryUnreachable:
        return fnd::localizedString("RESTORE_REASON_REPOSITORY_UNREACHABLE");
    case RestoreReason::RepositoryKeyMissing:
        return fnd::localizedString("RESTORE_REASON_REPOSITORY_KEY_MISSING");
    case RestoreReason::RepositoryGone:
        return fnd::localizedString("RESTORE_REASON_REPOSITORY_GONE");
    case RestoreReason::PackageConflicts:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_CONFLICTS");
    case RestoreReason::PackageDatabaseBusy:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_DATABASE_BUSY");
    case RestoreReason::PackageBlocked:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_BLOCKED");
    case RestoreReason::PackageBlocking:
        return fnd::localizedString("RESTORE_REASON_PACKAGE_BLOCKING");
    }
    // Reached only by a value that matches no case; the problem's line then has no reason
    // sentence.
    return {};
}

namespace {

// The first two keys are more than text: restoreAgainAdvice() looks for the password key among the
// collected ones and drops the general key when it finds it. Reasons that share a key share one
// line of advice.
constexpr char kPasswordAdviceKey[] = "RESTORE_AGAIN_PASSWORD_ADVICE";
constexpr char kRestoreAgainAdviceKey[] = "RESTORE_AGAIN_ADVICE";
constexpr char kPackagesFromRepositoriesKey[] = "RESTORE_PACKAGES_FROM_REPOSITORIES";
constexpr char kNoPackageFilesNorRepositoriesKey[] = "RESTORE_NO_PACKAGE_FILES_NOR_REPOSITORIES";
constexpr char kNoRepositoryAnsweredKey[] = "RESTORE_NO_REPOSITORY_ANSWERED";
constexpr char kFinishedPackageWorkKey[] = "RESTORE_FINISHED_PACKAGE_WORK";
constexpr char kDoneBeforeCancelKey[] = "RESTORE_DONE_BEFORE_CANCEL";

// The advice for one reason; none where the reason lies in the backup itself.
const char* adviceKeyOf(RestoreReason reason) {
    // Like restoreReasonText(), this has no default: a reason without advice is listed too, so
    // leaving one out is a visible choice.
    switch (reason) {
    case RestoreReason::NotDecrypted:
        return kPasswordAdviceKey;
    // What failed on the way, on the storage or on the device, may come back at a second restore.
    case RestoreReason::NotFetched:
    case RestoreReason::StorageLost:
    case RestoreReason::StepFailed:
    case RestoreReason::NotWritten:
    case RestoreReason::Canceled:
    case RestoreReason::AlbumNotSaved:
        return kRestoreAgainAdviceKey;
    // Each problem's detail says what to free or to move.
    case RestoreReason::NoSpace:
        return "RESTORE_ADVICE_NO_SPACE";
    case RestoreReason::InTheWay:
        return "RESTORE_ADVICE_IN_THE_WAY";
    case RestoreReason::PackageFailed:
        return "RESTORE_ADVICE_PACKAGE_FAILED";
    case RestoreReason::PackageConflict:
        return "RESTORE_ADVICE_PACKAGE_CONFLICT";
    case RestoreReason::PackageHeld:
        return "RESTORE_ADVICE_PACKAGE_HELD";
    case RestoreReason::PackageNotOffered:
        return "RESTORE_ADVICE_PACKAGE_NOT_OFFERED";
    case RestoreReason::PackageWorkUnfinished:
        return "RESTORE_ADVICE_PACKAGE_WORK_UNFINISHED";
    case RestoreReason::RepositoryUnreachable:
        return "RESTORE_ADVICE_REPOSITORY_UNREACHABLE";
    case RestoreReason::RepositoryKeyMissing:
        return "RESTORE_ADVICE_REPOSITORY_KEY_MISSING";
    case RestoreReason::RepositoryGone:
        return "RESTORE_ADVICE_REPOSITORY_GONE";
    case RestoreReason::PackageConflicts:
        return "RESTORE_ADVICE_PACKAGE_CONFLICTS";
    case RestoreReason::PackageDatabaseBusy:
        return "RESTORE_ADVICE_PACKAGE_DATABASE_BUSY";
    // The blocked packages follow the one that blocks them: its advice serves both.
    case RestoreReason::PackageBlocked:
    case RestoreReason::PackageBlocking:
        return "RESTORE_ADVICE_PACKAGE_BLOCKING";
    case RestoreReason::Damaged:
    case RestoreReason::Refused:
    case RestoreReason::TooLarge:
    case RestoreReason::NotInstalled:
    case RestoreReason::OutsideFolder:
    case RestoreReason::PackageMismatch:
    case RestoreReason::RepositoryRefused:
    case RestoreReason::SpecialFile:
    case RestoreReason::TooManyFiles:
    case RestoreReason::NotInBackup:
    // A path longer than the device takes is as long at a second restore.
    case RestoreReason::NameTooLong:
        break;
    }
    // A null key means no advice, and restoreAgainAdvice() passes over it. A report whose problems
    // all end here gives an empty advice text.
    return nullptr;
}

} // namespace

// The member count is looked at first, so an error with both tooManyMembers and refused set is
// told as TooManyFiles. With neither flag set, the archive counts as damaged.
RestoreReason reasonOfArchiveError(const ArchiveError& error) {
    if (error.tooManyMembers) return RestoreReason::TooManyFiles;
    return error.refused ? RestoreReason::Refused : RestoreReason::Damaged;
}

// Safari leaves the switch by its break and takes the fixed name at the end; the other kinds
// return a localised label. Problems are matched by this text, so a step and restoreChoices() must
// both take the name from here or from dataKindName().
std::string stockAppName(StockAppKind kind) {
    switch (kind) {
    case StockAppKind::Calendar:
        return fnd::localizedString("CALENDAR_LABEL");
    case StockAppKind::Chat:
        return fnd::localizedString("SMS_LABEL");
    case StockAppKind::Contacts:
        return fnd::localizedString("CONTACTS_LABEL");
    case StockAppKind::Health:
        return fnd::localizedString("HEALTH_LABEL");
    case StockAppKind::Maps:
        return fnd::localizedString("MAPS_LABEL");
    case StockAppKind::Notes:
        return fnd::localizedString("NOTES_LABEL");
    case StockAppKind::Phone:
        return fnd::localizedString("PHONE_LABEL");
    case StockAppKind::Photos:
        return fnd::localizedString(kPhotosKindNameKey);
    case StockAppKind::Videos:
        return fnd::localizedString(kVideosKindNameKey);
    case StockAppKind::Safari:
        break;
    }
    return kSafariName;
}

// The three kinds that are no stock app are tried first, then the table, then the archive's own
// label. The comparison is of the text, not of pointers, so a name cut out of a path works as
// well. For example, archive_layout::kNotes misses the first three, meets the table's Notes row
// and comes back as the localised "NOTES_LABEL".
std::string dataKindName(std::string_view directoryName) {
    if (directoryName == archive_layout::kPreferences) return fnd::localizedString(kPreferencesKindNameKey);
    if (directoryName == archive_layout::kSpringBoard) return fnd::localizedString(kSpringBoardKindNameKey);
    if (directoryName == archive_layout::kApplicationsData) return fnd::localizedString(kApplicationsKindNameKey);
    for (const auto& [kind, directory] : kStockAppKinds) {
        if (directoryName == directory) return stockAppName(kind);
    }
    return archive_layout::kindLabel(directoryName);
}

// The items come out in the order of RestoreItemKind: repositories, data kinds, applications,
// folders, albums. Null entries of the session's lists are passed over. Nothing is merged, so two
// chosen applications with the same display name give two items, and both match the same problem.
std::vector<RestoreItem> restoreChoices(const BackupSession& session, bool withFiles) {
    std::vector<RestoreItem> items;
    for (const auto& source : session.repositorySources()) {
        if (!source || !source->isSelected()) continue;
        items.push_back({RestoreItemKind::Repository, repositoryName(*source)});
    }
    // Without files the list ends with the repositories, whatever else is still ticked in the
    // session.
    if (!withFiles) return items;
    const auto addKind = [&items](std::string name) { items.push_back({RestoreItemKind::Data, std::move(name)}); };
    // Both conditions are needed: the session must hold the kind's data and at least one of its
    // files must be selected. The files then count as one item under the kind's name.
    if (session.hasPrefsFilesData() && anySelected(session.preferencesFileObjects())) {
        addKind(dataKindName(archive_layout::kPreferences));
    }
    if (session.hasSpringboardFilesData() && anySelected(session.springboardDataObjects())) {
        addKind(dataKindName(archive_layout::kSpringBoard));
    }
    // The table's order, not the order of choosing, decides where each stock app stands in the
    // list.
    for (const auto& [kind, directory] : kStockAppKinds) {
        if (session.stockAppChoices().has(kind)) addKind(stockAppName(kind));
    }
    for (const auto& application : session.applications()) {
        if (!application || !application->isSelected()) continue;
        // An application without a display name is listed under its plain name.
        items.push_back({RestoreItemKind::Application, application->displayName().value_or(application->name())});
    }
    for (const auto& folder : session.archivableFolders()) {
        if (folder && folder->isSelected()) items.push_back({RestoreItemKind::Folder, folder->name()});
    }
    for (const auto& album : session.photoVideoAlbums()) {
        // One entry an album, even when both its photos and its videos are chosen.
        if (album && (album->isPhotoSelected() || album->isVideoSelected())) {
            items.push_back({RestoreItemKind::Album, album->name()});
        }
    }
    return items;
}

// The detail follows after one space, so it has to be whole sentences that read on from the
// reason. With no detail, no space is left at the end.
std::string RestoreProblem::reasonText() const {
    std::string text = restoreReasonText(reason);
    if (!detail.empty()) text += " " + detail;
    return text;
}

std::string RestoreProblem::line() const {
    return fnd::format(kProblemLineFormat, item, reasonText());
}

// The line break goes in before each line but the first, so the text has none at its end and no
// problems give an empty string.
std::string RestoreOperationReport::problemLines() const {
    std::string lines;
    for (const RestoreProblem& problem : problems) {
        if (!lines.empty()) lines += '\n';
        lines += problem.line();
    }
    return lines;
}

// Collects one key a cause in the order of the problems, then drops the general advice if the
// password's is there, and localises what is left. For example, the reasons NotFetched,
// NotDecrypted, Damaged, Canceled give the keys general and password: Damaged has none and
// Canceled repeats the first. The general key is then erased, and one line remains.
std::string RestoreOperationReport::restoreAgainAdvice() const {
    std::vector<std::string> keys;
    for (const RestoreProblem& problem : problems) {
        const char* key = adviceKeyOf(problem.reason);
        // The list holds strings, so the search compares the keys' text and finds a repeat
        // whichever literal it came from.
        if (key && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
    }
    // The password's advice names the storage too.
    if (std::find(keys.begin(), keys.end(), kPasswordAdviceKey) != keys.end()) std::erase(keys, kRestoreAgainAdviceKey);
    std::string advice;
    for (const std::string& key : keys) {
        if (!advice.empty()) advice += '\n';
        advice += fnd::localizedString(key);
    }
    return advice;
}

// Independent of the problems: a complete restore can have notices too. The order of the checks is
// the order of the lines.
std::string RestoreOperationReport::noticeLines() const {
    std::vector<std::string> lines;
    if (canceledWhenDone) lines.push_back(fnd::localizedString(kDoneBeforeCancelKey));
    if (finishedInterruptedPackageWork) lines.push_back(fnd::localizedString(kFinishedPackageWorkKey));
    // This flag is tested first because it is the stronger case: when both are set, only the line
    // saying that the repositories gave nothing either is shown, not the one saying that the
    // packages came from them.
    if (noPackageFilesNorRepositories) {
        lines.push_back(fnd::localizedString(kNoPackageFilesNorRepositoriesKey));
    } else if (packagesFromRepositoriesInstead) {
        lines.push_back(fnd::localizedString(kPackagesFromRepositoriesKey));
    }
    if (noRepositoryAnswered) lines.push_back(fnd::localizedString(kNoRepositoryAnsweredKey));
    return fnd::joined(lines, "\n");
}

// The name must match exactly, in the same language. Canceled items are kept in a list of their
// own, which is not searched here.
bool RestoreOperationReport::hasProblemWith(const std::string& item) const {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const RestoreProblem& problem) { return problem.item == item; });
}

// The search and the insertion happen under one hold of the lock, so two threads noting the same
// item cannot both add it. After add("Notes", NotFetched), a later add("Notes", Damaged) changes
// nothing: the first reason stays, and the second one's detail is dropped with it.
void RestoreProblems::add(const std::string& item, RestoreReason reason, const std::string& detail) {
    std::lock_guard held(lock_);
    const bool known = std::any_of(items_.begin(), items_.end(),
                                   [&](const RestoreProblem& problem) { return problem.item == item; });
    if (!known) items_.push_back({item, reason, detail});
}

// Returns the reason by value, so the answer holds for the moment of the call; another thread may
// add the item right after.
std::optional<RestoreReason> RestoreProblems::reasonFor(const std::string& item) const {
    std::lock_guard held(lock_);
    for (const RestoreProblem& problem : items_) {
        if (problem.item == item) return problem.reason;
    }
    return std::nullopt;
}

// An empty cause does not take the place: the first text that is not empty stays, and later ones
// are ignored.
void RestoreProblems::setStorageCause(const std::string& cause) {
    std::lock_guard held(lock_);
    if (storageCause_.empty()) storageCause_ = cause;
}

std::string RestoreProblems::storageCause() const {
    std::lock_guard held(lock_);
    return storageCause_;
}

// Returns a copy made under the lock, so the caller can walk it while steps go on adding. The lock
// is not recursive: a method holding it must not call another method of this class that takes it.
std::vector<RestoreProblem> RestoreProblems::items() const {
    std::lock_guard held(lock_);
    return items_;
}

} // namespace tessaly
