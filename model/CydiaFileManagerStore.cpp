// CydiaFileManager: storing the newest session on the current storage (its history file and dated folder, the
// notifications that end the store), and the vCard that carries the current session by mail.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/ArchivableFolder.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/values/FormatError.h"

#include <algorithm>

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

void post(const char* name) { fnd::NotificationCenter::shared().post(name); }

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

void CydiaFileManager::storeBackupData(const std::shared_ptr<BackupSession>& session) {
    FND_LOG(kStoringMessage);
    if (Supervisor::sharedSupervisor().isStorageAddressbook()) {
        (void)storeInAddressbook(session);
        return;
    }
    FND_LOG(fnd::format(kStoringInFormat, Supervisor::sharedSupervisor().storageEngineName()));
    uploadToCloud(session);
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
    uploadToCloud(sessions.empty() ? nullptr : sessions.back());
}

void CydiaFileManager::storeBackupDataInBox() { storeBackupDataOnStorage("Box"); }
void CydiaFileManager::storeBackupDataInDropbox() { storeBackupDataOnStorage("Dropbox"); }
void CydiaFileManager::storeBackupDataInFTP() { storeBackupDataOnStorage("FTP"); }
void CydiaFileManager::storeBackupDataInGDrive() { storeBackupDataOnStorage("GDrive"); }
void CydiaFileManager::storeBackupDataLocally() { storeBackupDataOnStorage("local storage"); }
void CydiaFileManager::storeBackupDataOwnCloud() { storeBackupDataOnStorage("ownCloud"); }
void CydiaFileManager::storeBackupDataInSkyDrive() { storeBackupDataOnStorage("SkyDrive"); }
void CydiaFileManager::storeBackupDataInSugarSync() { storeBackupDataOnStorage("SugarSync"); }

void CydiaFileManager::uploadToCloud(const std::shared_ptr<BackupSession>& session) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    FND_LOG(Supervisor::memoryUsageString());
    if (supervisor.isCanceled()) {
        post(kBackupFailedNotification);
        return;
    }
    const auto engine = supervisor.currentStorageEngine();
    if (!session || !engine) {
        FND_LOG(session ? kNoStorageEngine : kNoSessionToStore);
        post(kBackupFailedNotification);
        return;
    }
    showProgressText(fnd::format(kCloudUploadFormat, fnd::localizedString(kCloudUploadKey), supervisor.storageEngineName()));
    std::string history;
    try {
        history = historyTextOf(session);
    } catch (const fnd::FormatError& error) {
        FND_LOG(fnd::format(kNotEncodedFormat, session->description(), error.what()));
        post(kBackupFailedNotification);
        return;
    }
    engine->uploadBackupHistory(history, session->sessionDate());
    if (engine->hasError()) {
        FND_LOG(fnd::format(kUploadFailedFormat, session->description()));
        post(kBackupFailedNotification);
    } else {
        // The dated folder is made before the data, and the history file comes last (see storeBackupData).
        post(kBackupSucceededNotification);
    }
}

void CydiaFileManager::createDirectoryDated() {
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
        return;
    }
    const fnd::Date date = session->sessionDate();
    showProgressText(fnd::format(kCreatingDirectoryFormat, fnd::localizedString(kCreatingDirectoryKey),
                                 sessionDateFormatter().stringFromDate(date)));
    engine->createDirectoryDated(date);
    // The data steps would have nowhere to go.
    if (engine->hasError()) {
        FND_LOG(fnd::format(kFolderFailedFormat, session->description()));
        post(kBackupFailedNotification);
    }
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
