// CydiaFileManager: the session-history text both ways, reading history files the storages fetched, merging the
// decoded sessions into the session list, and importing a history file opened by the program.
#include "model/CydiaFileManager.h"

#include "model/DefaultSelections.h"

#include "model/FileMeasure.h"

#include "core/Alerts.h"
#include "core/FileURL.h"
#include "core/DataExtension.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/values/Base64.h"
#include "contracts/StorageHelperProtocol.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

constexpr char kImportedSuffix[] = " [IMPORTED DATA]!";

constexpr char kNilPathMessage[] = "Error invalid NIL path for backup data";
constexpr char kMissingDataFormat[] = "Error backup data <%@: %@> doesn't exist!";
constexpr char kPathClassName[] = "NSString";
constexpr char kLoadingDataFormat[] = "Loading data from <%@>";
constexpr char kReadErrorFormat[] = "Error <%@> while reading data from <%@>.";
constexpr char kRemoveErrorFormat[] = "Error <%@> while removing <%@>!";
constexpr char kDecodingExceptionFormat[] = "Exception <%@> thrown while decoding backupData[%lu]: %@";
constexpr char kNullSessionMessage[] = "Session is NULL!";
constexpr char kKnownSessionFormat[] = "Skipping the known session of <%@>";
constexpr char kImportedFormat[] = "Imported <%@>!";
constexpr char kImportNotStoredFormat[] = "The imported <%@> could not be stored: it is not kept";
// A format: the storage's name.
constexpr char kImportNotStoredKey[] = "IMPORT_NOT_STORED";
constexpr char kNotASessionFormat[] = "<%@> holds no backup session";
constexpr char kWarningKey[] = "WARNING";
constexpr char kBackupCorruptedKey[] = "BACKUP_CORRUPTED";
constexpr char kFileURLStart[] = "file:";
constexpr char kFileURLAuthority[] = "file://";
constexpr char kNotAFileURL[] = "not the address of a file on this device";

constexpr char kCompressorFailed[] = "The history text could not be compressed";
constexpr char kNotBase64[] = "The history text is not Base64";
constexpr char kNotCompressed[] = "The history text holds no complete compressed stream";
constexpr char kForeignRoot[] = "The archive holds no backup session";
constexpr char kForeignElement[] = "The archive's list holds something else than backup sessions";
constexpr char kTooLargeFormat[] = "%llu bytes, more than a history text can hold";
constexpr char kUnreadable[] = "unreadable";

// A history text is Base64 of compressed data that inflates to at most the cap: anything larger is not one.
size_t maximumHistoryTextBytes() {
    return maximumInflatedBytes() / 3 * 8 + 1024;
}

// The whole text of a history file; none (with the reason) when it cannot be read or is far too large.
std::optional<std::string> readHistoryFile(const std::string& path, std::string& error) {
    if (const auto size = entrySizeAtPath(path); size && *size > maximumHistoryTextBytes()) {
        error = fnd::format(kTooLargeFormat, static_cast<unsigned long long>(*size));
        return std::nullopt;
    }
    auto text = readFileWithoutFollowingLinks(path, &error);
    if (!text && error.empty()) error = kUnreadable;
    return text;
}

// The file that an import names: a file URL, or what the application delegate hands over of one (the text after
// its "file://"). Either may carry escapes ("%20") and the host "localhost".
std::optional<std::string> importedFilePath(const std::string& address) {
    return fileURLPath(address.starts_with(kFileURLStart) ? address : kFileURLAuthority + address);
}

void removeReadFile(const std::string& path) {
    if (!Supervisor::sharedSupervisor().deleteFileAtPath(path)) {
        FND_LOG(fnd::format(kRemoveErrorFormat, std::string(kUnreadable), path));
    }
}

// Decodes under this run's context, a failure logged with the text's beginning (or all of it); none when it fails.
std::shared_ptr<DecodedSessionHistory> decodeLogged(const std::string& text, size_t loggedLength) {
    auto decoded = CydiaFileManager::decodeHistoryText(text, CydiaFileManager::sessionDecodeContext());
    if (decoded) return std::move(decoded).value();
    FND_LOG(fnd::format(kDecodingExceptionFormat, decoded.error(), text.size(), text.substr(0, loggedLength)));
    return nullptr;
}

// Dates closer than a second are the same session (its files are named to the second).
std::shared_ptr<BackupSession> sessionDatedOn(const CydiaFileManager::SessionList& sessions, fnd::Date date) {
    const auto found = std::find_if(sessions.begin(), sessions.end(), [&](const auto& session) {
        return std::fabs(session->sessionDate().timeIntervalSince(date)) < 1.0;
    });
    return found == sessions.end() ? nullptr : *found;
}

bool isKnownDate(const CydiaFileManager::SessionList& sessions, fnd::Date date) {
    return sessionDatedOn(sessions, date) != nullptr;
}

} // namespace

// ---- The text ----

std::optional<CydiaFileManager::SessionList> CydiaFileManager::decodedSessions(const std::string& text,
                                                                             size_t loggedLength) {
    const auto decoded = decodeLogged(text, loggedLength);
    if (!decoded) return std::nullopt;
    return decoded->sessions();
}

SessionDecodeContext CydiaFileManager::sessionDecodeContext() {
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    SessionDecodeContext context;
    context.cloudStorage = supervisor.isCloudStorage();
    context.devicePlatform = supervisor.devicePlatform();
    for (int i = 0; i < kStockAppKindCount; ++i) {
        const auto kind = static_cast<StockAppKind>(i);
        const std::string key = defaultSelectionKey(stockAppDefaultStem(kind), false);
        if (!supervisor.lowLevelKeyExists(key)) continue;
        if (kind == StockAppKind::Photos || kind == StockAppKind::Videos) {
            const auto albums = supervisor.lowLevelGetArrayPreferencesDataForKey(key);
            context.restoreDefaults[i] = albums && !albums->empty();
        } else {
            context.restoreDefaults[i] = supervisor.lowLevelGetBooleanPreferencesDataForKey(key);
        }
    }
    return context;
}

std::string CydiaFileManager::historyTextOf(const fnd::ArchiveObject& root) {
    return historyTextOf(root, sessionEncodeContext());
}

std::string CydiaFileManager::historyTextOf(const fnd::ArchiveObject& root, const SessionEncodeContext& context) {
    const ScopedSessionEncodeContext scope(context);
    const std::string archive = fnd::KeyedArchiver::archivedDataWithRootObject(root);
    const std::optional<std::string> compressed = zlibDeflate(archive);
    if (!compressed) throw fnd::FormatError(kCompressorFailed);
    return fnd::base64Encode(*compressed);
}

std::string CydiaFileManager::historyTextOf(const std::shared_ptr<BackupSession>& session) {
    return historyTextOf(fnd::ArchiveObject(session));
}

std::string CydiaFileManager::historyTextOf(const SessionList& sessions) {
    return historyTextOf(fnd::ArchiveObject::arrayOf(sessions, fnd::Mutability::Mutable));
}

fnd::Result<std::shared_ptr<DecodedSessionHistory>>
CydiaFileManager::decodeHistoryText(std::string_view text, const SessionDecodeContext& context) {
    const std::optional<std::string> compressed = fnd::base64Decode(text, fnd::Base64Decoding::Strict);
    if (!compressed) return fnd::failure(kNotBase64);
    const std::optional<std::string> archive = zlibInflate(*compressed);
    if (!archive) return fnd::failure(kNotCompressed);
    SessionList sessions;
    bool isList = false;
    try {
        const fnd::ArchiveObject root = fnd::KeyedUnarchiver::unarchiveObjectWithData(*archive, archivableClassNames());
        if (auto session = root.as<BackupSession>()) {
            sessions.push_back(std::move(session));
        } else if (root.isArray()) {
            isList = true;
            for (const fnd::ArchiveObject& element : root.elements()) {
                auto session = element.as<BackupSession>();
                if (!session) return fnd::failure(kForeignElement);
                sessions.push_back(std::move(session));
            }
        } else {
            return fnd::failure(kForeignRoot);
        }
    } catch (const fnd::FormatError& error) {
        return fnd::failure(std::string(error.what()));
    }
    for (const auto& session : sessions) session->completeDecoding(context);
    return std::make_shared<DecodedSessionHistory>(std::move(sessions), isList);
}

// ---- History files ----

std::shared_ptr<DecodedBackupHistory> CydiaFileManager::retrieveBackupDataFromPath(const std::string& path) {
    if (path.empty()) {
        FND_LOG(kNilPathMessage);
        return nullptr;
    }
    if (!isFileAtPath(path)) {
        FND_LOG(fnd::format(kMissingDataFormat, kPathClassName, path));
        return nullptr;
    }
    FND_LOG(fnd::format(kLoadingDataFormat, path));
    std::string error;
    const std::optional<std::string> text = readHistoryFile(path, error);
    if (!text) {
        FND_LOG(fnd::format(kReadErrorFormat, error, path));
        return nullptr;
    }
    removeReadFile(path);
    return decodeLogged(*text, kLoggedTextLength);
}

bool CydiaFileManager::hasBackupSessionDatedOn(fnd::Date date) { return backupSessionDatedOn(date) != nullptr; }

std::shared_ptr<BackupSession> CydiaFileManager::backupSessionDatedOn(fnd::Date date) {
    return backupSessions_.withItems([&](const SessionList& sessions) { return sessionDatedOn(sessions, date); });
}

void CydiaFileManager::appendUnknownSessionsLocked(const SessionList& sessions) {
    backupSessions_.withItems([&](SessionList& known) {
        for (const auto& session : sessions) {
            if (isKnownDate(known, session->sessionDate())) {
                FND_LOG(fnd::format(kKnownSessionFormat, session->description()));
                continue;
            }
            known.push_back(session);
        }
    });
}

void CydiaFileManager::processBackupData(const std::shared_ptr<DecodedBackupHistory>& data, bool withNotification) {
    const auto decoded = std::dynamic_pointer_cast<DecodedSessionHistory>(data);
    if (!decoded || decoded->sessions().empty()) {
        FND_LOG(kNullSessionMessage);
    } else {
        auto held = backupSessions_.lock();
        appendUnknownSessionsLocked(decoded->sessions());
        if (currentBackupSession()) {
            backupSessions_.sortByCompare();
        } else {
            // The first merge of a load keeps the stored order and shows the last session.
            const SessionList merged = backupSessions_.items();
            if (!merged.empty()) setCurrentBackupSession(merged.back());
        }
    }

    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const size_t count = backupSessions_.size();
    if (count >= 2 && withNotification && supervisor.isCloudStorage()) {
        const auto engine = supervisor.currentStorageEngine();
        const auto files = engine ? engine->existingFiles() : std::nullopt;
        if (files && files->size() == count) {
            fnd::NotificationCenter::shared().post(kBackupHistoryLoadedNotification);
            return;
        }
    }
    if (fInitialState_) {
        // A load: it has read the newest session only, and shows the one the user chose when that is still stored.
        takeBackChosenSession();
        buildOldRepositorySources();
        processLoadedPackages();
    }
    fInitialState_ = false;
}

// ---- Import ----

void CydiaFileManager::importData() {
    const std::optional<std::string> address = dataToImport();
    if (!address) return;
    setDataToImport(std::nullopt);
    std::string error;
    const std::optional<std::string> path = importedFilePath(*address);
    if (!path) error = kNotAFileURL;
    const std::optional<std::string> text = path ? readHistoryFile(*path, error) : std::nullopt;
    if (!text) {
        // The user asked for this import: an unreadable file is told as plainly as one that does not decode.
        FND_LOG(fnd::format(kReadErrorFormat, error, *address));
        showAlert(fnd::localizedString(kWarningKey), fnd::localizedString(kBackupCorruptedKey));
        return;
    }
    const auto decoded = decodeLogged(*text, text->size());
    const std::shared_ptr<BackupSession> session =
        decoded && !decoded->isList() && !decoded->sessions().empty() ? decoded->sessions().front() : nullptr;
    if (!session) {
        // The file stays where it is, so that nothing the user handed in is lost.
        FND_LOG(fnd::format(kNotASessionFormat, *path));
        showAlert(fnd::localizedString(kWarningKey), fnd::localizedString(kBackupCorruptedKey));
        return;
    }
    removeReadFile(*path);

    sImportShareStatsPackages(*session);
    const std::string title = session->title().value_or("");
    if (!title.ends_with(kImportedSuffix)) session->setTitle(title + kImportedSuffix);
    setCurrentBackupSession(session);
    {
        auto held = backupSessions_.lock();
        const SessionList known = backupSessions_.items();
        const bool present =
            std::any_of(known.begin(), known.end(), [&](const auto& other) { return other->isEqual(*session); });
        if (!present) {
            backupSessions_.append(session);
            backupSessions_.sortByCompare();
        }
    }
    // The rebuild appends to the old sections: left as they were, they would still list the previous session's
    // packages beside the imported ones.
    resetOldData();
    processLoadedPackages();
}

// ---- Observers of sessions handed over by other parts ----

void CydiaFileManager::handleDataReceived(const fnd::Notification& notification) {
    const auto* received = notification.objectAs<std::shared_ptr<BackupSession>>();
    if (!received || !*received) return;
    const std::shared_ptr<BackupSession> session = *received;
    {
        auto held = backupSessions_.lock();
        if (hasBackupSessionDatedOn(session->sessionDate())) {
            FND_LOG(fnd::format(kKnownSessionFormat, session->description()));
            return;
        }
        backupSessions_.append(session);
        backupSessions_.sortByCompare();
    }
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // "Imported" is said only of a session the storage took: one it refused would be listed until the next load and
    // then be gone.
    bool stored = false;
    if (supervisor.isCloudStorage()) {
        stored = uploadToCloud(session).ok();
        if (!stored) backupSessions_.withItems([&](List<BackupSession>& sessions) { std::erase(sessions, session); });
    } else {
        // The address-book store takes this session off the list again when the record is not saved.
        stored = storeInAddressbook(session).ok();
    }
    if (!stored) {
        FND_LOG(fnd::format(kImportNotStoredFormat, session->description()));
        showAlert(fnd::localizedString(kWarningKey),
                  fnd::localizedFormat(kImportNotStoredKey, supervisor.storageEngineName()));
        return;
    }
    fnd::NotificationCenter::shared().post(kDataImportedNotification, session);
    FND_LOG(fnd::format(kImportedFormat, session->description()));
}

void CydiaFileManager::handleDropboxDataReceived(const fnd::Notification& notification) {
    const auto* text = notification.objectAs<std::string>();
    if (!text) return;
    const std::optional<SessionList> sessions = decodedSessions(*text, text->size());
    if (!sessions) return;
    auto held = backupSessions_.lock();
    appendUnknownSessionsLocked(*sessions);
    backupSessions_.sortByCompare();
}

} // namespace tessaly
