// The SugarSync backend: creation, login, sign-out, free space and the entries it keeps.
#include "storage/sugarsync/SugarSyncHelper.h"

#include "storage/DeviceFolderName.h"

#include "core/MyReachability.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/threads/MainQueue.h"
#include "net/UrlEncoding.h"
#include "storage/CloudBackendSupport.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kDisconnected[] = "Disconnected!";
constexpr double kBytesPerMiB = 1048576.0;


} // namespace

std::shared_ptr<SugarSyncHelper> sharedSugarSyncHelper() { return SharedBackend<SugarSyncHelper>::get(); }

std::shared_ptr<SugarSyncHelper> SugarSyncHelper::createSugarSyncHelper() {
    auto helper = std::make_shared<SugarSyncHelper>(Private{});
    const auto earlier = SharedBackend<SugarSyncHelper>::replace(helper);
    // Someone may still hold the earlier backend, so its timers are stopped here instead of
    // waiting for its destructor.
    if (earlier) earlier->client()->invalidateTimers();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const auto login = SugarSyncWrapper::storedLogin();
    const auto password = SugarSyncWrapper::storedPassword();
    // A login is resumed only with a network and both stored values. Otherwise SugarSync cannot
    // stay the current storage, and local takes its place; when another storage is current, the
    // supervisor resets to its default.
    if (MyReachability::isConnectedToNetwork() && login && password) {
        helper->client()->resumeStoredLogin(*login, *password);
    } else if (supervisor.isStorageSugarSync()) {
        supervisor.setStorageToLocal();
    } else {
        supervisor.resetStorageToDefault();
    }
    logBackendCreated("SugarSyncHelper");
    return helper;
}

void SugarSyncHelper::unlink() {
    // The live client holds the login and password for its keep-alive: they go too.
    if (auto live = sharedSugarSyncHelper()) live->client()->forgetAccount();
    SugarSyncWrapper::unlink();
}

SugarSyncHelper::SugarSyncHelper(Private) {
    setWrapper(SugarSyncWrapper::create());
}

SugarSyncHelper::~SugarSyncHelper() { client()->invalidateTimers(); }

void SugarSyncHelper::connect() {
    client()->loginInteractively(true, SugarSyncWrapper::storedLogin(), SugarSyncWrapper::storedPassword());
}

void SugarSyncHelper::loginInteractively(bool interactive, std::optional<std::string> login,
                                         std::optional<std::string> password) {
    client()->loginInteractively(interactive, std::move(login), std::move(password));
}

void SugarSyncHelper::disconnect() {
    client()->disconnect();
    FND_LOG(kDisconnected);
}

// Without a network this answers false even while the client still counts itself as logged in.
bool SugarSyncHelper::isLoggedIn() const { return MyReachability::isConnectedToNetwork() && client()->isLoggedIn(); }

// Waits for reads that refreshFreeSpace() handed over, then answers in MiB: a limit of 5368709120
// bytes with 1073741824 used gives 4096. An unknown quota, or usage above the limit, gives 0, so
// the subtraction cannot go below zero.
double SugarSyncHelper::freeSpace() const {
    accountReads_.waitUntilIdleOffMainThread();
    const auto quota = client()->quota();
    if (!quota || quota->limit < quota->usage) return 0;
    return static_cast<double>(quota->limit - quota->usage) / kBytesPerMiB;
}

// On the main thread the read is dispatched, because waiting for the login would block it; on
// another thread it has ended when this returns. The weak pointer keeps a waiting read from
// holding the backend alive.
void SugarSyncHelper::refreshFreeSpace() {
    std::weak_ptr<SugarSyncHelper> weak = weak_from_this();
    const auto read = [weak] {
        if (auto self = weak.lock()) {
            self->client()->waitForLogin();
            self->client()->refreshFreeSpace();
        }
    };
    if (fnd::MainQueue::isMainThread()) {
        accountReads_.dispatch(read);
    } else {
        read();
    }
}

// The entries and listedFolders_ must be dropped together. A folder still marked as listed but
// without its entries would make child() answer "not there" without asking, and fileEntry() or
// ensureFolder() would then create a second item of the same name.
void SugarSyncHelper::flushCache() {
    std::lock_guard guard(entriesLock_);
    // This device's folder is looked for again: the program may have renamed or deleted it since.
    mainFolderRef_.reset();
    rootFolderRef_.reset();
    internalAvailableDeviceBackups_.reset();
    internalExistingFiles_.reset();
    listedFolders_.clear();
    madeHere_.clear();
    setExistingFiles(std::nullopt);
    setAvailableDeviceBackups({});
}

// The names are compared with deviceFolderName()'s result, so callers pass folder names in that
// form. An unset mainFolderRef_ equals no ref, which leaves the names to decide. Folders in
// madeHere_ are kept.
void SugarSyncHelper::forgetThisDeviceFolderIf(const std::string& ref, std::initializer_list<std::string> names) {
    const std::string device = deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    std::lock_guard guard(entriesLock_);
    const bool own = mainFolderRef_ == ref || std::find(names.begin(), names.end(), device) != names.end();
    if (!own) return;
    mainFolderRef_.reset();
    internalExistingFiles_.reset();
    listedFolders_.clear();
    setExistingFiles(std::nullopt);
}

std::optional<std::string> SugarSyncHelper::mainFolderRef() {
    {
        // The lock ends with this block, so it is not held here while the service folder is being
        // read.
        std::lock_guard guard(entriesLock_);
        if (mainFolderRef_) return mainFolderRef_;
    }
    // This device's folder is known once the service folder has been listed.
    if (client()->isLoggedIn()) (void)readDeviceFolders();
    std::lock_guard guard(entriesLock_);
    return mainFolderRef_;
}

// Keeps one entry per ref, the newest last. It does not mark the parent as listed, so child()
// still asks the server for other names in it.
void SugarSyncHelper::record(SugarSyncEntry entry) {
    std::lock_guard guard(entriesLock_);
    if (!internalExistingFiles_) internalExistingFiles_.emplace();
    std::erase_if(*internalExistingFiles_, [&](const SugarSyncEntry& known) { return known.ref == entry.ref; });
    internalExistingFiles_->push_back(std::move(entry));
}

// Remembers a new folder twice: among the entries, and in madeHere_ until a listing of its parent
// shows it. record() takes entriesLock_ again on the same thread, so the lock must be recursive.
void SugarSyncHelper::recordMade(const SugarSyncEntry& entry) {
    std::lock_guard guard(entriesLock_);
    std::erase_if(madeHere_, [&](const SugarSyncEntry& made) { return made.ref == entry.ref; });
    madeHere_.push_back(entry);
    record(entry);
}

// The caller holds entriesLock_. With y and z made in a folder whose listing is x, y, the result
// is x, y, z and only z stays in madeHere_; from then on the server's listing alone decides about
// y.
std::vector<SugarSyncEntry> SugarSyncHelper::withMadeHereLocked(const std::string& folderRef,
                                                                std::vector<SugarSyncEntry> listing) {
    std::erase_if(madeHere_, [&](const SugarSyncEntry& made) {
        return std::any_of(listing.begin(), listing.end(),
                           [&](const SugarSyncEntry& listed) { return listed.ref == made.ref; });
    });
    for (const SugarSyncEntry& made : madeHere_) {
        if (made.parentRef == folderRef) listing.push_back(made);
    }
    return listing;
}

// Also forgets what was made below the folder, level by level. For D holding S holding M, the
// first pass removes D and S and queues S, and the next removes M. Each queued ref belongs to an
// entry removed in the same pass, so the loop ends.
void SugarSyncHelper::forgetMadeHere(const std::string& ref) {
    std::lock_guard guard(entriesLock_);
    std::vector<std::string> gone = {ref};
    while (!gone.empty()) {
        const std::string next = std::move(gone.back());
        gone.pop_back();
        std::erase_if(madeHere_, [&](const SugarSyncEntry& made) {
            if (made.parentRef == next) gone.push_back(made.ref);
            return made.ref == next || made.parentRef == next;
        });
    }
}

SugarSyncHelper::Outcome<void> SugarSyncHelper::listInto(const std::string& folderRef) {
    // Asked before the lock is taken; a failure returns here with the known entries unchanged and
    // the folder not marked as listed.
    FND_TRY_ASSIGN(auto listing, client()->getFolderContent(folderRef));
    std::lock_guard guard(entriesLock_);
    if (!internalExistingFiles_) internalExistingFiles_.emplace();
    std::erase_if(*internalExistingFiles_, [&](const SugarSyncEntry& known) { return known.parentRef == folderRef; });
    for (SugarSyncEntry& entry : withMadeHereLocked(folderRef, std::move(listing))) {
        internalExistingFiles_->push_back(std::move(entry));
    }
    // Set for an empty folder too, so that a later miss in it needs no request.
    listedFolders_.insert(folderRef);
    return {};
}

// Compares the decoded name, so `name` is passed unencoded. An entry without a ref is skipped,
// since nothing could be requested with it, and a file does not answer for a folder of the same
// name.
std::optional<SugarSyncEntry> SugarSyncHelper::recordedChild(const std::string& parentRef, const std::string& name,
                                                             bool folder) const {
    std::lock_guard guard(entriesLock_);
    if (!internalExistingFiles_) return std::nullopt;
    for (const SugarSyncEntry& entry : *internalExistingFiles_) {
        if (entry.parentRef != parentRef || entry.ref.empty() || entry.decodedName() != name) continue;
        if (folder ? entry.isFolder() : entry.isFile()) return entry;
    }
    return std::nullopt;
}

// Three outcomes: the entry, an empty optional when the folder was listed without it, or the
// failure of the listing. Callers create only on the second, so a failed listing does not lead to
// a duplicate.
SugarSyncHelper::Outcome<std::optional<SugarSyncEntry>> SugarSyncHelper::child(const std::string& parentRef,
                                                                              const std::string& name, bool folder) {
    if (auto found = recordedChild(parentRef, name, folder)) return found;
    bool listed = false;
    {
        std::lock_guard guard(entriesLock_);
        listed = listedFolders_.count(parentRef) > 0;
    }
    // A folder is listed once; what another device adds later is not seen until the folder is
    // forgotten or listed again.
    if (listed) return std::optional<SugarSyncEntry>();
    FND_TRY(listInto(parentRef));
    return recordedChild(parentRef, name, folder);
}

// Walks down from this device's folder and creates nothing: {"a", "b"} finds "a" there, then "b"
// inside it. No components give the device's folder itself; a missing step, or an unknown device
// folder, gives an empty optional.
SugarSyncHelper::Outcome<std::optional<std::string>> SugarSyncHelper::folderAt(
    const std::vector<std::string>& components) {
    auto current = mainFolderRef();
    for (const std::string& component : components) {
        if (!current) return std::optional<std::string>();
        FND_TRY_ASSIGN(const auto found, child(*current, component, true));
        if (!found) return std::optional<std::string>();
        current = found->ref;
    }
    return current;
}

// An existing file's entry is reused, so storing the same name again does not create a second
// file.
SugarSyncHelper::Outcome<SugarSyncEntry> SugarSyncHelper::fileEntry(const std::string& name,
                                                                   const std::string& folderRef) {
    FND_TRY_ASSIGN(const auto existing, child(folderRef, name, false));
    if (existing) return *existing;
    FND_TRY_ASSIGN(const std::string ref, client()->createFile(name, kHistoryMediaType, folderRef));
    // The name is held percent-encoded because recordedChild() compares decodedName(): "a b" is
    // kept as "a%20b". createFile() hands back just the ref, so the data address is built from it.
    SugarSyncEntry entry{net::percentEncoded(name), ref, std::nullopt, "true", ref + "/data", folderRef};
    record(entry);
    return entry;
}

SugarSyncHelper::Outcome<void> SugarSyncHelper::ensureFolder(const std::string& name, const std::string& parentRef) {
    FND_TRY_ASSIGN(const auto existing, child(parentRef, name, true));
    if (existing) return {};
    FND_TRY_ASSIGN(const std::string ref, client()->createFolder(name, parentRef));
    // Goes through recordMade(), not record(), so that a listing of the parent that does not show
    // the new folder yet cannot drop it and have it made twice.
    recordMade({net::percentEncoded(name), ref, std::string(kSugarSyncFolderType), "", "", parentRef});
    return {};
}

} // namespace tessaly
