/*
 * Gives cloud clients a wait that watches the cancellation flag, settings with defaults, a history
 * file staged in the temporary folder, and a locked index of remote items. The index passes paths
 * through key() when storing, finding and removing, so the three agree on whether case counts.
 */
#include "storage/GDriveSkyDriveSupport.h"

#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/settings/Settings.h"
#include "storage/StorageLayout.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/Clock.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kBackupDataSizeFormat[] = "Backup data size: %.2fKb";
constexpr char kCreateErrorFormat[] = "Error <%@> while creating file!";
constexpr uint32_t kHistoryFileMode = 0600;
// How often a wait looks at the cancellation flag.
constexpr double kCancelPollInterval = 0.1;

} // namespace

// The flag is looked at before the deadline, so even a wait of 0 seconds answers false once the
// run is canceled. Sleeps are cut to 0.1 s: a wait of 0.25 s sleeps about 0.1, 0.1 and 0.05.
bool waitUnlessCanceled(double seconds) {
    fnd::Clock& clock = fnd::Clock::shared();
    const double deadline = clock.now() + seconds;
    while (!Supervisor::sharedSupervisor().isCanceled()) {
        const double now = clock.now();
        if (now >= deadline) return true;
        clock.sleepUntil(now + std::min(deadline - now, kCancelPollInterval));
    }
    return false;
}

void registerConfigurationDefaults(std::initializer_list<std::pair<const char*, const char*>> defaults) {
    fnd::Value registered = fnd::Value::dictionary();
    for (const auto& [key, value] : defaults) registered.set(key, fnd::Value(value));
    fnd::Settings::shared().registerDefaults(registered);
}

std::string configurationValue(const char* key) { return fnd::Settings::shared().stringForKey(key).value_or(""); }

fnd::Result<std::string> writeHistoryFileForUpload(const std::string& historyText, fnd::Date sessionDate) {
    FND_LOG(fnd::format(kBackupDataSizeFormat, static_cast<double>(historyText.size()) / 1024.0));
    const std::string local = fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), historyFileName(sessionDate));
    // A failed write ends here with the error text, so a path is answered only for a file that was
    // written.
    if (auto written = fnd::writeFileAtomically(local, historyText, kHistoryFileMode); !written.ok()) {
        return fnd::failure(fnd::format(kCreateErrorFormat, written.error().text));
    }
    return local;
}

std::string RemoteItemIndex::key(const std::string& path) const {
    return caseIgnored_ ? fnd::foldedText(path, fnd::CaseInsensitive) : path;
}

void RemoteItemIndex::put(const std::string& path, RemoteItem item) {
    std::lock_guard guard(lock_);
    items_[key(path)] = std::move(item);
}

std::optional<RemoteItem> RemoteItemIndex::find(const std::string& path) const {
    std::lock_guard guard(lock_);
    const auto found = items_.find(key(path));
    if (found == items_.end()) return std::nullopt;
    // A copy goes out, so the answer stays valid when another thread changes the map after the
    // lock is let go.
    return found->second;
}

void RemoteItemIndex::remove(const std::string& path) {
    const std::string folded = key(path);
    std::lock_guard guard(lock_);
    std::erase_if(items_, [&](const auto& entry) {
        // The added slash keeps the match to whole path components: removing "a/b" also drops
        // "a/b/c" but leaves "a/bc".
        return entry.first == folded || entry.first.rfind(folded + "/", 0) == 0;
    });
}

void RemoteItemIndex::clear() {
    std::lock_guard guard(lock_);
    items_.clear();
}

std::string joinedRemotePath(const std::optional<std::string>& folder, const std::string& name) {
    return folder ? *folder + "/" + name : name;
}

} // namespace tessaly
