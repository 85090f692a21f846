// The SugarSync backend's operations of the storage interface.
#include "storage/sugarsync/SugarSyncHelper.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "net/UrlEncoding.h"
#include "storage/StorageLayout.h"
#include "storage/CloudBackendSupport.h"
#include "storage/DeviceFolderName.h"
#include "fnd/Localization.h"
#include "storage/web/HistoryUpload.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

// Most of these texts are for the log. Where one is handed to notFound() it is the failure's log
// text, while the localized message beside it comes from STORAGE_ITEM_NOT_FOUND.
constexpr char kRootFolderFormat[] = "rootFolderRef: %@";
constexpr char kMainFolderFormat[] = "mainFolderRef: %@";
constexpr char kDevicesFormat[] = "availableDeviceBackups: %@";
constexpr char kLoadingFormat[] = "Loading data for <%@>";
constexpr char kExistingFilesFormat[] = "%lu existingFiles: %@";
constexpr char kLatestFormat[] = "Latest backup data in <%@ @ %@>";
constexpr char kNoExistingFiles[] = "No existing data files!";
constexpr char kNoDeviceDataFormat[] = "Couldn't find data for <%@>";
constexpr char kNoDirectoryFormat[] = "Can't find directory <%@>";
constexpr char kNoDeviceFolder[] = "This device's folder on SugarSync is not set up";
constexpr char kCreatingServiceFolder[] = "'Tessaly' folder doesn't exist => Creating it...";
constexpr char kCreatingDeviceFormat[] = "Creating <%@> under 'Tessaly' folder...";
constexpr char kNoDeviceListing[] = "Couldn't list the device folders on SugarSync";
constexpr char kNoHistoryListing[] = "Couldn't list this device's folder on SugarSync";
constexpr char kNoSessionListingFormat[] = "Couldn't list this device's folder on SugarSync to delete <%@>: try again later.";
constexpr char kNotDeletedFormat[] = "SugarSync did not delete <%@>: try again later.";
constexpr char kNotRenamedFormat[] = "SugarSync did not rename <%@>: try again later.";


// The opening bracket is already in the text, so a size above 1 means that something was written
// after it and a comma is due. An empty list gives "()", and the names a and b give "(a, b)".
std::string joined(const std::vector<std::string>& names) {
    std::string text = "(";
    for (const std::string& name : names) text += (text.size() > 1 ? ", " : "") + name;
    return text + ")";
}

// Splits at each slash and keeps empty parts: "a/b" gives a and b, "a/" gives a and an empty part,
// and an empty path gives one empty part. The result therefore has at least one element, which
// loadFile() relies on when it takes back() and pop_back() without a test.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// What the program looked for on the storage and did not find there.
StorageFailure notFound(const std::string& logText) {
    return StorageFailure::of(StorageFailureCause::NotFound, fnd::localizedFormat("STORAGE_ITEM_NOT_FOUND", kSugarSyncServiceName),
                              logText);
}

} // namespace

// The public operations enter here once and the helpers they call in this file do not enter again.
// Both waits come before runOperation(), so the body starts with the login and the account reads
// settled, and nothing waits for them while the operation is already running.
void SugarSyncHelper::runSugarSyncOperation(const std::function<void()>& body) {
    client()->waitForLogin();
    accountReads_.waitUntilIdle();
    runOperation(body);
}

// Replaces the service folder's address, this device's folder and the device list together, so
// that they stem from one listing. There are three outcomes: the service folder is missing from a
// fresh briefcase listing, which is success with no devices; the briefcase could not be listed,
// which is a failure that leaves the old state; or the folder was listed and the state is
// replaced.
SugarSyncHelper::Outcome<void> SugarSyncHelper::readDeviceFolders() {
    auto root = client()->getBriefcaseFolderRef(kSugarSyncServiceFolder);
    // Not there at the last look: another device may have made it since.
    if (!root && client()->briefcaseListed()) {
        FND_TRY(client()->retrieveBriefcaseContents());
        root = client()->getBriefcaseFolderRef(kSugarSyncServiceFolder);
        if (!root) {
            std::lock_guard guard(entriesLock_);
            rootFolderRef_.reset();
            mainFolderRef_.reset();
            // An empty list that is set differs from one that is not set: it means that the
            // devices were looked for and there are none. deviceFolderEntry() then does not list
            // again, and readThisDeviceFolder() may report an empty history instead of a failure.
            internalAvailableDeviceBackups_.emplace();
            setAvailableDeviceBackups({});
            return {};
        }
    }
    FND_LOG(fnd::format(kRootFolderFormat, root.value_or("(null)")));
    // A listing that failed says nothing of what is there: what was known stays, nothing is filled from it.
    if (!root) return fnd::failure(notFound(kNoDeviceListing));
    // The request runs before entriesLock_ is taken and returns from here when it fails, so the
    // fields below are replaced only from a listing that succeeded.
    FND_TRY_ASSIGN(const auto listing, client()->getFolderContent(root));
    const std::string device = deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    std::vector<std::string> names;
    {
        std::lock_guard guard(entriesLock_);
        rootFolderRef_ = root;
        internalAvailableDeviceBackups_ = withMadeHereLocked(*root, listing);
        // This device's folder is the one listed now, or none: one renamed or deleted since is not kept.
        mainFolderRef_.reset();
        // The loop does not stop at a match. If two folders carry this device's name, both go into
        // the device list and mainFolderRef_ ends as the later one, the same that
        // deviceFolderEntry() picks when asked for the last.
        for (const SugarSyncEntry& entry : *internalAvailableDeviceBackups_) {
            const std::string name = entry.decodedName();
            if (!entry.isFolder() || !dev::isPlainPathComponent(name)) continue;
            names.push_back(deviceNameOfFolder(name));
            if (name == device) {
                mainFolderRef_ = entry.ref;
                FND_LOG(fnd::format(kMainFolderFormat, entry.ref));
            }
        }
    }
    FND_LOG(fnd::format(kDevicesFormat, joined(names)));
    setAvailableDeviceBackups(std::move(names));
    return {};
}

SugarSyncHelper::Outcome<void> SugarSyncHelper::readThisDeviceFolder() {
    FND_LOG(fnd::format(kLoadingFormat, Supervisor::sharedSupervisor().deviceName()));
    // This must come before the test of the device list below: looking for the folder may itself
    // list the service folder, and only after that does the list tell "no folder" from "not
    // known".
    const auto main = mainFolderRef();
    bool devicesListed = false;
    {
        std::lock_guard guard(entriesLock_);
        devicesListed = internalAvailableDeviceBackups_.has_value();
    }
    // No folder of this device is an empty history only when the device folders were listed; a listing that
    // failed leaves the history unknown, never empty.
    if (!main && !devicesListed) return fnd::failure(notFound(kNoHistoryListing));
    std::vector<SugarSyncEntry> listing;
    if (main) {
        FND_TRY_ASSIGN(listing, client()->getFolderContent(main));
    }
    std::vector<std::string> names;
    {
        std::lock_guard guard(entriesLock_);
        // The new list holds just the direct children of this device's folder, so entries read
        // earlier from session folders are gone. Their marks in listedFolders_ have to go in the
        // same locked step, or a folder would count as read while its entries are missing. With no
        // device folder both end up empty.
        internalExistingFiles_ = main ? withMadeHereLocked(*main, std::move(listing)) : std::vector<SugarSyncEntry>{};
        listedFolders_.clear();
        if (main) listedFolders_.insert(*main);
        for (const SugarSyncEntry& entry : *internalExistingFiles_) {
            const std::string name = entry.decodedName();
            if (entry.isFile() && isHistoryFileName(name) && dev::isPlainPathComponent(name)) names.push_back(name);
        }
    }
    // The order matters to loadMostRecentBackupSession(), which takes the last name as the newest
    // session; the names are built from the session dates.
    std::sort(names.begin(), names.end());
    FND_LOG(fnd::format(kExistingFilesFormat, static_cast<uint64_t>(names.size()), joined(names)));
    setExistingFiles(names);
    return {};
}

// Works from copies of the two addresses taken under the lock and then asks the service afresh,
// since the recorded entries cannot show what another device changed. It makes up to two listings:
// the service folder for this device's folder, then that folder for the session's.
SugarSyncHelper::Outcome<void> SugarSyncHelper::holdsRunsSession(const std::string& sessionFolder) {
    std::optional<std::string> device;
    std::optional<std::string> root;
    {
        std::lock_guard guard(entriesLock_);
        device = mainFolderRef_;
        root = rootFolderRef_;
    }
    // Nothing stored by this run yet: the history file makes this device's folder.
    if (!device) return {};
    const auto session = recordedChild(*device, sessionFolder, true);
    const auto changed = [&](const std::string& ref) -> Outcome<void> {
        // The list of names is empty, so the address alone decides whether this device's folder is
        // forgotten. The next lookup then has to search for it again and cannot go on storing into
        // the folder that changed.
        forgetThisDeviceFolderIf(*device, {});
        return fnd::failure(deviceFolderChanged(ref));
    };
    if (!root) return changed(*device);
    FND_TRY_ASSIGN(const auto devices, client()->getFolderContent(root));
    const std::string name = deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    if (std::none_of(devices.begin(), devices.end(), [&](const SugarSyncEntry& entry) {
            // Address and name must both match. The same address under another name is a folder
            // that was renamed, and the same name at another address is a different folder that
            // does not hold what this run stored.
            return entry.isFolder() && entry.ref == *device && entry.decodedName() == name;
        })) {
        return changed(*device);
    }
    // A run that recorded no session folder has nothing more to confirm, so the second listing is
    // spared.
    if (!session) return {};
    FND_TRY_ASSIGN(const auto entries, client()->getFolderContent(device));
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const SugarSyncEntry& entry) { return entry.isFolder() && entry.ref == session->ref; })) {
        return changed(session->ref);
    }
    return {};
}

SugarSyncHelper::Outcome<std::string> SugarSyncHelper::ensureMainFolderRef() {
    if (auto main = mainFolderRef()) return *main;
    auto root = client()->getBriefcaseFolderRef(kSugarSyncServiceFolder);
    if (!root) {
        FND_LOG(kCreatingServiceFolder);
        FND_TRY(client()->createBriefcaseFolder(kSugarSyncServiceFolder));
        // The address is taken from the briefcase contents, so they are read again after the
        // folder was made. If the folder does not show up even then, the call fails, as there is
        // no parent to make the device folder in.
        FND_TRY(client()->retrieveBriefcaseContents());
        root = client()->getBriefcaseFolderRef(kSugarSyncServiceFolder);
        if (!root) return fnd::failure(notFound(kNoDeviceFolder));
    }
    const std::string device = deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    FND_LOG(fnd::format(kCreatingDeviceFormat, device));
    FND_TRY(ensureFolder(device, *root));
    // Reading the device folders is what sets mainFolderRef_ and rootFolderRef_; making the folder
    // alone does not hand its address back. The reading merges in what this backend recorded as
    // made, so a new folder can be found although the service does not list it yet.
    FND_TRY(readDeviceFolders());
    std::lock_guard guard(entriesLock_);
    if (!mainFolderRef_) return fnd::failure(notFound(kNoDeviceFolder));
    return *mainFolderRef_;
}

// The lock is let go while the folders are read and taken again for the search, so a flush in
// between leaves an empty search and the result is none. With folders A and B of the same name,
// `last` false gives A and `last` true gives B. The entry is returned as a copy and stays usable
// after the lock is released.
SugarSyncHelper::Outcome<std::optional<SugarSyncEntry>> SugarSyncHelper::deviceFolderEntry(
    const std::string& deviceName, bool last) {
    const std::string name = deviceFolderName(deviceName);
    bool unread = false;
    {
        std::lock_guard guard(entriesLock_);
        unread = !internalAvailableDeviceBackups_;
    }
    if (unread) FND_TRY(readDeviceFolders());
    std::lock_guard guard(entriesLock_);
    std::optional<SugarSyncEntry> found;
    for (const SugarSyncEntry& entry : internalAvailableDeviceBackups_.value_or(std::vector<SugarSyncEntry>{})) {
        if (!entry.isFolder() || entry.ref.empty() || entry.decodedName() != name) continue;
        found = entry;
        if (!last) break;
    }
    return found;
}

void SugarSyncHelper::loadAvailableDeviceBackups() {
    runSugarSyncOperation([&] {
        const auto listed = readDeviceFolders();
        // Posted before the result is looked at, so whoever listens for it hears of the end of the
        // listing also when it failed; the failure itself goes through fail().
        fnd::NotificationCenter::shared().post(kAllDeviceDataAvailableNotification);
        if (!listed.ok()) return fail(listed.error());
        performSuccessSelector();
    });
}

void SugarSyncHelper::loadDefaultBackupDetails() {
    runSugarSyncOperation([&] {
        // Both results are dropped on purpose: this loads details ahead of need and reports
        // neither success nor failure. A failed read leaves the lists as they were, and a later
        // operation can read them again.
        if (!mainFolderRef()) (void)readDeviceFolders();
        (void)readThisDeviceFolder();
    });
}

void SugarSyncHelper::loadMostRecentBackupSession() {
    runSugarSyncOperation([&] {
        setErrorMessage(std::nullopt);
        bool unread = false;
        {
            std::lock_guard guard(entriesLock_);
            // All three are needed: a flush or an earlier partial read can leave one of them set
            // and another not.
            unread = !internalAvailableDeviceBackups_ || !internalExistingFiles_ || !existingFiles();
        }
        if (unread && client()->isLoggedIn()) {
            const auto devices = readDeviceFolders();
            if (const auto history = readThisDeviceFolder(); !history.ok()) {
                // When the device folders could not be read, the history most likely failed for
                // the same reason, so the first error is the one reported.
                return fail(devices.ok() ? history.error() : devices.error());
            }
        }
        if (!existingFiles()) setExistingFiles(std::vector<std::string>{});
        const auto files = existingFiles().value_or(std::vector<std::string>{});
        if (files.empty()) return fail(notFound(kNoExistingFiles));
        const auto main = mainFolderRef();
        if (!main) return fail(notFound(kNoDeviceFolder));
        // The list of names holds no addresses, so the newest name is looked up again as an entry
        // to get at its data. Success carries no path here: the file is left at
        // cloudTemporaryPath() of that name.
        const auto entry = child(*main, files.back(), false);
        if (!entry.ok()) return fail(entry.error());
        if (!entry.value()) return fail(notFound(fnd::format(kBackupFileNotFoundFormat, files.back())));
        FND_LOG(fnd::format(kLatestFormat, files.back(), entry.value()->fileData));
        const auto fetched = client()->downloadFileData(entry.value()->fileData, cloudTemporaryPath(files.back()));
        if (!fetched.ok()) return fail(fetched.error());
        performSuccessSelector();
    });
}

void SugarSyncHelper::retrieveRestOfBackupHistory() {
    runSugarSyncOperation([&] {
        if (!existingFiles()) (void)readThisDeviceFolder();
        const auto main = mainFolderRef();
        // The entries are copied out under the lock, so that no lock on them is held during the
        // downloads. The test of the parent keeps out files recorded from session folders, which
        // are in the same list.
        std::vector<SugarSyncEntry> files;
        {
            std::lock_guard guard(entriesLock_);
            for (const SugarSyncEntry& entry : internalExistingFiles_.value_or(std::vector<SugarSyncEntry>{})) {
                if (entry.isFile() && main && entry.parentRef == *main) files.push_back(entry);
            }
        }
        // Oldest first, as the sessions were made.
        std::sort(files.begin(), files.end(), [](const SugarSyncEntry& a, const SugarSyncEntry& b) {
            return a.decodedName() < b.decodedName();
        });
        // The data manager's lock comes before a list's: no list is held while it merges.
        const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
        for (const SugarSyncEntry& entry : files) {
            if (Supervisor::sharedSupervisor().isCanceled()) break;
            const std::string name = entry.decodedName();
            const auto date = sessionDateFromHistoryFileName(name);
            // Passes over files whose name gives no session date, names that are not one plain
            // component, and sessions the receiver already has, which would otherwise be fetched
            // and merged a second time.
            if (!date || !dev::isPlainPathComponent(name) || (receiver && receiver->hasBackupSessionDatedOn(*date))) {
                continue;
            }
            const std::string local = cloudTemporaryPath(name);
            // A download that fails costs only that session: the loop goes on with the next file.
            // Cancelling is looked at between files, so a download under way is finished first.
            if (client()->downloadFileData(entry.fileData, local).ok() && receiver) {
                receiver->processBackupData(receiver->retrieveBackupDataFromPath(local), false);
            }
        }
    });
    // These stand after the operation and not inside its body, so they also follow a cancelled
    // run, an empty history and failed downloads.
    hideProgress();
    fnd::NotificationCenter::shared().post(kBackupHistoryLoadedNotification);
}

void SugarSyncHelper::loadBackupDetailsForDevice(const std::string& deviceName) {
    runSugarSyncOperation([&] {
        setErrorMessage(std::nullopt);
        const auto found = deviceFolderEntry(deviceName, true);
        if (!found.ok()) return fail(found.error());
        const auto& folder = found.value();
        if (!folder) return fail(notFound(fnd::format(kNoDeviceDataFormat, deviceName)));
        auto listed = client()->getFolderContent(folder->ref);
        if (!listed.ok()) return fail(listed.error());
        std::vector<SugarSyncEntry> listing;
        {
            std::lock_guard guard(entriesLock_);
            // Adds what this backend made in that folder and the service does not list yet, so a
            // session just stored is not missing from the details. Files and folders are both
            // handed over, as long as the name is one plain component.
            listing = withMadeHereLocked(folder->ref, std::move(listed).value());
        }
        std::vector<std::string> names;
        for (const SugarSyncEntry& entry : listing) {
            const std::string name = entry.decodedName();
            if (dev::isPlainPathComponent(name)) names.push_back(name);
        }
        // The service lists in an order of its own; the names are dates, so by name the oldest comes first, as
        // every backend hands them over.
        std::sort(names.begin(), names.end());
        sendSuccessSelector(StorageResult::ofFileNames(std::move(names)));
    });
}

void SugarSyncHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runSugarSyncOperation([&] {
        setErrorMessage(std::nullopt);
        // Must come first: the date is optional and is dereferenced below without another test.
        if (!haveSession(sessionDate)) return;
        const auto main = mainFolderRef();
        if (!main) return fail(notFound(kNoDeviceFolder));
        const std::string folderName = sessionFolderName(*sessionDate);
        const std::string history = historyFileName(*sessionDate);
        // Read afresh: a listing that fails says nothing of what is there, and is no success.
        if (const auto listed = listInto(*main); !listed.ok()) {
            FND_LOG(fnd::format(kNoSessionListingFormat, folderName));
            return fail(listed.error());
        }
        // Compares the parent as well as the name, because the list also holds entries of
        // sub-folders, where the same name may occur. After a flush there is no list and nothing
        // to remove.
        const auto forget = [&](const std::string& name) {
            std::lock_guard guard(entriesLock_);
            if (!internalExistingFiles_) return;
            std::erase_if(*internalExistingFiles_, [&](const SugarSyncEntry& entry) {
                return entry.parentRef == *main && entry.decodedName() == name;
            });
        };
        // The history file goes first, and leaves the list with it: whichever deletion fails, a session is listed
        // only while its history is there, and a listed session always has its data. The history file is stored
        // last, so a failed or killed backup left its folder without one: the folder goes all the same.
        if (const auto file = recordedChild(*main, history, false)) {
            if (const auto deleted = client()->deleteRef(file->ref, false); !deleted.ok()) {
                FND_LOG(fnd::format(kNotDeletedFormat, history));
                return fail(deleted.error());
            }
            // Without this the deleted file would come back: the next listing would be merged with
            // the record of what was made here.
            forgetMadeHere(file->ref);
        } else {
            FND_LOG(fnd::format(kBackupFileNotFoundFormat, history));
        }
        forget(history);
        removeExistingFile(history);
        if (const auto folder = recordedChild(*main, folderName, true)) {
            if (const auto deleted = client()->deleteRef(folder->ref, true); !deleted.ok()) {
                FND_LOG(fnd::format(kNotDeletedFormat, folderName));
                return fail(deleted.error());
            }
            forgetMadeHere(folder->ref);
        }
        forget(folderName);
        performSuccessSelector();
    });
}

void SugarSyncHelper::deleteBackupForDeviceId(const std::string& deviceName) {
    runSugarSyncOperation([&] {
        setErrorMessage(std::nullopt);
        const auto found = deviceFolderEntry(deviceName, false);
        if (!found.ok()) return fail(found.error());
        const auto& folder = found.value();
        if (!folder) return fail(notFound(fnd::format(kNoDeviceDataFormat, deviceName)));
        if (const auto deleted = client()->deleteRef(folder->ref, true); !deleted.ok()) {
            FND_LOG(fnd::format(kNotDeletedFormat, deviceName));
            return fail(deleted.error());
        }
        // Every trace of the folder has to go: the record of what was made in it, this device's
        // folder if it was the one deleted, and the entry in the device list. That entry is
        // removed by address, so another folder of the same name stays listed.
        forgetMadeHere(folder->ref);
        forgetThisDeviceFolderIf(folder->ref, {folder->decodedName()});
        {
            std::lock_guard guard(entriesLock_);
            // A cache flush meanwhile may have emptied the list.
            if (internalAvailableDeviceBackups_) {
                std::erase_if(*internalAvailableDeviceBackups_,
                              [&](const SugarSyncEntry& entry) { return entry.ref == folder->ref; });
            }
            renameListedDevice(deviceName, std::nullopt);
        }
        performSuccessSelector();
    });
}

void SugarSyncHelper::moveFromPath(const std::string& deviceName, const std::string& newName) {
    runSugarSyncOperation([&] {
        // The new name is tested in the form it will have as a folder, since that is what reaches
        // the service, while the device list is given the name as the caller wrote it.
        const std::string newFolder = deviceFolderName(newName);
        if (!startWithPlainComponents({newFolder})) return;
        const auto found = deviceFolderEntry(deviceName, false);
        if (!found.ok()) return fail(found.error());
        const auto& folder = found.value();
        if (!folder) return fail(notFound(fnd::format(kNoDeviceDataFormat, deviceName)));
        if (const auto renamed = client()->renameRef(folder->ref, newFolder); !renamed.ok()) {
            FND_LOG(fnd::format(kNotRenamedFormat, deviceName));
            return fail(renamed.error());
        }
        // Renamed away, or another device's folder renamed to this device's name: looked for again.
        forgetThisDeviceFolderIf(folder->ref, {folder->decodedName(), newFolder});
        {
            std::lock_guard guard(entriesLock_);
            // A cache flush meanwhile may have emptied the list.
            if (internalAvailableDeviceBackups_) {
                for (SugarSyncEntry& entry : *internalAvailableDeviceBackups_) {
                    // Entries hold names as the service gives them, percent-encoded, and
                    // comparisons decode them. The new name is therefore encoded here: "a b" is
                    // kept as "a%20b".
                    if (entry.ref == folder->ref) entry.displayName = net::percentEncoded(newFolder);
                }
            }
            // The made records need the new name too, or a folder that the service does not list
            // yet would be merged into the next listing under its old name.
            for (SugarSyncEntry& made : madeHere_) {
                if (made.ref == folder->ref) made.displayName = net::percentEncoded(newFolder);
            }
            renameListedDevice(deviceName, newName);
        }
        performSuccessSelector();
    });
}

void SugarSyncHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runSugarSyncOperation([&] {
        setErrorMessage(std::nullopt);
        const std::string name = historyFileName(sessionDate);
        // Another phone may have taken this phone's folder over while the run stored into it.
        if (const auto held = holdsRunsSession(sessionFolderName(sessionDate)); !held.ok()) return fail(held.error());
        const auto written = writeHistoryFileForUpload(historyText, sessionDate);
        if (!written.ok()) return fail(StorageFailure::of(StorageFailureCause::Other, written.error()));
        const std::string& local = written.value();
        // The steps sit in a lambda so that a failing one leaves only the lambda, and the local
        // history file is removed whichever way the upload ended. The file is recorded and added
        // to the existing files only after its data was stored, so a failed upload does not show
        // up as a session.
        const auto stored = [&]() -> Outcome<SugarSyncEntry> {
            FND_TRY_ASSIGN(const std::string main, ensureMainFolderRef());
            FND_TRY_ASSIGN(SugarSyncEntry entry, fileEntry(name, main));
            FND_TRY(client()->putDataPath(local, entry.ref));
            return entry;
        }();
        (void)fnd::removeFile(local);
        if (!stored.ok()) return fail(stored.error());
        // Known from the store's answer: a listing made before the service lists the file must not lose it.
        recordMade(stored.value());
        addExistingFile(name);
        performSuccessSelector();
    });
}

void SugarSyncHelper::createDirectoryDated(fnd::Date sessionDate) {
    runSugarSyncOperation([&] {
        setErrorMessage(std::nullopt);
        const auto main = ensureMainFolderRef();
        if (!main.ok()) return fail(main.error());
        const auto made = ensureFolder(sessionFolderName(sessionDate), main.value());
        if (!made.ok()) return fail(made.error());
        performSuccessSelector();
    });
}

void SugarSyncHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    runSugarSyncOperation([&] {
        if (!startWithPlainComponents({name})) return;
        const std::string session = sessionFolderName(sessionDate);
        // The session folder is looked up and not made: createDirectoryDated() has to come before
        // this for the same date, or the call fails as not found.
        const auto folder = folderAt({session});
        if (!folder.ok()) return fail(folder.error());
        if (!folder.value()) return fail(notFound(fnd::format(kNoDirectoryFormat, session)));
        if (const auto made = ensureFolder(name, *folder.value()); !made.ok()) return fail(made.error());
        performSuccessSelector();
    });
}

void SugarSyncHelper::uploadFile(const std::string& localPath, fnd::Date sessionDate,
                                 const std::optional<std::string>& directory) {
    runSugarSyncOperation([&] {
        if (!startWithPlainComponents({directory})) return;
        if (!haveLocalFile(localPath)) return;
        // The path starts at this device's folder: without a directory it is the session folder
        // alone, and with directory "d" it is the session folder and then "d". Neither is made
        // here, and the failure names the last part of the path.
        std::vector<std::string> path = {sessionFolderName(sessionDate)};
        if (directory) path.push_back(*directory);
        const auto folder = folderAt(path);
        if (!folder.ok()) return fail(folder.error());
        if (!folder.value()) return fail(notFound(fnd::format(kNoDirectoryFormat, path.back())));
        const std::string name = fnd::lastPathComponent(localPath);
        // An entry already there under this name is used again, so storing the same file twice
        // writes to one address and does not make a second file of that name.
        const auto entry = fileEntry(name, *folder.value());
        if (!entry.ok()) return fail(entry.error());
        if (const auto stored = client()->putDataPath(localPath, entry.value().ref); !stored.ok()) {
            return fail(stored.error());
        }
        recordMade(entry.value());
        performSuccessSelector();
    });
}

void SugarSyncHelper::preloadFileRefUsingDate(fnd::Date sessionDate) {
    runSugarSyncOperation([&] {
        const auto found = folderAt({sessionFolderName(sessionDate)});
        // Preloading is silent: when the folder is missing or cannot be listed it ends without
        // reporting, and loadFile() does its own lookup later.
        if (!found.ok() || !found.value() || !listInto(*found.value()).ok()) return;
        const std::string& folder = *found.value();
        std::vector<std::string> subfolders;
        {
            std::lock_guard guard(entriesLock_);
            // A cache flush meanwhile may have emptied the list.
            for (const SugarSyncEntry& entry : internalExistingFiles_.value_or(std::vector<SugarSyncEntry>{})) {
                if (entry.parentRef == folder && entry.isFolder()) subfolders.push_back(entry.ref);
            }
        }
        // The addresses were gathered first because listInto() changes the very list they are read
        // from. This goes one level deep: folders inside the sub-folders are not listed here.
        for (const std::string& subfolder : subfolders) (void)listInto(subfolder);
    });
}

void SugarSyncHelper::loadFile(const std::string& fileName, fnd::Date sessionDate,
                               const std::optional<std::string>& subDirectory) {
    runSugarSyncOperation([&] {
        if (!startWithPlainPaths({fileName, subDirectory})) return;
        std::vector<std::string> path = {sessionFolderName(sessionDate)};
        if (subDirectory) {
            for (std::string& part : components(*subDirectory)) path.push_back(std::move(part));
        }
        // The file name may hold folders of its own, which are moved to the path. With
        // sub-directory "a/b" and file name "c/d.txt" the path is the session folder, a, b, c, and
        // the name looked up in it is d.txt.
        std::vector<std::string> below = components(fileName);
        const std::string name = below.back();
        below.pop_back();
        for (std::string& part : below) path.push_back(std::move(part));
        const auto folder = folderAt(path);
        if (!folder.ok()) return fail(folder.error());
        // Made once for both misses, the folder and the file, so that either is reported with the
        // file name the caller asked for.
        const auto gone = notFound(fnd::format(kBackupFileNotFoundFormat, fileName));
        if (!folder.value()) return fail(gone);
        const auto entry = child(*folder.value(), name, false);
        if (!entry.ok()) return fail(entry.error());
        if (!entry.value()) return fail(gone);
        const std::string local = cloudTemporaryPath(name);
        const auto fetched = client()->downloadFileData(entry.value()->fileData, local);
        if (!fetched.ok()) return fail(fetched.error());
        sendSuccessSelector(StorageResult::ofPath(local));
    });
}

} // namespace tessaly
