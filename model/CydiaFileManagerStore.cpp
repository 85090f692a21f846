// CydiaFileManager: storing the newest session on the current storage (its history file and dated folder, the
// notifications that end the store), the record of a session being stored and the removal of what a killed run
// left, and the vCard that carries the current session by mail.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/ArchivableFolder.h"
#include "model/StorageAnswer.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Alerts.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Queue.h"
#include "fnd/values/FormatError.h"
#include "storage/AbstractStorageHelper.h"
#include "storage/StorageLayout.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tessaly {

namespace {

constexpr char kStoringMessage[] = "Storing backup data...";
constexpr char kStoringInFormat[] = "\tIN %@...";
constexpr char kNoSessionToStore[] = "There is no session to store";
constexpr char kNoStorageEngine[] = "The current storage is not available";
constexpr char kNotEncodedFormat[] = "The session <%@> could not be encoded: %@";
constexpr char kUploadFailedFormat[] = "The history of <%@> could not be stored";
constexpr char kFolderFailedFormat[] = "The folder of <%@> could not be created";
constexpr char kCloudUploadKey[] = "CLOUD_UPLOAD_MESSAGE";
constexpr char kCloudUploadFormat[] = "%@ %@\u2026";
constexpr char kCreatingDirectoryKey[] = "CREATING_DIRECTORY_MESSAGE";
constexpr char kCreatingDirectoryFormat[] = "%@ <%@>\u2026";
constexpr char kCompressingKey[] = "COMPRESSING_DATA";

constexpr char kVCardFileName[] = "BackUp Tessaly.vcf";
constexpr char kVCardLineEnd[] = "\n";
constexpr const char* kVCardHead[] = {"BEGIN:VCARD", "VERSION:3.0", "N:BackUp;Tessaly;", "FN:Tessaly Backup",
                                      "ORG:Ondrevo, Inc."};
constexpr char kVCardURLPrefix[] = "URL;type=HOMEPAGE;type=pref:";
constexpr char kVCardNotePrefix[] = "NOTE:";
constexpr char kVCardEnd[] = "END:VCARD";
constexpr char kEscapedSchemeColon[] = "\\:";
constexpr char kNotPlainText[] = "the text is not plain ASCII on one line";

// The session a run is storing, until its history file is stored or it is removed again.
constexpr char kBackupInProgressKey[] = "BackupInProgress";
constexpr char kInProgressStorageKey[] = "StorageType";
constexpr char kInProgressDateKey[] = "SessionDate";
constexpr char kInProgressPlaceKey[] = "StoragePlace";
constexpr char kRemovingInterruptedFormat[] = "Removing <%@>, left unfinished by an earlier run";
constexpr char kInterruptedNotRemovedFormat[] = "<%@>, left unfinished by an earlier run, could not be removed";
constexpr char kInterruptedUnknownFormat[] = "<%@> may be unfinished; the storage's history files are not known";

void post(const char* name) { fnd::NotificationCenter::shared().post(name); }

// One clean-up at a time, with the record read and cleared under it.
std::mutex& interruptedSessionLock() {
    static std::mutex lock;
    return lock;
}

// The session date a run of this process is storing (seconds since the reference date); under the lock above.
std::optional<double>& sessionStoredHere() {
    static std::optional<double> date;
    return date;
}

// The session date of the record, when it names the current storage; the record is dropped when malformed.
std::optional<fnd::Date> recordedSessionDate(Supervisor& supervisor, bool currentStorageOnly) {
    const auto mark = supervisor.lowLevelGetDictionaryPreferencesDataForKey(kBackupInProgressKey);
    if (!mark) return std::nullopt;
    const fnd::Value& storage = (*mark)[kInProgressStorageKey];
    const fnd::Value& date = (*mark)[kInProgressDateKey];
    if (!storage.isNumber() || !date.isDate()) {
        supervisor.lowLevelStorePreferencesData(fnd::Value(), kBackupInProgressKey);
        return std::nullopt;
    }
    // Another storage holds it: it is removed once that storage is current again. One of this type counts only where
    // both tell their place (a newly chosen FTP server holds nothing of a run killed on the earlier one).
    if (currentStorageOnly) {
        if (storage.asInteger() != static_cast<int64_t>(supervisor.currentStorageType())) return std::nullopt;
        const fnd::Value& place = (*mark)[kInProgressPlaceKey];
        if (place.isString() && isOtherStoragePlace(place.asString(), storagePlaceOf(supervisor.currentStorageEngine()))) {
            return std::nullopt;
        }
    }
    return fnd::Date(date.asDate());
}

// Whether the storage holds the session's history file; none when its history files cannot be listed.
std::optional<bool> storesHistoryFile(const std::shared_ptr<StorageHelperProtocol>& engine, fnd::Date date) {
    if (!engine->existingFiles()) {
        // Listed without fetching where the storage can; otherwise as the load lists it. The listing is this
        // clean-up's own business: what the storage would alert of (a device without history files, say) goes to
        // the log, and a listing it could not make leaves the session's record for a later start.
        engine->setSuccessSelector(nullptr, nullptr, {});
        (void)runHoldingAlerts([&] {
            if (engine->respondsToLoadDefaultBackupDetails()) {
                engine->loadDefaultBackupDetails();
            } else {
                engine->loadMostRecentBackupSession();
            }
        });
    }
    const auto files = engine->existingFiles();
    if (!files) return std::nullopt;
    return std::find(files->begin(), files->end(), historyFileName(date)) != files->end();
}

// Printable ASCII only: the file is ASCII and every field is one line.
bool isPlainLine(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

} // namespace

void CydiaFileManager::showProgressText(const std::string& text) {
    Supervisor::sharedSupervisor().notifyProgress(std::nullopt, text);
}

void CydiaFileManager::showProgressTextOfKey(const char* key) { showProgressText(fnd::localizedString(key)); }

std::string CydiaFileManager::userGuideLink() {
    return Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kUserGuideLinkKey).value_or(
        kDefaultUserGuideLink);
}

StoreOutcome CydiaFileManager::storeBackupData(const std::shared_ptr<BackupSession>& session) {
    FND_LOG(kStoringMessage);
    if (Supervisor::sharedSupervisor().isStorageAddressbook()) return storeInAddressbook(session);
    FND_LOG(fnd::format(kStoringInFormat, Supervisor::sharedSupervisor().storageEngineName()));
    return uploadToCloud(session);
}

void CydiaFileManager::storeBackupData() {
    FND_LOG(kStoringMessage);
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isStorageAddressbook()) {
        storeBackupDataInAddressbook();
    } else if (supervisor.isStorageBox()) {
        storeBackupDataInBox();
    } else if (supervisor.isStorageDropbox()) {
        storeBackupDataInDropbox();
    } else if (supervisor.isStorageFTP()) {
        storeBackupDataInFTP();
    } else if (supervisor.isStorageGDrive()) {
        storeBackupDataInGDrive();
    } else if (supervisor.isStorageLocal()) {
        storeBackupDataLocally();
    } else if (supervisor.isStorageOwnCloud()) {
        storeBackupDataOwnCloud();
    } else if (supervisor.isStorageSkyDrive()) {
        storeBackupDataInSkyDrive();
    } else if (supervisor.isStorageSugarSync()) {
        storeBackupDataInSugarSync();
    }
}

void CydiaFileManager::storeBackupDataOnStorage(const char* storageName) {
    FND_LOG(fnd::format(kStoringInFormat, storageName));
    const List<BackupSession> sessions = backupSessions_.items();
    (void)uploadToCloud(sessions.empty() ? nullptr : sessions.back());
}

void CydiaFileManager::storeBackupDataInBox() { storeBackupDataOnStorage("Box"); }
void CydiaFileManager::storeBackupDataInDropbox() { storeBackupDataOnStorage("Dropbox"); }
void CydiaFileManager::storeBackupDataInFTP() { storeBackupDataOnStorage("FTP"); }
void CydiaFileManager::storeBackupDataInGDrive() { storeBackupDataOnStorage("GDrive"); }
void CydiaFileManager::storeBackupDataLocally() { storeBackupDataOnStorage("local storage"); }
void CydiaFileManager::storeBackupDataOwnCloud() { storeBackupDataOnStorage("ownCloud"); }
void CydiaFileManager::storeBackupDataInSkyDrive() { storeBackupDataOnStorage("SkyDrive"); }
void CydiaFileManager::storeBackupDataInSugarSync() { storeBackupDataOnStorage("SugarSync"); }

StoreOutcome CydiaFileManager::uploadToCloud(const std::shared_ptr<BackupSession>& session) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    FND_LOG(Supervisor::memoryUsageString());
    const auto failed = [](std::optional<StorageFailure> storage = std::nullopt) -> StoreOutcome {
        post(kBackupFailedNotification);
        return fnd::failure(StoreFailure{std::move(storage), std::nullopt});
    };
    if (supervisor.isCanceled()) return failed();
    const auto engine = supervisor.currentStorageEngine();
    if (!session || !engine) {
        FND_LOG(session ? kNoStorageEngine : kNoSessionToStore);
        return failed();
    }
    showProgressText(fnd::format(kCloudUploadFormat, fnd::localizedString(kCloudUploadKey), supervisor.storageEngineName()));
    std::string history;
    try {
        history = historyTextOf(session);
    } catch (const fnd::FormatError& error) {
        FND_LOG(fnd::format(kNotEncodedFormat, session->description(), error.what()));
        return failed();
    }
    const StorageAnswer answer = askStorage(*engine, [&](StorageHelperProtocol& storage) {
        storage.uploadBackupHistory(history, session->sessionDate());
    });
    // The answer is this call's own: a free-space read or a keep-alive on another thread cannot fail it.
    if (!answer.succeeded) {
        FND_LOG(fnd::format(kUploadFailedFormat, session->description()));
        if (answer.failure) FND_LOG(answer.failure->logText);
        return failed(answer.failure);
    }
    // The dated folder is made before the data, and the history file comes last (see storeBackupData).
    post(kBackupSucceededNotification);
    return {};
}

StoreOutcome CydiaFileManager::createDirectoryDated() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    FND_LOG(Supervisor::memoryUsageString());
    const List<BackupSession> sessions = backupSessions_.items();
    const std::shared_ptr<BackupSession> session = sessions.empty() ? nullptr : sessions.back();
    {
        std::lock_guard guard(stateLock_);
        backupSessionInProgress_ = session;
    }
    const auto engine = supervisor.currentStorageEngine();
    if (supervisor.isCanceled() || !session || !engine) {
        post(kBackupFailedNotification);
        return fnd::failure(StoreFailure{});
    }
    const fnd::Date date = session->sessionDate();
    showProgressText(fnd::format(kCreatingDirectoryFormat, fnd::localizedString(kCreatingDirectoryKey),
                                 sessionDateFormatter().stringFromDate(date)));
    const StorageAnswer answer =
        askStorage(*engine, [&](StorageHelperProtocol& storage) { storage.createDirectoryDated(date); });
    // The data steps would have nowhere to go.
    if (!answer.succeeded) {
        FND_LOG(fnd::format(kFolderFailedFormat, session->description()));
        if (answer.failure) FND_LOG(answer.failure->logText);
        post(kBackupFailedNotification);
        return fnd::failure(StoreFailure{answer.failure, std::nullopt});
    }
    return {};
}

void CydiaFileManager::markBackupSessionInProgress(fnd::Date sessionDate) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    fnd::Dictionary mark;
    mark.set(kInProgressStorageKey, fnd::Value(static_cast<int64_t>(supervisor.currentStorageType())));
    mark.set(kInProgressDateKey, fnd::Value::date(sessionDate.timeIntervalSinceReferenceDate()));
    if (const std::string place = storagePlaceOf(supervisor.currentStorageEngine()); !place.empty()) {
        mark.set(kInProgressPlaceKey, fnd::Value(place));
    }
    std::lock_guard held(interruptedSessionLock());
    supervisor.lowLevelStorePreferencesData(fnd::Value(std::move(mark)), kBackupInProgressKey);
    sessionStoredHere() = sessionDate.timeIntervalSinceReferenceDate();
}

void CydiaFileManager::endBackupSessionInProgress(fnd::Date sessionDate, bool settled) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const double date = sessionDate.timeIntervalSinceReferenceDate();
    std::lock_guard held(interruptedSessionLock());
    if (sessionStoredHere() == date) sessionStoredHere().reset();
    if (!settled) return;
    const std::optional<fnd::Date> recorded = recordedSessionDate(supervisor, false);
    if (recorded && recorded->timeIntervalSinceReferenceDate() == date) {
        supervisor.lowLevelStorePreferencesData(fnd::Value(), kBackupInProgressKey);
    }
}

void CydiaFileManager::removeInterruptedBackupSession() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    std::lock_guard held(interruptedSessionLock());
    const std::optional<fnd::Date> date = recordedSessionDate(supervisor, true);
    // A run of this process is storing it: that run ends it.
    if (!date || sessionStoredHere() == date->timeIntervalSinceReferenceDate()) return;
    const auto engine = supervisor.currentStorageEngine();
    if (!engine) return;
    const std::string name = sessionFolderName(*date);
    // A run killed after its history file was stored left a whole session: that one stays.
    const std::optional<bool> whole = hasBackupSessionDatedOn(*date) ? std::optional<bool>(true)
                                                                     : storesHistoryFile(engine, *date);
    if (!whole) {
        FND_LOG(fnd::format(kInterruptedUnknownFormat, name));
        return;
    }
    if (!*whole) {
        FND_LOG(fnd::format(kRemovingInterruptedFormat, name));
        const bool removed =
            askStorage(*engine, [&](StorageHelperProtocol& storage) { storage.deleteBackupSession(*date); }).succeeded;
        if (!removed) {
            FND_LOG(fnd::format(kInterruptedNotRemovedFormat, name));
            return;
        }
    }
    supervisor.lowLevelStorePreferencesData(fnd::Value(), kBackupInProgressKey);
}

void CydiaFileManager::removeInterruptedBackupSessionInBackground() {
    std::weak_ptr<CydiaFileManager> weak = weak_from_this();
    fnd::globalQueue(fnd::QueuePriority::Background).async([weak] {
        if (auto self = weak.lock()) self->removeInterruptedBackupSession();
    });
}

bool CydiaFileManager::shouldCreateDatedDirectory() {
    if (fBackupDebsEnabled || countAppleStockApps() > 0 || hasSelectedItemOfList(currentApplications_) ||
        ArchivableFolder::hasAnythingSelected()) {
        return true;
    }
    const List<BackupSession> sessions = backupSessions_.items();
    if (sessions.empty()) return false;
    const BackupSession& session = *sessions.back();
    return session.hasPrefsFilesData() || session.hasSpringboardFilesData() || session.hasCalendarData() ||
           session.hasChatData() || session.hasContactsData() || session.hasMapsData() || session.hasNotesData() ||
           session.hasPhoneData() || session.hasPhotosData() || session.hasVideosData() || session.hasSafariData();
}

std::string CydiaFileManager::getABDataFormat() {
    showProgressTextOfKey(kCompressingKey);
    // Encoded under the list's lock, so that the note never holds half a change.
    return backupSessions_.withItems([](const SessionList& sessions) { return historyTextOf(sessions); });
}

std::optional<std::string> CydiaFileManager::getABVCardCurrentBackupSessionDataFormat() {
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    if (!session) return std::nullopt;
    try {
        return historyTextOf(SessionList{session});
    } catch (const fnd::FormatError& error) {
        FND_LOG(fnd::format(kNotEncodedFormat, session->description(), error.what()));
        return std::nullopt;
    }
}

fnd::Result<std::string> CydiaFileManager::writeSessionVCard(const std::string& sessionText) {
    std::string link = userGuideLink();
    if (const size_t colon = link.find(':'); colon != std::string::npos) link.replace(colon, 1, kEscapedSchemeColon);

    const std::string path = fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), kVCardFileName);
    if (!isPlainLine(link) || !isPlainLine(sessionText)) return fnd::failure(kNotPlainText);
    std::string text;
    for (const char* line : kVCardHead) text.append(line).append(kVCardLineEnd);
    text.append(kVCardURLPrefix).append(link).append(kVCardLineEnd);
    text.append(kVCardNotePrefix).append(sessionText).append(kVCardLineEnd);
    text.append(kVCardEnd);
    if (const fnd::FileResult<void> written = fnd::writeFileAtomically(path, text); !written)
        return fnd::failure(written.error().text);
    return path;
}

} // namespace tessaly
