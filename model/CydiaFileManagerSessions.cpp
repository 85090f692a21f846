// CydiaFileManager: a new session from the current selection, the size measure of files and folders, rollover of
// old sessions, deletion, the change of the current session, and the password token and file cipher the sessions
// and their files are protected with.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/ArchivableFolder.h"
#include "model/BackupSessionAlbum.h"
#include "model/FileCipher.h"
#include "model/FileMeasure.h"
#include "model/PasswordToken.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"
#include "model/StorageAnswer.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/values/FormatError.h"
#include "storage/AbstractStorageHelper.h"
#include "storage/StorageLayout.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace tessaly {

namespace {

constexpr char kCreatingSessionFormat[] = "Creating backup session... (fPermanent: %d)";
constexpr char kNoTokenMessage[] = "The backup password could not be turned into a token; no session is made";
// The first slot takes BackupSession::kLockSign and the second the user's title, so a protected
// session can be recognised from its title alone.
constexpr char kLockedTitleFormat[] = "%@ %@";
constexpr char kAddingPackagesMessage[] = "\tAdding selected packages...";
constexpr char kPackageProgressFormat[] = "<%@>";
constexpr char kSavingRepositories[] = "Saving user repository(ies)";
constexpr char kSavingPreferences[] = "Saving user preferences file(s)";
constexpr char kSavingSpringBoard[] = "Saving user springboard file(s)";
constexpr char kRepositoryCountFormat[] = "# userRepoSources: %lu";
constexpr char kPreferenceCountFormat[] = "# preferencesFiles: %lu";
constexpr char kSessionUnlistedFormat[] = "<%@> is no longer on the storage: it is not offered";
constexpr char kSessionKeptFormat[] = "The address-book record could not be written without <%@>: it stays listed";
constexpr char kSpringBoardCountFormat[] = "# springBoardData: %lu";
constexpr char kCydiaSettingsPath[] = "/var/mobile/Library/Preferences/com.velmor.Cydia.plist";
constexpr char kSectionsKey[] = "Sections";
constexpr char kSectionsUnreadableFormat[] = "Couldn't read the sections of <%@>: %@";

constexpr char kRolloverKey[] = "DOING_BACKUP_ROLLOVER";
constexpr char kRolloverFormat[] = "%@...";
constexpr char kRemovingDateKey[] = "REMOVING_BACKUP_DATE";
constexpr char kRolloverCountsFormat[] = "nbExistingBackup: %lu | nbBackupToKeep: %lu | nbBackupToRemove: %lu";
constexpr char kDatesToRemoveFormat[] = "%lu sessionDate(s) to remove: %@";
constexpr char kRolloverStoppedFormat[] = "Rollover stopped: the session of <%@> could not be removed";
constexpr char kDateSeparator[] = ", ";
// The sessions whose removal a rollover began and the storage refused: an entry a session (the storage and the
// session's date, as a run's record in progress has them). Their history file may be gone, and with it every listing
// that would lead to their data, so the next rollover removes them first.
constexpr char kUnremovedSessionsKey[] = "RolloverUnremovedSessions";
// These three keys are the stored form of a record entry. Renaming the storage or date key would
// make entries written earlier unreadable, and unremovedSessions() would skip them.
constexpr char kUnremovedStorageKey[] = "StorageType";
constexpr char kUnremovedDateKey[] = "SessionDate";
constexpr char kUnremovedPlaceKey[] = "StoragePlace";
constexpr char kUnremovedStillListedFormat[] = "<%@>, left by an earlier rollover, is listed again: it is counted";
constexpr char kUnremovedRemovedFormat[] = "<%@>, left by an earlier rollover, is removed";
constexpr char kUnremovedKeptFormat[] = "<%@>, left by an earlier rollover, could not be removed yet";

constexpr char kChosenSessionKeptFormat[] = "The session of <%@> chosen before the reload is shown again";
constexpr char kChosenSessionGoneFormat[] = "The session of <%@> chosen before is no longer on the storage";

constexpr char kTokenUnavailableFormat[] = "No password token can be made: %@";

// The kinds a permanent session copies from the manager, in the order they are copied; Photos and Videos come
// from the photo manager.
constexpr StockAppKind kCopiedKinds[] = {StockAppKind::Calendar, StockAppKind::Contacts, StockAppKind::Chat,
                                         StockAppKind::Health,   StockAppKind::Maps,     StockAppKind::Notes,
                                         StockAppKind::Phone,    StockAppKind::Safari};

// Null entries count as not selected, so callers may pass lists with gaps.
template <class T> size_t countSelected(const std::vector<std::shared_ptr<T>>& items) {
    return static_cast<size_t>(
        std::count_if(items.begin(), items.end(), [](const auto& item) { return item && item->isSelected(); }));
}

// Gives an empty value when the settings are not a dictionary, hold no sections or cannot be
// parsed, so a bad settings file costs the session its sections but does not stop the backup. Only
// FormatError is caught; any other exception reaches the caller.
fnd::Value cydiaSectionSettings() {
    try {
        const fnd::Value settings = readDevicePropertyList(kCydiaSettingsPath);
        if (settings.isDictionary() && settings.contains(kSectionsKey)) return settings[kSectionsKey];
    } catch (const fnd::FormatError& error) {
        FND_LOG(fnd::format(kSectionsUnreadableFormat, kCydiaSettingsPath, error.what()));
    }
    return fnd::Value();
}

} // namespace

// ---- Session creation ----

std::shared_ptr<BackupSession> CydiaFileManager::createBackupSession(bool permanent) {
    FND_LOG(fnd::format(kCreatingSessionFormat, permanent ? 1 : 0));
    auto session = std::make_shared<BackupSession>(sessionOrigin());
    // A session's folder and history file are named by its date to the second: a backup started within the
    // second of the newest session takes the next second, so it never writes over that session.
    if (const List<BackupSession> sessions = backupSessions_.items(); !sessions.empty()) {
        // Relies on the list being in date order with the newest session last. With the newest at
        // 1000.7 s the floor is 1000: a session started at 1000.9 is moved to 1001, while one
        // started at 1001.2 keeps its own time. A clock that was set back is covered too, since
        // any earlier time is also moved to 1001.
        const double newest = std::floor(sessions.back()->sessionDate().timeIntervalSinceReferenceDate());
        if (session->sessionDate().timeIntervalSinceReferenceDate() < newest + 1) {
            session->setSessionDate(fnd::Date(newest + 1));
        }
    }

    // Only a permanent session takes the user's title, description and password. Any other one
    // gets just the packages, repositories and files below, and the texts typed for the next
    // backup stay where they are.
    if (permanent) {
        std::optional<std::string> title = backupTitle();
        session->setQuickDescription(backupDescription());
        if (const std::optional<std::string> password = encryptionKey()) {
            const std::optional<std::string> token = encrypt(*password);
            // A password the user typed must never be dropped quietly: the backup would go out unprotected.
            if (!token) {
                FND_LOG(kNoTokenMessage);
                // The session has not joined backupSessions_ yet, so nothing has to be undone
                // here. Callers must expect null from a permanent backup.
                return nullptr;
            }
            // The session carries the token made from the password, not the password as typed.
            session->setEncryptionKey(token);
            // Without a title the session shows the lock sign and its date by the record's own rule.
            if (title) title = fnd::format(kLockedTitleFormat, BackupSession::kLockSign, *title);
        }
        session->setTitle(title);
        // Title and description are cleared only after the token step has succeeded. The early
        // return above leaves them in place, so the user does not have to type them again for
        // another attempt.
        setBackupTitle(std::nullopt);
        setBackupDescription(std::nullopt);
    }

    session->setRawData(std::string());
    // Packages and options go in before the session joins the shared list. The stock apps,
    // applications and folders below are added afterwards through the same pointer, so whoever
    // reads the list meanwhile can meet a session without them.
    backupSelectedPackagesIn(session);
    backupOptionsIn(session);
    backupSessions_.append(session);

    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // The address book keeps only the package list, the repositories and the files.
    if (supervisor.isStorageAddressbook() || !permanent) return session;

    if (fAutoScanStockAppsEnabled) {
        StockAppChoices& choices = session->stockAppChoices();
        for (StockAppKind kind : kCopiedKinds) {
            // Each kind is set either way, so a kind that is not chosen is recorded as absent. A
            // size is copied only for a chosen kind.
            const bool chosen = stockAppChoices().has(kind);
            choices.setHas(kind, chosen);
            if (chosen) choices.setSize(kind, stockAppChoices().size(kind));
        }
        const std::shared_ptr<PhotoVideoReceiver> photos = photoVideoManager();
        // Both flags include the null test of the photo manager, so wherever one of them is true,
        // photos can be dereferenced without a further check.
        const bool hasPhotos = fAutoScanPhotosEnabled && photos && photos->selectedPhotoCount() > 0;
        const bool hasVideos = fAutoScanVideosEnabled && photos && photos->selectedVideoCount() > 0;
        choices.setHas(StockAppKind::Photos, hasPhotos);
        if (hasPhotos) choices.setSize(StockAppKind::Photos, photos->selectedPhotoSize());
        choices.setHas(StockAppKind::Videos, hasVideos);
        if (hasVideos) choices.setSize(StockAppKind::Videos, photos->selectedVideoSize());
        // Albums start out unset and are filled in only when photos or videos take part in this
        // backup.
        session->setPhotoVideoAlbums(std::nullopt);
        if (hasPhotos || hasVideos) {
            List<BackupSessionAlbum> chosen;
            for (const auto& album : photos->albums()) {
                if (album && (album->isPhotoSelected() || album->isVideoSelected())) chosen.push_back(album);
            }
            session->setPhotoVideoAlbums(std::move(chosen));
        } else {
            // Nothing was chosen, or the scans are off: the manager's own flags are lowered as
            // well, so they agree with the session, which has just recorded no photos and no
            // videos.
            setHasPhotosData(false);
            setHasVideosData(false);
        }
    }

    if (fAutoScanAppStoreAppsEnabled) {
        currentApplications_.withItems([&](const List<Application>& applications) {
            for (const auto& application : applications) {
                if (application && application->isSelected()) session->addApplication(application);
            }
        });
    } else {
        session->setApplications(std::nullopt);
    }

    if (fAutoScanOtherOptionsEnabled) {
        // A missing catalogue is walked as an empty one. The session then gets no folders and the
        // backup goes on.
        const auto catalogue = ArchivableFolder::folders();
        for (const auto& folder : catalogue ? *catalogue : ArchivableFolder::Catalogue{}) {
            if (!folder || !folder->isSelected()) continue;
            // A folder whose content can be picked item by item needs at least one picked item.
            // Selected as a whole but with nothing picked inside, it is left out and not tracked
            // either.
            if (folder->canSelectContent()) {
                const auto contents = folder->folderContents();
                if (!contents || countSelected(contents->items) == 0) continue;
            }
            // The session receives the folder's duplicate made for the backup, not the catalogue's
            // own entry, which stays in use for later selections.
            session->addArchivableFolder(folder->duplicateForBackup());
            if (const auto event = folder->trackIt())
                Supervisor::sharedSupervisor().trackAction(event->action, event->label, event->value);
        }
    } else {
        session->setArchivableFolders(std::nullopt);
    }
    return session;
}

void CydiaFileManager::backupSelectedPackagesIn(const std::shared_ptr<BackupSession>& session) {
    FND_LOG(kAddingPackagesMessage);
    // The count starts at zero because the loop raises it by one for each package the session
    // accepts.
    session->setNbPackages(0);
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // currentPackages before oldPackages.
    currentPackages_.withItems([&](const List<CydiaFile>& packages) {
        // The whole walk runs inside the currentPackages_ callback, and oldPackages_ is reached
        // from within it. Code that needs both lists has to nest them the same way round, or two
        // threads could end up waiting for each other.
        const size_t n = packages.size();
        for (size_t i = 0; i < n; ++i) {
            // The list must hold no null entries, as the package is used unchecked. The restore
            // mark is cleared on every package, whether or not it goes into the backup.
            const auto& package = packages[i];
            package->setRestoreSelected(false);
            std::optional<std::string> text;
            // addCydiaFile() is tried only for packages marked for backup. One that it turns down
            // is not counted, does not join oldPackages_ and shows no name in the progress.
            if (package->isBackupSelected() && session->addCydiaFile(package)) {
                oldPackages_.append(package);
                session->setNbPackages(session->nbPackages() + 1);
                text = fnd::format(kPackageProgressFormat, package->name());
            }
            // Dividing by n + 1 keeps the fraction below 1, so this step does not report the
            // backup as finished: four packages give 0, 0.2, 0.4 and 0.6. Skipped packages still
            // move the progress on, but without a text.
            supervisor.notifyProgress(static_cast<double>(static_cast<float>(i) / static_cast<float>(n + 1)), text);
        }
    });
}

// Each of the three groups is handled only when the manager has entries for it, so an empty group
// shows no progress text and leaves that part of the session untouched. Within a group only
// selected entries are added.
void CydiaFileManager::backupOptionsIn(const std::shared_ptr<BackupSession>& session) {
    if (!currentUserRepoSources_.empty()) {
        currentUserRepoSources_.withItems([&](const List<RepositorySource>& sources) {
            showProgressText(kSavingRepositories);
            for (const auto& source : sources) {
                if (source && source->isSelected()) session->addRepositorySource(source);
            }
        });
        FND_LOG(fnd::format(kRepositoryCountFormat, countSelected(session->repositorySources())));
        // The section settings go along with the repositories: they are read from the device now,
        // and also when none of the known repositories is selected. Without known repositories
        // they are not read at all.
        session->setCydiaSections(cydiaSectionSettings());
    }
    if (!currentPreferencesFiles_.empty()) {
        currentPreferencesFiles_.withItems([&](const List<PreferenceFile>& files) {
            showProgressText(kSavingPreferences);
            for (const auto& file : files) {
                if (file && file->isSelected()) session->addPreferenceFile(file);
            }
        });
        FND_LOG(fnd::format(kPreferenceCountFormat, session->preferencesFileObjects().size()));
    }
    if (!currentSpringBoardData_.empty()) {
        currentSpringBoardData_.withItems([&](const List<PreferenceFile>& files) {
            showProgressText(kSavingSpringBoard);
            for (const auto& file : files) {
                if (file && file->isSelected()) session->addSpringboardFile(file);
            }
        });
        FND_LOG(fnd::format(kSpringBoardCountFormat, session->springboardDataObjects().size()));
    }
}

double CydiaFileManager::getFileSizeAtPath(const std::string& path, const std::optional<std::string>& originalPath) {
    (void)originalPath;
    return measuredSizeAtPath(path);
}

// ---- Rollover, deletion and the current session ----

namespace {

// One entry of the stored record in memory. The storage number is the StorageType cast to an
// integer, and together with the place it tells which storage still holds the session's data.
struct UnremovedSession {
    int64_t storage;
    fnd::Date date;
    // Which storage of the type (storagePlace()); empty where the backend tells none.
    std::string place;
};

// Entries that are not dictionaries, or that lack a numeric storage or a date, are skipped. As
// callers write the whole list back, a skipped entry is gone from the record after the next store.
// A missing place is read as empty, which matches how it is written.
std::vector<UnremovedSession> unremovedSessions(Supervisor& supervisor) {
    std::vector<UnremovedSession> sessions;
    for (const fnd::Value& entry : supervisor.lowLevelGetArrayPreferencesDataForKey(kUnremovedSessionsKey).value_or(fnd::Array{})) {
        if (!entry.isDictionary()) continue;
        const fnd::Value& storage = entry.asDictionary()[kUnremovedStorageKey];
        const fnd::Value& date = entry.asDictionary()[kUnremovedDateKey];
        const fnd::Value& place = entry.asDictionary()[kUnremovedPlaceKey];
        if (storage.isNumber() && date.isDate()) {
            sessions.push_back({storage.asInteger(), fnd::Date(date.asDate()), place.isString() ? place.asString() : ""});
        }
    }
    return sessions;
}

void storeUnremovedSessions(Supervisor& supervisor, const std::vector<UnremovedSession>& sessions) {
    // No sessions are stored as an empty value, not as an empty array. The reader treats a record
    // without an array as an empty list.
    if (sessions.empty()) {
        supervisor.lowLevelStorePreferencesData(fnd::Value(), kUnremovedSessionsKey);
        return;
    }
    fnd::Array entries;
    for (const UnremovedSession& session : sessions) {
        fnd::Dictionary entry;
        entry.set(kUnremovedStorageKey, fnd::Value(session.storage));
        entry.set(kUnremovedDateKey, fnd::Value::date(session.date.timeIntervalSinceReferenceDate()));
        if (!session.place.empty()) entry.set(kUnremovedPlaceKey, fnd::Value(session.place));
        entries.push_back(fnd::Value(std::move(entry)));
    }
    supervisor.lowLevelStorePreferencesData(fnd::Value(std::move(entries)), kUnremovedSessionsKey);
}

// Removes what earlier rollovers of this storage could not: a session whose history file is listed again is counted
// like any other (and forgotten here); one that no history file lists is removed through the storage's own deletion,
// and stays recorded until the storage answers that it is gone.
void removeUnremovedSessions(Supervisor& supervisor, const std::shared_ptr<StorageHelperProtocol>& storage) {
    StorageHelperProtocol& engine = *storage;
    const int64_t current = static_cast<int64_t>(supervisor.currentStorageType());
    const std::string place = storagePlaceOf(storage);
    const std::vector<std::string> listed = engine.existingFiles().value_or(std::vector<std::string>{});
    std::vector<UnremovedSession> left;
    for (const UnremovedSession& session : unremovedSessions(supervisor)) {
        // This engine reaches only its own storage. Entries of another type or place are carried
        // over unchanged, to wait for a rollover that runs there.
        if (session.storage != current || isOtherStoragePlace(session.place, place)) {
            left.push_back(session);
            continue;
        }
        const std::string name = sessionFolderName(session.date);
        if (std::find(listed.begin(), listed.end(), historyFileName(session.date)) != listed.end()) {
            FND_LOG(fnd::format(kUnremovedStillListedFormat, name));
            continue;
        }
        if (askStorage(engine, [&](StorageHelperProtocol& storage) { storage.deleteBackupSession(session.date); })
                .succeeded) {
            FND_LOG(fnd::format(kUnremovedRemovedFormat, name));
        } else {
            FND_LOG(fnd::format(kUnremovedKeptFormat, name));
            left.push_back(session);
        }
    }
    // The record is written once, after the loop. If the run is cut short before this, the old
    // record still stands, and sessions already removed are simply asked for again next time.
    storeUnremovedSessions(supervisor, left);
}

} // namespace

// Works from the dates the storage lists, not from the sessions loaded in memory, except on the
// address book, which has no engine and is counted from backupSessions_. The oldest dates are
// removed one at a time, and the first failure ends the run.
void CydiaFileManager::rolloverBackups() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const size_t keep = supervisor.maximumBackupsToKeep();
    // A maximum of zero means no limit: nothing is removed, not even what earlier rollovers left
    // behind.
    if (keep == 0) return;
    showProgressText(fnd::format(kRolloverFormat, fnd::localizedString(kRolloverKey)));

    const bool onAddressBook = supervisor.isStorageAddressbook();
    const auto engine = onAddressBook ? nullptr : supervisor.currentStorageEngine();
    // Leftovers go before the listing below is taken, so the count reflects the storage after
    // their removal.
    if (engine) removeUnremovedSessions(supervisor, engine);
    std::vector<std::optional<fnd::Date>> entries;
    if (onAddressBook) {
        for (const auto& session : backupSessions_.items()) entries.emplace_back(session->sessionDate());
    } else if (engine) {
        for (const std::string& name : engine->existingFiles().value_or(std::vector<std::string>{})) {
            // A name that holds no date gives an empty entry. It still counts towards n, but it
            // can never be chosen for removal.
            entries.push_back(sessionDateFromHistoryFileName(name));
        }
    }
    const size_t n = entries.size();
    // The comparison comes first because the counts are unsigned: 2 - 3 would wrap round to a huge
    // number.
    const size_t remove = n > keep ? n - keep : 0;
    FND_LOG(fnd::format(kRolloverCountsFormat, n, keep, remove));
    if (remove == 0) return;

    // The newest `keep` dated entries stay whatever order the list came in and whatever names it holds.
    std::vector<fnd::Date> dated;
    for (const auto& entry : entries) {
        if (entry) dated.push_back(*entry);
    }
    std::sort(dated.begin(), dated.end());
    const size_t removable = dated.size() > keep ? dated.size() - keep : 0;
    // The sort put the oldest first, so cutting the tail spares the newest. With keep at 3 and six
    // names, one of them undated, remove is 3 but only 5 - 3 = 2 dated entries are removable, so
    // the two oldest go and three dated ones stay.
    dated.resize(std::min(remove, removable));

    std::string listed;
    for (const fnd::Date& date : dated) {
        if (!listed.empty()) listed += kDateSeparator;
        listed += sessionDateFormatter().stringFromDate(date);
    }
    FND_LOG(fnd::format(kDatesToRemoveFormat, dated.size(), listed));

    for (const fnd::Date& date : dated) {
        const std::string shown = sessionDateFormatter().stringFromDate(date);
        showProgressText(fnd::localizedFormat(kRemovingDateKey, shown));
        // Starts as true for the address book: it has no engine to ask, and removeBackupSession()
        // below does the whole removal by rewriting the note.
        bool removed = true;
        if (engine) {
            removed = askStorage(*engine, [&](StorageHelperProtocol& storage) { storage.deleteBackupSession(date); })
                          .succeeded;
        }
        if (removed) {
            // The session leaves the list only after the storage has confirmed the deletion. A
            // date that no loaded session matches needs no further step and counts as removed.
            if (const auto known = backupSessionDatedOn(date)) removed = removeBackupSession(known, true);
        }
        if (!removed) {
            FND_LOG(fnd::format(kRolloverStoppedFormat, shown));
            // Its history file may be gone already: then nothing lists its data any more but this record.
            if (engine) {
                std::vector<UnremovedSession> unremoved = unremovedSessions(supervisor);
                unremoved.push_back({static_cast<int64_t>(supervisor.currentStorageType()), date, storagePlaceOf(engine)});
                storeUnremovedSessions(supervisor, unremoved);
            }
            // The later dates are left alone. They are still listed, so the next rollover counts
            // them again.
            return;
        }
    }
}

// For a session the record may never have held: it stays off the list even if the address book
// cannot be rewritten, and only the false result tells of that failure.
bool CydiaFileManager::deleteBackupSession(const std::shared_ptr<BackupSession>& session) {
    return removeBackupSession(session, false);
}

// For a session that is already on the storage: if the address book cannot be rewritten, the
// session returns to the list and the result is false.
bool CydiaFileManager::deleteStoredBackupSession(const std::shared_ptr<BackupSession>& session) {
    return removeBackupSession(session, true);
}

// Takes the session out of the list and out of the current and chosen places, then rewrites the
// address-book note if that is the storage in use. On other storages no file is deleted here; that
// is the caller's part, as rolloverBackups() shows. Null counts as removed.
bool CydiaFileManager::removeBackupSession(const std::shared_ptr<BackupSession>& session, bool stored) {
    if (!session) return true;
    List<BackupSession> removed;
    backupSessions_.withItems([&](List<BackupSession>& sessions) {
        for (const auto& known : sessions) {
            // The entries themselves are kept, not the argument, which may be only an equal copy.
            // They are what goes back on the list if the note cannot be written.
            if (known && known->isEqual(*session)) removed.push_back(known);
        }
        std::erase_if(sessions, [&](const auto& known) { return known && known->isEqual(*session); });
    });
    std::shared_ptr<BackupSession> wasCurrent;
    std::shared_ptr<BackupSession> wasChosen;
    {
        // Both places are emptied under one hold of the lock, so no reader sees the session gone
        // from one and still in the other. The old pointers are kept for a possible return.
        std::lock_guard guard(stateLock_);
        if (currentBackupSession_ && currentBackupSession_->isEqual(*session)) {
            wasCurrent = std::exchange(currentBackupSession_, nullptr);
        }
        if (chosenSession_ && chosenSession_->isEqual(*session)) wasChosen = std::exchange(chosenSession_, nullptr);
    }
    // The note holds every session: it is written again without this one.
    if (!Supervisor::sharedSupervisor().isStorageAddressbook() || storeInAddressbook(nullptr).ok()) return true;
    // A stored session is still in the record, so it stays on the list: otherwise it would show as deleted and come
    // back at the next load. One the record never held (a failed run's) goes all the same.
    if (!stored || removed.empty()) return false;
    FND_LOG(fnd::format(kSessionKeptFormat, session->description()));
    backupSessions_.withItems([&](List<BackupSession>& sessions) {
        sessions.insert(sessions.end(), removed.begin(), removed.end());
        // The entries were put at the end, so the order has to be restored: other methods take the
        // last one as the newest.
        sortByCompare(sessions);
    });
    std::lock_guard guard(stateLock_);
    // A place is refilled only if it is still empty, so a session set while the note was being
    // written is not replaced by the old one.
    if (wasCurrent && !currentBackupSession_) currentBackupSession_ = wasCurrent;
    if (wasChosen && !chosenSession_) chosenSession_ = wasChosen;
    return false;
}

// Drops sessions from the list whose history file the cloud storage no longer has. If the current
// session is among them, the newest remaining one takes its place, or none if the list is empty.
void CydiaFileManager::keepSessionsTheStorageLists() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (!supervisor.isCloudStorage()) return;
    const auto engine = supervisor.currentStorageEngine();
    const auto files = engine ? engine->existingFiles() : std::nullopt;
    // No answer is different from an empty listing: without this return, a storage that could not
    // be read would clear the whole list.
    if (!files) return;
    const auto unlisted = [&](const std::shared_ptr<BackupSession>& session) {
        return session && std::find(files->begin(), files->end(), historyFileName(session->sessionDate())) == files->end();
    };
    List<BackupSession> gone;
    std::shared_ptr<BackupSession> newest;
    backupSessions_.withItems([&](List<BackupSession>& sessions) {
        // Copy and erase use the same test, so gone holds exactly the entries that leave the list.
        std::copy_if(sessions.begin(), sessions.end(), std::back_inserter(gone), unlisted);
        std::erase_if(sessions, unlisted);
        if (!sessions.empty()) newest = sessions.back();
    });
    if (gone.empty()) return;
    for (const auto& session : gone) FND_LOG(fnd::format(kSessionUnlistedFormat, sessionFolderName(session->sessionDate())));
    bool currentGone = false;
    {
        std::lock_guard guard(stateLock_);
        // Only noted here and acted on after the block, because changeCurrentBackupSessionTo()
        // takes stateLock_ itself.
        currentGone = currentBackupSession_ && unlisted(currentBackupSession_);
        if (chosenSession_ && unlisted(chosenSession_)) chosenSession_.reset();
    }
    if (currentGone) changeCurrentBackupSessionTo(newest);
}

// Null is allowed: it leaves no current and no chosen session, and the rebuilding steps at the end
// still run.
void CydiaFileManager::changeCurrentBackupSessionTo(const std::shared_ptr<BackupSession>& session) {
    resetOldData();
    setCurrentBackupSession(session);
    {
        std::lock_guard guard(stateLock_);
        // The choice is remembered with the storage type it was made on, so
        // takeBackChosenSession() can tell whether it still applies after a reload.
        chosenSession_ = session;
        chosenSessionStorage_ = Supervisor::sharedSupervisor().currentStorageType();
    }
    if (session) session->buildObjects();
    buildOldRepositorySources();
    processLoadedPackages();
}

// Returns true only when the current session was replaced. False means that nothing was chosen,
// that the choice is already current, or that it is gone. Unlike changeCurrentBackupSessionTo() it
// neither resets the old data nor rebuilds packages and repositories.
bool CydiaFileManager::takeBackChosenSession() {
    std::shared_ptr<BackupSession> chosen;
    StorageType chosenOn = kStorageLocal;
    {
        // The choice is copied out so that the storage can be asked without holding the lock. The
        // last step allows for it having changed by then.
        std::lock_guard guard(stateLock_);
        chosen = chosenSession_;
        chosenOn = chosenSessionStorage_;
    }
    if (!chosen) return false;
    const std::shared_ptr<BackupSession> current = currentBackupSession();
    if (current && current->isEqual(*chosen)) return false;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const fnd::Date date = chosen->sessionDate();
    std::shared_ptr<BackupSession> found;
    // A choice made on another storage type is not searched for; it ends up as not found and is
    // dropped below.
    if (chosenOn == supervisor.currentStorageType()) {
        // The address book's note holds every session, freshly read; a file storage lists the history files.
        found = backupSessionDatedOn(date);
        // A cloud session may be missing from the loaded list although its history file is there.
        // The remembered object is then used again and put back on the list.
        if (!found && supervisor.isCloudStorage()) {
            const auto engine = supervisor.currentStorageEngine();
            const auto files = engine ? engine->existingFiles() : std::nullopt;
            if (files && std::find(files->begin(), files->end(), historyFileName(date)) != files->end()) {
                found = chosen;
                // Its file items describe this device's files as they are now.
                found->buildObjects();
                backupSessions_.withItems([&](List<BackupSession>& sessions) {
                    // Checked again inside the callback, since the lookup by date ran before it
                    // and an equal session may have been added since.
                    const bool known = std::any_of(sessions.begin(), sessions.end(),
                                                   [&](const auto& session) { return session && session->isEqual(*found); });
                    if (!known) sessions.push_back(found);
                });
                backupSessions_.sortByCompare();
            }
        }
    }
    if (!found) {
        FND_LOG(fnd::format(kChosenSessionGoneFormat, sessionFolderName(date)));
        std::lock_guard guard(stateLock_);
        // Clears the choice only if it is still the one looked up, so a session chosen in the
        // meantime is kept.
        if (chosenSession_ == chosen) chosenSession_.reset();
        return false;
    }
    FND_LOG(fnd::format(kChosenSessionKeptFormat, sessionFolderName(date)));
    setCurrentBackupSession(found);
    return true;
}

std::shared_ptr<BackupSession> CydiaFileManager::backupSessionInProgress() const {
    // The pointer is copied under the lock, and the caller's copy keeps the session alive even if
    // the member is replaced afterwards.
    std::lock_guard guard(stateLock_);
    return backupSessionInProgress_;
}

// Picks by the install log, not by the restore mark: a package of oldPackages_ is returned once
// its log has some text. The result is a separate list, which later changes to oldPackages_ do not
// alter.
CydiaFileManager::List<CydiaFile> CydiaFileManager::selectedRestorePackages() {
    return oldPackages_.withItems([](const List<CydiaFile>& packages) {
        List<CydiaFile> tried;
        for (const auto& package : packages) {
            if (package && !package->installLog().empty()) tried.push_back(package);
        }
        return tried;
    });
}

// ---- Password token and file cipher ----

std::optional<std::string> CydiaFileManager::encrypt(const std::string& password) {
    // The cipher is made anew for each call. Failing to make it and failing to encrypt are both
    // logged and both give no token, which createBackupSession() answers by making no session.
    const fnd::Result<PasswordToken> cipher = PasswordToken::fromSettings();
    if (!cipher) {
        FND_LOG(fnd::format(kTokenUnavailableFormat, cipher.error()));
        return std::nullopt;
    }
    fnd::Result<std::string> token = cipher.value().encrypt(password);
    if (!token) {
        FND_LOG(fnd::format(kTokenUnavailableFormat, token.error()));
        return std::nullopt;
    }
    return std::move(token).value();
}

std::optional<std::string> CydiaFileManager::decrypt(const std::string& token) {
    const fnd::Result<PasswordToken> cipher = PasswordToken::fromSettings();
    if (!cipher) {
        FND_LOG(fnd::format(kTokenUnavailableFormat, cipher.error()));
        return std::nullopt;
    }
    fnd::Result<std::string> text = cipher.value().decrypt(token);
    // A token that does not decrypt gives no text and, unlike a missing cipher, no log line.
    // Callers see the same empty result in both cases.
    if (!text) return std::nullopt;
    return std::move(text).value();
}

// Only success or failure comes back and nothing is logged here, so the caller has to check the
// result. The same holds for decryptFileAtPath().
bool CydiaFileManager::encryptFileAtPath(const std::string& path) {
    return FileCipher::fromSettings().encryptFileAtPath(path);
}

bool CydiaFileManager::decryptFileAtPath(const std::string& path) {
    return FileCipher::fromSettings().decryptFileAtPath(path);
}

} // namespace tessaly
