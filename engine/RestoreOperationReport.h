#pragma once
// RestoreOperationReport: what one restore run could not do, collected from its steps. Each entry names an item the
// user chose (a data kind, an application, a folder, the repositories, a package) and why it was not restored, in
// words a user reads; the technical detail stays in the log. The run owns its report and hands it to the main
// screen, for its end alert and the restore log screen. Beside it, restoreChoices() lists what a restore of a session
// sets out to bring back, packages aside, so that the log can show each chosen item with its outcome.
#include "contracts/StockAppDataReceiver.h"
#include "model/RepositorySource.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The names a person knows the data kinds by, as the selection tabs show them: each stock app's name (the Apple
// tab's rows) and the Files tab's two lists. The restore names a data kind by these in its problems and its log,
// never by the kind's archive label ("Messages", not "Chat").
inline constexpr char kPreferencesKindNameKey[] = "PREFS_FILES";
inline constexpr char kSpringBoardKindNameKey[] = "SPRINGBOARD_FILES";
inline constexpr char kApplicationsKindNameKey[] = "APPSTORE_APPS";
inline constexpr char kPhotosKindNameKey[] = "PHOTOS_LABEL";
inline constexpr char kVideosKindNameKey[] = "VIDEOS_LABEL";
std::string stockAppName(StockAppKind kind);
// The name of the data kind stored under `directoryName` (a kind of ArchiveLayout.h); its label for any other.
std::string dataKindName(std::string_view directoryName);

class RepositorySource;

// Why an item was not restored; each has one plain sentence (see restoreReasonText()).
enum class RestoreReason {
    NotFetched,      // the storage did not give its file
    NotDecrypted,    // the password does not open it, or it is damaged
    Damaged,         // its archive is cut off or no archive
    Refused,         // it holds files that would land outside its places
    TooLarge,        // it unpacks to more than its bound
    NoSpace,         // the device has not the room for it
    NotWritten,      // unpacking or writing on the device failed
    InTheWay,        // some of its files were not written: something of the device stands in their place
    NameTooLong,     // some of its files were not written: their paths are longer than the device takes
    NotInstalled,    // an application that is not installed here
    OutsideFolder,   // a preference or SpringBoard entry outside its folder
    PackageMismatch, // a saved package file that is another package, version or architecture
    PackageFailed,   // a package that did not install
    RepositoryRefused, // a repository whose fields cannot stand in an APT line
    AlbumNotSaved,   // an album whose photos or videos the library did not take back
    Canceled,        // the restore was cancelled before it was done
    SpecialFile,     // it holds a device node or a FIFO (or a set-id hard link), left out
    TooManyFiles,    // it holds more members than its backup recorded or a restore takes
    NotInBackup,     // chosen, but its backup does not hold it
    StepFailed,      // the step restoring it stopped on an unexpected error
    StorageLost,     // the storage stopped answering before it was fetched
    PackageConflict, // a package whose install would remove another that the phone keeps
    PackageHeld,     // a package the phone holds at its version
    PackageNotOffered, // a package, or one it needs, that no repository of the phone offers
    PackageWorkUnfinished, // dpkg's interrupted work that could not be finished first
    RepositoryUnreachable, // a repository whose server did not answer
    RepositoryKeyMissing,  // a repository signed by a key the phone lacks
    RepositoryGone,        // a repository whose server answered that it no longer has its lists or the package
    PackageConflicts,      // a package that conflicts with one the phone keeps (which it does not replace)
    PackageDatabaseBusy,   // another program held the package database while the package was to be installed
    PackageBlocked,        // a package that a half-installed one (named beside it) kept from installing
    PackageBlocking,       // a package not chosen that dpkg left half-installed and no repository offers
};

std::string restoreReasonText(RestoreReason reason);

struct ArchiveError;
// The reason an archive that could not be read counts for: refused (outside its folders, or a special file) or
// damaged.
RestoreReason reasonOfArchiveError(const ArchiveError& error);

struct RestoreProblem {
    std::string item;   // as the user knows it: "Messages", an application's or folder's name, a file's name
    RestoreReason reason;
    // What the person should know beyond the reason, in whole sentences: the room needed and free, the files not
    // written and why. Empty when the reason says it all.
    std::string detail = {};
    // The reason, then the detail.
    std::string reasonText() const;
    // "Notes: its backup is damaged or cut off."
    std::string line() const;
};

class BackupSession;

// The kinds of items a restore brings back besides packages, in the order the run's steps take them.
enum class RestoreItemKind { Repository, Data, Application, Folder, Album };

// The repository step notes its problems under this one item (localised), not under each repository.
inline constexpr char kRepositoriesRestoreItemKey[] = "CYDIA_USER_SOURCES";

struct RestoreItem {
    RestoreItemKind kind;
    std::string name; // as the steps name it in their problems: "Messages", an application's or folder's name
};

// The items of `session` chosen for a restore, packages aside: its chosen repositories, and with `withFiles` (every
// storage but the address book, where a restore brings back only repositories and packages) its chosen data kinds,
// applications, archivable folders and albums.
std::vector<RestoreItem> restoreChoices(const BackupSession& session, bool withFiles);

class RestoreOperationReport {
public:
    bool canceled = false;
    // The chosen items a cancel left undone: the one the run was on when it came and every one after it. Only the
    // log lists them; the end alert says the cancel once.
    std::vector<std::string> canceledItems;
    // A cancel that came once every step had ended: nothing was left to stop, and the restore went to its end.
    bool canceledWhenDone = false;
    std::vector<RestoreProblem> problems;
    // Why the run stopped before it had asked for everything chosen, in words a person reads: the storage's failure
    // that cannot pass (it stopped answering once its repeats were spent, or it refused the account). Empty when the
    // run went to its end. The main screen's end alert names it.
    std::string storageCause;
    // The person asked for the saved package files, the session holds none, and the packages were installed from
    // their repositories instead.
    bool packagesFromRepositoriesInstead = false;
    // The same, but not one package could be installed from the repositories either.
    bool noPackageFilesNorRepositories = false;
    // No repository answered the package lists' update, so no package could come from one.
    bool noRepositoryAnswered = false;
    // dpkg's work that an interrupted install left was finished ("dpkg --configure -a") before the installs.
    bool finishedInterruptedPackageWork = false;
    // The chosen repositories the phone listed already: nothing of them needed restoring.
    std::vector<std::string> repositoriesAlreadyOnPhone;

    // Every chosen item came back.
    bool isComplete() const { return !canceled && problems.empty() && storageCause.empty(); }
    // One line an item: "Notes: its backup is damaged or cut off."
    std::string problemLines() const;
    // What a person may do about the items not restored, one line a cause in the order the causes first came: check
    // the password or the storage and the device, then restore again, where a second restore may bring the item
    // back; what to mend first where it cannot until then (a repository's key, a held or conflicting package).
    // Empty when every reason lies in the backup itself (an item it does not hold, damaged or refused).
    std::string restoreAgainAdvice() const;
    // What the person should know of a restore however it ended, one plain line each (where the packages came from
    // when not from the backup); empty when there is nothing to say.
    std::string noticeLines() const;
    // Whether the report notes `item` as not restored.
    bool hasProblemWith(const std::string& item) const;
};

// The problems a step met, one entry an item (the first reason of an item stays). Safe from any thread.
class RestoreProblems {
public:
    void add(const std::string& item, RestoreReason reason, const std::string& detail = {});
    std::vector<RestoreProblem> items() const;
    // The reason noted for `item`; none when it has no problem.
    std::optional<RestoreReason> reasonFor(const std::string& item) const;
    // Why the step stopped asking the storage (see RestoreOperationReport::storageCause); the first one stays.
    void setStorageCause(const std::string& cause);
    std::string storageCause() const;

private:
    mutable std::mutex lock_;
    std::vector<RestoreProblem> items_;
    std::string storageCause_;
};

} // namespace tessaly
