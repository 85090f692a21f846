// The Box client's lists and lookups, the prefetched session tree and the transfer bar.
#include "storage/box/BoxWrapper.h"

#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "storage/DeviceFolderName.h"
#include "storage/StorageLayout.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kNoFolderFormat[] = "No folder with id <%@>";
constexpr char kNotSetUp[] = "The folders on Box are not set up";

bool sameIgnoringCase(std::string_view a, std::string_view b) { return fnd::textEquals(a, b, fnd::CaseInsensitive); }

// The prefix keeps a folder and a file at the same path apart in one map, and the folding gives
// "S/DEBS/X.deb" and "s/debs/x.deb" the same key. Storing and finding must both build their keys
// here, or a prefetched item is never found.
std::string prefetchKey(const std::string& relativePath, bool asFolder) {
    return (asFolder ? "d:" : "f:") + fnd::foldedText(relativePath, fnd::CaseInsensitive);
}

} // namespace

// Turns a missing folder record into a logged failure instead of an empty list. Callers that know
// from a completed look that the folder is not there answer with an empty result before they come
// here, so a missing record here means that the last look did not get through.
BoxOutcome<std::vector<BoxItem>> BoxWrapper::listForAnswer(const std::optional<BoxItem>& folder) {
    if (!folder) {
        const StorageFailure failure = boxNotFound(kNotSetUp);
        logFailure(failure, true);
        return fnd::failure(failure);
    }
    return logged(client_.folderItems(folder->id));
}

BoxOutcome<std::vector<std::string>> BoxWrapper::availableDeviceBackups() {
    auto held = lock();
    // No program's folder at the last look: none of any device, unless one has been made since.
    if (!mainDirectoryData() && foldersListed()) {
        FND_TRY(lookForDeviceFolder());
        if (!mainDirectoryData()) return std::vector<std::string>{};
    }
    FND_TRY_ASSIGN(const auto items, listForAnswer(mainDirectoryData()));
    std::vector<std::string> names;
    for (const BoxItem& item : items) {
        // The folder's name is turned back into the phone's name, the form that
        // folderIdForDevice() takes and converts again with deviceFolderName().
        if (item.isFolder && dev::isPlainPathComponent(item.name)) names.push_back(deviceNameOfFolder(item.name));
    }
    return names;
}

// Takes no lock of its own: deviceFolderItems() holds it for the look and the listing, and the
// filtering below works on the answer it was given.
BoxOutcome<std::vector<std::string>> BoxWrapper::existingFiles() {
    // No folder of this device at the last look: it had stored nothing, unless its folder has come since.
    FND_TRY_ASSIGN(const auto items, deviceFolderItems());
    std::vector<std::string> names;
    for (const BoxItem& item : items) {
        if (!item.isFolder && isHistoryFileName(item.name) && dev::isPlainPathComponent(item.name)) {
            names.push_back(item.name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

BoxOutcome<std::optional<std::string>> BoxWrapper::folderIdForDevice(const std::string& deviceName) {
    auto held = lock();
    // No program's folder at the last look: no device's folder either, unless one has been made since.
    if (!mainDirectoryData() && foldersListed()) FND_TRY(lookForDeviceFolder());
    const auto main = mainDirectoryData();
    // Tested again after the look: no folder after a completed look is a true "none", while no
    // folder without one goes on to listForAnswer(), which answers with a failure.
    if (!main && foldersListed()) return std::optional<std::string>();
    FND_TRY_ASSIGN(const auto items, listForAnswer(main));
    const std::string folder = deviceFolderName(deviceName);
    for (const BoxItem& item : items) {
        // The comparison is exact and the first match wins, unlike idWithName(), which ignores
        // case and takes the last.
        if (item.isFolder && item.name == folder) return std::optional<std::string>(item.id);
    }
    return std::optional<std::string>();
}

// Takes every file with a plain name, not just the history files, and leaves them in the order of
// the listing.
BoxOutcome<std::vector<std::string>> BoxWrapper::getDeviceBackupData(const std::string& folderId) {
    auto held = lock();
    FND_TRY_ASSIGN(const auto items, logged(client_.folderItems(folderId)));
    std::vector<std::string> names;
    for (const BoxItem& item : items) {
        if (!item.isFolder && dev::isPlainPathComponent(item.name)) names.push_back(item.name);
    }
    return names;
}

std::optional<std::string> BoxWrapper::idWithName(const std::vector<BoxItem>& items, const std::string& name,
                                                  bool asFolder) {
    std::optional<std::string> found;
    for (const BoxItem& item : items) {
        // The loop runs on after a match, so a later one replaces it: with folders "Debs" (id 1)
        // and "debs" (id 2), looking for the folder "DEBS" yields 2. A file of that name is passed
        // over while a folder is wanted.
        if (item.isFolder == asFolder && sameIgnoringCase(item.name, name)) found = item.id;
    }
    return found;
}

BoxOutcome<std::optional<std::string>> BoxWrapper::idWithName(const std::string& name, bool asFolder) {
    auto held = lock();
    const auto device = rootDirectoryData();
    // Answers none without a request and without looking for the folder again, which
    // deviceFolderItems() does.
    if (!device) return std::optional<std::string>();
    // folderItems() takes lock() a second time on this thread, which works only because the mutex
    // is recursive.
    FND_TRY_ASSIGN(const auto items, folderItems(device->id));
    return idWithName(items, name, asFolder);
}

BoxOutcome<std::vector<BoxItem>> BoxWrapper::folderItems(const std::string& folderId) {
    auto held = lock();
    return logged(client_.folderItems(folderId), false);
}

BoxOutcome<std::vector<BoxItem>> BoxWrapper::deviceFolderItems() {
    auto held = lock();
    if (!rootDirectoryData() && foldersListed()) {
        FND_TRY(lookForDeviceFolder());
        if (!rootDirectoryData()) return std::vector<BoxItem>{};
    }
    return listForAnswer(rootDirectoryData());
}

void BoxWrapper::prefetchFileAndFolderIds(const std::string& folderId) {
    auto held = lock();
    // The folder is fetched for its name: the keys start with that name, while the caller knows
    // only the id.
    const auto folder = getFolderWithId(folderId);
    if (!folder.ok()) {
        FND_LOG(fnd::format(kNoFolderFormat, folderId));
        return;
    }
    std::map<std::string, BoxItem> tree;
    fDownloading_ = true;
    // Keyed by the path from the session folder's own name on, so that only that session's files are found. A
    // listing that fails leaves its part out: what is not prefetched is looked up when fetched.
    const std::string session = folder.value().name + "/";
    const auto listed = [&](const std::string& id) {
        auto items = getFolderItemsWithId(id);
        return items.ok() ? std::move(items).value() : std::vector<BoxItem>{};
    };
    for (const BoxItem& item : listed(folderId)) {
        if (!dev::isPlainPathComponent(item.name)) continue;
        tree[prefetchKey(session + item.name, item.isFolder)] = item;
        if (!item.isFolder) continue;
        // One more listing for each sub-folder, and nothing below it: a session with three
        // sub-folders takes one call for the folder itself, one for its items and three here.
        for (const BoxItem& inner : listed(item.id)) {
            if (dev::isPlainPathComponent(inner.name)) {
                tree[prefetchKey(session + item.name + "/" + inner.name, inner.isFolder)] = inner;
            }
        }
    }
    // The tree is built in a local map and swapped in under fieldLock_, so prefetchedId() neither
    // waits for the requests nor sees a half-filled tree.
    std::lock_guard guard(fieldLock_);
    prefetchData_ = std::move(tree);
}

std::optional<std::string> BoxWrapper::prefetchedId(const std::string& relativePath, bool asFolder) const {
    std::lock_guard guard(fieldLock_);
    const auto found = prefetchData_.find(prefetchKey(relativePath, asFolder));
    // None means only that the item was not prefetched: it may lie deeper than two levels or in a
    // folder whose listing failed.
    if (found == prefetchData_.end()) return std::nullopt;
    return found->second.id;
}

void BoxWrapper::setProgress(float fraction) {
    if (!transferBar_.isNewStep(fraction)) return;
    // Read once, so that the bar and its text agree even when another thread changes the flag in
    // between.
    const bool downloading = fDownloading_;
    transferBar_.showStep(downloading, fraction, TransferBar::progressText(downloading, fraction, -1));
}

void BoxWrapper::showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_.showOnView(view); }

void BoxWrapper::hideProgress() { transferBar_.hide(); }

} // namespace tessaly
