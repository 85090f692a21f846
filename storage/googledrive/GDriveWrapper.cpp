// The Google Drive client: sign-in, the structure load and the quota.
#include "storage/googledrive/GDriveWrapper.h"

#include "core/Alerts.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/NoticeBar.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"
#include "storage/StorageLayout.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kSignInPage[] = "GDriveConnect";

constexpr char kAuthenticationErrorTitle[] = "Authentication Error";
constexpr char kExpirationFormat[] = "Expiration date: %@";
constexpr char kRootListingErrorFormat[] = "Error <%@> while listing ROOT directory!";
constexpr char kRootCreationErrorFormat[] = "Error <%@> while creating ROOT directory!";
constexpr char kListingErrorFormat[] = "Error <%@> while listing <%@/%@> directory!";
constexpr char kCreationErrorFormat[] = "Error <%@> while creating <%@/%@> directory!";
constexpr char kQuotaErrorFormat[] = "An error occurred: %@";
constexpr char kQuotaFormat[] = "Quota: %.3fGB (%.3fGB in Trash) used out of %.3fGB";
constexpr char kErrorTitle[] = "Error";
constexpr char kAboutPath[] = "/drive/v3/about?fields=";
constexpr char kAboutFields[] = "user, storageQuota";
constexpr char kRootQueryFormat[] = "trashed=false and mimeType = '%@' and name = '%@'";
constexpr char kHomeQueryFormat[] = "trashed=false and mimeType = '%@' and '%@' in parents";
constexpr char kRootFields[] = "nextPageToken,kind,files(id,name)";
constexpr char kHomeFields[] = "nextPageToken,kind,files(id,name,mimeType)";
constexpr double kBytesPerMiB = 1048576.0;
constexpr double kBytesPerGiB = 1073741824.0;
// How long a caller waits for a structure load before it gives up.
constexpr double kStructureWaitSeconds = 600;
// Renames and creations of this device's folder before the load gives up.
constexpr int kHomeAttempts = 3;

bool sameIgnoringCase(std::string_view a, std::string_view b) { return fnd::textEquals(a, b, fnd::CaseInsensitive); }

// A number the service writes as text ("int64" fields) or as a number.
std::optional<double> numberOf(const fnd::Value& value) {
    if (value.isNumber()) return value.asReal();
    if (!value.isString()) return std::nullopt;
    try {
        return std::stod(value.asString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void postOnMainQueue(const char* name) {
    fnd::MainQueue::async([name] { fnd::NotificationCenter::shared().post(name); });
}

} // namespace

std::shared_ptr<GDriveWrapper> GDriveWrapper::create() {
    auto wrapper = std::make_shared<GDriveWrapper>(Private{});
    std::weak_ptr<GDriveWrapper> weak = wrapper;
    wrapper->cancelObserver_ =
        fnd::NotificationCenter::shared().addObserver(kOperationCanceledNotification, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->handleOperationCanceled();
        });
    wrapper->flushCache();
    return wrapper;
}

void GDriveWrapper::unlink() {
    GDriveAuthorization::removeStored();
    FND_LOG(kUnlinkedText);
}

GDriveWrapper::GDriveWrapper(Private) : authorization_(std::make_shared<GDriveAuthorization>()) {}

GDriveWrapper::~GDriveWrapper() { fnd::NotificationCenter::shared().removeObserver(cancelObserver_); }

void GDriveWrapper::linkFromController() {
    std::weak_ptr<GDriveWrapper> weak = weak_from_this();
    Supervisor::sharedSupervisor().trackPageview(kSignInPage);
    authorization_->signIn([weak](GDriveAuthorization::SignInEnd end) {
        auto self = weak.lock();
        if (!self) return;
        if (!end.error) {
            if (auto expiry = self->authorization_->expirationDate()) {
                FND_LOG(fnd::format(kExpirationFormat, fnd::Value::date(*expiry)));
            }
            Supervisor::sharedSupervisor().setStorageToGDrive();
            self->flushCache();
            postOnMainQueue(kGDriveConnectedNotification);
            return;
        }
        // Only a fault is shown: the user who gave up knows it.
        if (!end.canceled) showAlert(kAuthenticationErrorTitle, *end.error);
        self->authorization_->forget();
        postOnMainQueue(kGDriveDisconnectedNotification);
    });
}

void GDriveWrapper::disconnect() {
    GDriveAuthorization::removeStored();
    authorization_->forget();
    postOnMainQueue(kGDriveDisconnectedNotification);
}

void GDriveWrapper::handleOperationCanceled() {
    ++cancelGeneration_;
    flushCache();
    FND_LOG(kCanceledDoneText);
}

void GDriveWrapper::flushCache() {
    uint64_t generation = 0;
    {
        std::lock_guard guard(stateLock_);
        generation = ++requestedGeneration_;
        latestFlush_ = generation;
    }
    initialized_ = false;
    std::weak_ptr<GDriveWrapper> weak = weak_from_this();
    setUp_.dispatch([weak, generation] {
        if (auto self = weak.lock()) self->loadStructure(generation);
    });
}

void GDriveWrapper::markLoaded(uint64_t generation) {
    {
        std::lock_guard guard(stateLock_);
        loadedGeneration_ = std::max(loadedGeneration_, generation);
    }
    loaded_.notify_all();
}

bool GDriveWrapper::structureLoaded() const {
    std::lock_guard guard(stateLock_);
    return loadedGeneration_ >= requestedGeneration_;
}

bool GDriveWrapper::waitForStructure() const {
    std::unique_lock guard(stateLock_);
    const uint64_t wanted = requestedGeneration_;
    fnd::Clock& clock = fnd::Clock::shared();
    return clock.waitUntil(guard, loaded_, clock.now() + kStructureWaitSeconds,
                           [&] { return loadedGeneration_ >= wanted; });
}

void GDriveWrapper::loadStructure(uint64_t generation) {
    auto held = lock();
    {
        std::lock_guard guard(stateLock_);
        // A later flush loads again: this one would only be overwritten.
        if (generation < latestFlush_) {
            loadedGeneration_ = std::max(loadedGeneration_, generation);
            loaded_.notify_all();
            return;
        }
        rootDirectory_.reset();
        homeDirectory_.reset();
        devices_.clear();
        deviceOrder_.clear();
        existing_.clear();
        listedSessions_.clear();
    }
    foldersListed_ = false;
    records_.clear();
    // The load runs between operations (a flush after a cancellation, say): the error text an operation left for
    // its caller stays, and the load keeps its own apart.
    loadingStructure_ = true;
    clearError();
    if (authorization_->canAuthorize()) {
        readQuota();
        // Nothing is made here: the folders come with the first thing stored.
        if (initializeRootDirectory(false) && initializeHomeDirectory(kHomeAttempts, false)) {
            foldersListed_ = true;
            if (homeDirectory()) {
                loadCurrentDeviceBackups();
            } else {
                initialized_ = true;
            }
        }
    }
    loadingStructure_ = false;
    markLoaded(generation);
}

std::optional<RemoteItem> GDriveWrapper::lookForHomeDirectory() {
    if (auto home = homeDirectory()) return home;
    if (!initializeRootDirectory(false) || !initializeHomeDirectory(kHomeAttempts, false)) return std::nullopt;
    foldersListed_ = true;
    return homeDirectory();
}

std::optional<RemoteItem> GDriveWrapper::ensureHomeDirectory() {
    if (auto home = homeDirectory()) return home;
    // A structure load that failed left its error: nothing is made on a guess.
    if (!foldersListed_) return std::nullopt;
    if (!initializeRootDirectory(true) || !initializeHomeDirectory(kHomeAttempts, true)) return std::nullopt;
    return homeDirectory();
}

bool GDriveWrapper::initializeRootDirectory(bool create) {
    const auto folders = listFiles(fnd::format(kRootQueryFormat, kFolderMimeType, kStorageRootFolderName), kRootFields);
    if (!folders) {
        FND_LOG(fnd::format(kRootListingErrorFormat, currentError().value_or("")));
        return false;
    }
    std::optional<RemoteItem> root;
    if (!folders->empty()) {
        root = folders->back().item;
    } else if (!create) {
        return true;
    } else {
        root = createFolder(kStorageRootFolderName, std::nullopt);
        if (!root) {
            FND_LOG(fnd::format(kRootCreationErrorFormat, currentError().value_or("")));
            return false;
        }
    }
    root->isFolder = true;
    std::lock_guard guard(stateLock_);
    rootDirectory_ = root;
    return true;
}

bool GDriveWrapper::initializeHomeDirectory(int attempts, bool create) {
    const auto listedRoot = rootDirectory();
    if (!listedRoot) {
        // No service folder: no device has stored anything.
        std::lock_guard guard(stateLock_);
        devices_.clear();
        deviceOrder_.clear();
        return true;
    }
    const RemoteItem root = *listedRoot;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string name = supervisor.deviceName();
    const std::string uid = supervisor.deviceUID();
    const auto folders = listFiles(fnd::format(kHomeQueryFormat, kFolderMimeType, driveQueryText(root.id)), kHomeFields);
    if (!folders) {
        FND_LOG(fnd::format(kListingErrorFormat, currentError().value_or(""), root.name, name));
        return false;
    }
    std::optional<RemoteItem> home;
    std::optional<RemoteItem> identifierFolder;
    {
        std::lock_guard guard(stateLock_);
        devices_.clear();
        deviceOrder_.clear();
        for (const DriveFile& folder : *folders) {
            // A name from the service joins our paths only as one plain component.
            if (!dev::isPlainPathComponent(folder.item.name)) continue;
            if (!devices_.count(folder.item.name)) deviceOrder_.push_back(folder.item.name);
            devices_[folder.item.name] = folder.item;
            if (sameIgnoringCase(folder.item.name, name)) {
                home = folder.item;
            } else if (!uid.empty() && sameIgnoringCase(folder.item.name, uid)) {
                identifierFolder = folder.item;
            }
        }
        if (home) homeDirectory_ = home;
    }
    if (home) return true;
    if (attempts <= 0) return false;
    if (identifierFolder) {
        FND_LOG(fnd::format(kMigratingFormat, uid, name));
        if (!renameFile(identifierFolder->id, name)) {
            FND_LOG(fnd::format(kMigrationFailedFormat, uid, name, currentError().value_or("")));
            return false;
        }
        FND_LOG(fnd::format(kMigratedFormat, uid, name));
        return initializeHomeDirectory(attempts - 1, create);
    }
    if (!create) return true;
    // A new device folder is made under the identifier and renamed to the device name, as a folder of an earlier
    // version is.
    const std::string first = uid.empty() ? name : uid;
    if (!createFolder(first, root.id)) {
        FND_LOG(fnd::format(kCreationErrorFormat, currentError().value_or(""), root.name, first));
        return false;
    }
    return initializeHomeDirectory(attempts - 1, create);
}

bool GDriveWrapper::loadCurrentDeviceBackups() {
    const RemoteItem home = *homeDirectory();
    const auto entries = listChildren(home.id, false);
    if (!entries) {
        FND_LOG(fnd::format(kListingErrorFormat, currentError().value_or(""), kStorageRootFolderName, home.name));
        initialized_ = true;
        return false;
    }
    records_.clear();
    std::vector<std::string> names;
    for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
        const RemoteItem& item = entry->item;
        if (!dev::isPlainPathComponent(item.name)) continue;
        if (item.isFolder) {
            records_.put(item.name, item);
        } else if (isHistoryFileName(item.name)) {
            records_.put(item.name, item);
            names.push_back(item.name);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    {
        std::lock_guard guard(stateLock_);
        existing_ = std::move(names);
    }
    initialized_ = true;
    return true;
}

bool GDriveWrapper::listDeviceFolder() {
    clearError();
    if (!homeDirectory()) return false;
    {
        std::lock_guard guard(stateLock_);
        listedSessions_.clear();
    }
    return loadCurrentDeviceBackups();
}

std::vector<std::string> GDriveWrapper::availableDeviceBackups() const {
    std::lock_guard guard(stateLock_);
    return deviceOrder_;
}

std::vector<std::string> GDriveWrapper::existingFiles() const {
    std::lock_guard guard(stateLock_);
    return existing_;
}

std::optional<RemoteItem> GDriveWrapper::homeDirectory() const {
    std::lock_guard guard(stateLock_);
    return homeDirectory_;
}

std::optional<std::string> GDriveWrapper::structureError() const {
    std::lock_guard guard(stateLock_);
    return structureError_;
}

std::optional<RemoteItem> GDriveWrapper::rootDirectory() const {
    std::lock_guard guard(stateLock_);
    return rootDirectory_;
}

double GDriveWrapper::freeSpace() const {
    // The main thread never waits for the network: there the quota read last answers (none yet: unknown).
    if (!(fnd::MainQueue::isMainThread() ? structureLoaded() : waitForStructure())) return kUnknownFreeSpace;
    std::optional<std::string> error;
    {
        std::lock_guard guard(stateLock_);
        error = quotaError_ ? quotaError_ : structureError_;
    }
    if (error) {
        showAlert(kErrorTitle, *error);
        return kUnknownFreeSpace;
    }
    return quotaTotal_ - quotaUsed_;
}

void GDriveWrapper::refreshFreeSpace() {
    // The request must not hold up the main thread: it runs as a load that freeSpace() waits for.
    if (!fnd::MainQueue::isMainThread()) {
        auto held = lock();
        readQuota();
        return;
    }
    uint64_t generation = 0;
    {
        std::lock_guard guard(stateLock_);
        generation = ++requestedGeneration_;
    }
    std::weak_ptr<GDriveWrapper> weak = weak_from_this();
    setUp_.dispatch([weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            auto held = self->lock();
            self->readQuota();
        }
        self->markLoaded(generation);
    });
}

void GDriveWrapper::readQuota() {
    clearError();
    setQuotaError(std::nullopt);
    const auto answer = send(request("GET", GDriveAuthorization::apiHost() + kAboutPath + net::percentEncoded(kAboutFields)),
                             kRetryCap);
    if (!answer || !succeeded(*answer)) {
        FND_LOG(fnd::format(kQuotaErrorFormat, currentError().value_or("")));
        return setQuotaError(currentError());
    }
    const auto body = net::jsonObject(answer->body);
    if (!body) {
        fail(kGDriveUnreadableAnswer);
        return setQuotaError(kGDriveUnreadableAnswer);
    }
    const fnd::Value& quota = (*body)["storageQuota"];
    const double limit = numberOf(quota["limit"]).value_or(kUnlimitedQuota * kBytesPerMiB);
    const double used = numberOf(quota["usageInDrive"]).value_or(0);
    const double trash = numberOf(quota["usageInDriveTrash"]).value_or(0);
    quotaTotal_ = limit / kBytesPerMiB;
    quotaUsed_ = used / kBytesPerMiB;
    if ((*body)["user"]["emailAddress"].isString()) authorization_->setUserEmail((*body)["user"]["emailAddress"].asString());
    FND_LOG(fnd::format(kQuotaFormat, used / kBytesPerGiB, trash / kBytesPerGiB, limit / kBytesPerGiB));
}

void GDriveWrapper::setQuotaError(std::optional<std::string> text) {
    std::lock_guard guard(stateLock_);
    quotaError_ = std::move(text);
}

std::string GDriveWrapper::progressText(bool downloading, double fraction, double kibPerSecond) {
    return TransferBar::progressText(downloading, fraction, kibPerSecond * 1024, TransferBar::RateDigits::Whole);
}

void GDriveWrapper::updateProgress(bool downloading, double fraction, double bytesPerSecond) {
    if (!transferBar_.isNewStep(fraction)) return;
    const std::string text = fraction > 0 ? progressText(downloading, fraction, bytesPerSecond / 1024)
                                          : std::string(TransferBar::kDoneText);
    transferBar_.whenShown([text](gui::NoticeBar& bar) { bar.setText(text, false); });
    Supervisor::sharedSupervisor().notifyProgress(std::min(fraction, 0.99999), std::nullopt);
}

} // namespace tessaly
