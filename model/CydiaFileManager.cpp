// CydiaFileManager: creation, its state and the question whether anything is selected.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/ArchivableFolder.h"
#include "model/PackageSection.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"
#include "model/SHSHBlob.h"
#include "model/WebClip.h"

#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/settings/Keychain.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Queue.h"


namespace tessaly {

namespace {

constexpr char kInitializedMessage[] = "CydiaFileManager initialized!";
constexpr int32_t kDefaultSplitSizeInMegaBytes = 20;
// Joined by ";", so each step runs whatever the one before it returned. "-y" answers the prompts
// of the two removing steps, as the command runs in the background with nobody to reply.
constexpr char kPackageCacheCleanupCommand[] =
    "apt-get purge; apt-get -y autoremove; apt-get check; apt-get clean; apt-get -y autoclean";

constexpr char kKeychainReadFailedFormat[] = "Couldn't read the backup password: %@";

// The reusable backup password, when the user chose to keep one.
std::optional<std::string> storedBackupPassword() {
    // A Keychain that cannot be read counts as no stored password. The error must not leave this
    // function, because the manager's constructor calls it and would fail with it. An item that is
    // not a string also gives none.
    try {
        const std::optional<fnd::Value> item = fnd::Keychain::shared().read(kBackupEncryptionKeyItem);
        if (item && item->isString()) return item->asString();
    } catch (const fnd::KeychainError& error) {
        FND_LOG(fnd::format(kKeychainReadFailedFormat, error.what()));
    }
    return std::nullopt;
}

} // namespace

// `error` is written only on failure and otherwise keeps what the caller had in it, so the return
// value is what tells success.
bool CydiaFileManager::writeFileText(const std::string& path, const std::string& text, bool createNew,
                                     std::string& error) {
    const fnd::FileResult<void> written = createNew ? fnd::createFile(path, text) : fnd::overwriteFile(path, text);
    if (!written) error = written.error().text;
    return written.ok();
}

// The local static is initialised once even when several threads ask at the same time. It keeps a
// reference of its own, so the shared manager lives until the program's statics are destroyed.
std::shared_ptr<CydiaFileManager> CydiaFileManager::sharedCydiaFileManager() {
    static const std::shared_ptr<CydiaFileManager> shared = [] {
        auto manager = create();
        FND_LOG(kInitializedMessage);
        return manager;
    }();
    return shared;
}

// Creation has two steps because start() needs weak_from_this(), which is empty until a shared_ptr
// owns the object; the constructor could not register the observers itself.
std::shared_ptr<CydiaFileManager> CydiaFileManager::create() {
    auto manager = std::make_shared<CydiaFileManager>(Private{});
    loadDefaultLists();
    manager->start();
    return manager;
}

CydiaFileManager::CydiaFileManager(Private) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // The setting itself, not its mirror: start-up makes the data manager before it fills the mirrors.
    if (supervisor.lowLevelGetBooleanPreferencesDataForKey(kUseSameEncryptionKeyEnabled))
        encryptionKey_ = storedBackupPassword();

    int32_t splitSize = static_cast<int32_t>(supervisor.lowLevelGetNumberPreferencesDataForKey(kSplitSizeInMegaBytes).asInteger());
    // A size of 0 is replaced by 20 and written back, so that later readers of the preference find
    // the same size as this manager uses.
    if (splitSize == 0) {
        splitSize = kDefaultSplitSizeInMegaBytes;
        supervisor.lowLevelStorePreferencesData(fnd::Value(splitSize), kSplitSizeInMegaBytes);
    }
    splitSizeInMegaBytes_ = splitSize;
}

void CydiaFileManager::start() {
    // Weak on purpose: an observer holding a strong reference would keep the manager alive, and
    // the destructor, which removes the observers, would not run.
    const std::weak_ptr<const void> owner = weak_from_this();
    auto& center = fnd::NotificationCenter::shared();
    observerTokens_.push_back(center.addObserverOnMainQueue(
        kAllAlbumsAccountedNotification, owner, [this](const fnd::Notification&) { handleAllAlbumsAccounted(); }));
    observerTokens_.push_back(center.addObserver(kTransfertDataReceivedNotification, owner,
                                                 [this](const fnd::Notification& n) { handleDataReceived(n); }));
    observerTokens_.push_back(center.addObserver(
        kDropboxFileDownloadedNotification, owner, [this](const fnd::Notification& n) { handleDropboxDataReceived(n); }));

    // The folder catalogue's default lists first, then the package cache.
    fnd::Queue& background = fnd::globalQueue(fnd::QueuePriority::Background);
    // Neither task captures the manager, so both may still run after it is gone.
    background.async([] { ArchivableFolder::initialize(&CydiaFileManager::savedDefaultList); });
    background.async([] { Supervisor::sharedSupervisor().systemExecute(kPackageCacheCleanupCommand); });
}

CydiaFileManager::~CydiaFileManager() {
    auto& center = fnd::NotificationCenter::shared();
    // The handlers capture a bare `this`, so each registration made in start() is taken back here.
    for (const auto token : observerTokens_) center.removeObserver(token);
    removeOldNoteFolder();
}

void CydiaFileManager::handleAllAlbumsAccounted() {
    // The strong reference keeps the photo manager alive across both reads. When it is already
    // gone, the sizes keep their last values.
    const std::shared_ptr<PhotoVideoReceiver> manager = photoVideoManager();
    if (!manager) return;
    setPhotosDataSize(manager->selectedPhotoSize());
    setVideosDataSize(manager->selectedVideoSize());
}

// ---- State ----

std::shared_ptr<BackupSession> CydiaFileManager::currentBackupSession() const {
    // The accessors of this section copy under stateLock_. A caller keeps its session alive
    // through the returned pointer even if another thread sets a new one meanwhile.
    std::lock_guard guard(stateLock_);
    return currentBackupSession_;
}

void CydiaFileManager::setCurrentBackupSession(std::shared_ptr<BackupSession> session) {
    std::lock_guard guard(stateLock_);
    currentBackupSession_ = std::move(session);
}

std::optional<std::string> CydiaFileManager::errorMsg() const {
    std::lock_guard guard(stateLock_);
    return errorMsg_;
}

void CydiaFileManager::setErrorMsg(std::optional<std::string> message) {
    std::lock_guard guard(stateLock_);
    errorMsg_ = std::move(message);
}

std::optional<std::string> CydiaFileManager::backupTitle() const {
    std::lock_guard guard(stateLock_);
    return backupTitle_;
}

void CydiaFileManager::setBackupTitle(std::optional<std::string> title) {
    std::lock_guard guard(stateLock_);
    backupTitle_ = std::move(title);
}

std::optional<std::string> CydiaFileManager::backupDescription() const {
    std::lock_guard guard(stateLock_);
    return backupDescription_;
}

void CydiaFileManager::setBackupDescription(std::optional<std::string> description) {
    std::lock_guard guard(stateLock_);
    backupDescription_ = std::move(description);
}

std::optional<std::string> CydiaFileManager::encryptionKey() const {
    std::lock_guard guard(stateLock_);
    return encryptionKey_;
}

void CydiaFileManager::setEncryptionKey(std::optional<std::string> password) {
    std::lock_guard guard(stateLock_);
    encryptionKey_ = std::move(password);
}

std::optional<std::string> CydiaFileManager::dataToImport() const {
    std::lock_guard guard(stateLock_);
    return dataToImport_;
}

void CydiaFileManager::setDataToImport(std::optional<std::string> path) {
    std::lock_guard guard(stateLock_);
    dataToImport_ = std::move(path);
}

// Held weakly: the data manager does not keep the photo manager alive, and whoever registers it
// has to own it.
void CydiaFileManager::setPhotoVideoManager(std::weak_ptr<PhotoVideoReceiver> manager) {
    std::lock_guard guard(stateLock_);
    photoVideoManager_ = std::move(manager);
}

std::shared_ptr<PhotoVideoReceiver> CydiaFileManager::photoVideoManager() const {
    // Gives null when no photo manager was set or the last one has been destroyed, so callers test
    // the result.
    std::lock_guard guard(stateLock_);
    return photoVideoManager_.lock();
}

// For a backup the manager itself receives the stock app data; for a restore the current session
// does, and the result is null when there is none.
std::shared_ptr<StockAppDataReceiver> CydiaFileManager::stockAppDataOfMode(bool backupMode) {
    if (backupMode) return shared_from_this();
    return currentBackupSession();
}

bool CydiaFileManager::isCurrentSessionEncrypted() {
    // The session is fetched once and kept, so a change by another thread between the test and the
    // call cannot leave a null pointer. Without a session the answer is false.
    const auto session = currentBackupSession();
    return session && session->isEncrypted();
}

std::shared_ptr<SizedApplication> CydiaFileManager::largestApplication() {
    std::lock_guard guard(stateLock_);
    return largestApplication_;
}

void CydiaFileManager::setLargestApplication(std::shared_ptr<Application> application) {
    std::lock_guard guard(stateLock_);
    largestApplication_ = std::move(application);
}

// ---- Anything selected ----

bool CydiaFileManager::isSelectedForMode(const CydiaFile& package) {
    // A package that is not top level never counts as selected here, whatever its two flags say.
    // Among the others, fBackupMode decides which flag is asked.
    if (!package.isTopLevel()) return false;
    return fBackupMode ? package.isBackupSelected() : package.isRestoreSelected();
}

// Stops at the first selected item it finds. Each mode has its own list of sources, so a new kind
// of item has to be added to every branch it belongs to; otherwise a selection of that kind alone
// is reported as nothing selected.
bool CydiaFileManager::hasAnythingSelected() {
    if (fBackupMode) {
        return hasSelectedItemOfList(currentPackages_) || countAppleStockApps() != 0 ||
               hasSelectedItemOfList(currentApplications_) || hasSelectedItemOfList(currentUserRepoSources_) ||
               hasSelectedItemOfList(currentPreferencesFiles_) || hasSelectedItemOfList(currentSpringBoardData_) ||
               ArchivableFolder::hasAnythingSelected();
    }
    // oldPackages_ belongs to the manager, not to the session, so it is asked before the test for
    // a session: a selected old package counts even without one.
    if (hasSelectedItemOfList(oldPackages_)) return true;
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    if (!session) return false;
    // The restore side asks the session's own lists. Besides the kinds the backup branch names, it
    // covers SHSH blobs and web clips.
    return session->countAppleStockApps() != 0 || hasSelectedItemOfList(session->applications()) ||
           hasSelectedItemOfList(session->repositorySources()) ||
           hasSelectedItemOfList(session->preferencesFileObjects()) ||
           hasSelectedItemOfList(session->springboardDataObjects()) || hasSelectedItemOfList(session->SHSHBlobs()) ||
           hasSelectedItemOfList(session->webclips()) || session->hasAnyArchivableFolderSelected();
}

} // namespace tessaly
