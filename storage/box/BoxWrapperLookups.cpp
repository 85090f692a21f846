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

std::string prefetchKey(const std::string& relativePath, bool asFolder) {
    return (asFolder ? "d:" : "f:") + fnd::foldedText(relativePath, fnd::CaseInsensitive);
}

} // namespace

std::optional<std::vector<BoxItem>> BoxWrapper::listForAnswer(const std::optional<BoxItem>& folder) {
    if (!folder) {
        failRequest(boxNotFound(kNotSetUp));
        return std::nullopt;
    }
    return answerOf(client_.folderItems(folder->id));
}

std::optional<std::vector<std::string>> BoxWrapper::availableDeviceBackups() {
    auto held = lock();
    // No program's folder at the last look: none of any device, unless one has been made since.
    if (!mainDirectoryData() && foldersListed()) {
        if (!lookForDeviceFolder()) return std::nullopt;
        if (!mainDirectoryData()) return std::vector<std::string>{};
    }
    const auto items = listForAnswer(mainDirectoryData());
    if (!items) return std::nullopt;
    std::vector<std::string> names;
    for (const BoxItem& item : *items) {
        if (item.isFolder && dev::isPlainPathComponent(item.name)) names.push_back(deviceNameOfFolder(item.name));
    }
    return names;
}

std::optional<std::vector<std::string>> BoxWrapper::existingFiles() {
    // No folder of this device at the last look: it had stored nothing, unless its folder has come since.
    const auto items = deviceFolderItems();
    if (!items) return std::nullopt;
    std::vector<std::string> names;
    for (const BoxItem& item : *items) {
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
    if (!mainDirectoryData() && foldersListed() && !lookForDeviceFolder()) {
        return fnd::failure(failure().value_or(boxNotFound(kNotSetUp)));
    }
    const auto main = mainDirectoryData();
    if (!main && foldersListed()) return std::optional<std::string>();
    const auto items = listForAnswer(main);
    if (!items) return fnd::failure(failure().value_or(boxNotFound(kNotSetUp)));
    const std::string folder = deviceFolderName(deviceName);
    for (const BoxItem& item : *items) {
        if (item.isFolder && item.name == folder) return std::optional<std::string>(item.id);
    }
    return std::optional<std::string>();
}

std::optional<std::vector<std::string>> BoxWrapper::getDeviceBackupData(const std::string& folderId) {
    auto held = lock();
    const auto items = answerOf(client_.folderItems(folderId));
    if (!items) return std::nullopt;
    std::vector<std::string> names;
    for (const BoxItem& item : *items) {
        if (!item.isFolder && dev::isPlainPathComponent(item.name)) names.push_back(item.name);
    }
    return names;
}

std::optional<std::string> BoxWrapper::idWithName(const std::vector<BoxItem>& items, const std::string& name,
                                                  bool asFolder) {
    std::optional<std::string> found;
    for (const BoxItem& item : items) {
        if (item.isFolder == asFolder && sameIgnoringCase(item.name, name)) found = item.id;
    }
    return found;
}

BoxOutcome<std::optional<std::string>> BoxWrapper::idWithName(const std::string& name, bool asFolder) {
    auto held = lock();
    const auto device = rootDirectoryData();
    if (!device) return std::optional<std::string>();
    FND_TRY_ASSIGN(const auto items, folderItems(device->id));
    return idWithName(items, name, asFolder);
}

BoxOutcome<std::vector<BoxItem>> BoxWrapper::folderItems(const std::string& folderId) {
    auto held = lock();
    auto items = client_.folderItems(folderId);
    if (!items.ok()) failRequest(items.error(), false);
    return items;
}

std::optional<std::vector<BoxItem>> BoxWrapper::deviceFolderItems() {
    auto held = lock();
    if (!rootDirectoryData() && foldersListed()) {
        if (!lookForDeviceFolder()) return std::nullopt;
        if (!rootDirectoryData()) return std::vector<BoxItem>{};
    }
    return listForAnswer(rootDirectoryData());
}

void BoxWrapper::prefetchFileAndFolderIds(const std::string& folderId) {
    auto held = lock();
    auto folder = getFolderWithId(folderId);
    if (!folder) {
        FND_LOG(fnd::format(kNoFolderFormat, folderId));
        return;
    }
    std::map<std::string, BoxItem> tree;
    fDownloading_ = true;
    // Keyed by the path from the session folder's own name on, so that only that session's files are found.
    const std::string session = folder->name + "/";
    for (const BoxItem& item : getFolderItemsWithId(folderId).value_or(std::vector<BoxItem>{})) {
        if (!dev::isPlainPathComponent(item.name)) continue;
        tree[prefetchKey(session + item.name, item.isFolder)] = item;
        if (!item.isFolder) continue;
        for (const BoxItem& inner : getFolderItemsWithId(item.id).value_or(std::vector<BoxItem>{})) {
            if (dev::isPlainPathComponent(inner.name)) {
                tree[prefetchKey(session + item.name + "/" + inner.name, inner.isFolder)] = inner;
            }
        }
    }
    std::lock_guard guard(fieldLock_);
    prefetchData_ = std::move(tree);
}

std::optional<std::string> BoxWrapper::prefetchedId(const std::string& relativePath, bool asFolder) const {
    std::lock_guard guard(fieldLock_);
    const auto found = prefetchData_.find(prefetchKey(relativePath, asFolder));
    if (found == prefetchData_.end()) return std::nullopt;
    return found->second.id;
}

void BoxWrapper::setProgress(float fraction) {
    if (!transferBar_.isNewStep(fraction)) return;
    const bool downloading = fDownloading_;
    transferBar_.showStep(downloading, fraction, TransferBar::progressText(downloading, fraction, -1));
}

void BoxWrapper::showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_.showOnView(view); }

void BoxWrapper::hideProgress() { transferBar_.hide(); }

} // namespace tessaly
