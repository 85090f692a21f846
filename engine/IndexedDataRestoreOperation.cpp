#include "engine/IndexedDataRestoreOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/PhotoVideoManager.h"

#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include <functional>

namespace tessaly {

namespace {

constexpr char kOperationName[] = "IndexedDataRestoreOperation";
constexpr char kSkippingFormat[] = "\tSkipping <%@> data...";
constexpr char kFetchingFormat[] = "Fetching <%@> data...";
constexpr char kRestoringMessageKey[] = "RESTORING_MESSAGE";
constexpr char kIndexLabelFormat[] = "%@ index";
constexpr char kFilesInIndexFormat[] = "filesInIndex: %@";
constexpr char kNoIndexFormat[] = "No <%@> INDEX FILE found!";
constexpr char kGettingDataMessageKey[] = "GETTING_DATA_MESSAGE";
constexpr char kGettingPartFormat[] = "%@: %@\n%lu x %dMb [%lu/%lu]...";
constexpr char kProcessingFormat[] = "\tProcessing <%@> data...";
constexpr char kBadPartNameFormat[] = "The index of %@ names <%@>, which is no part of it";
constexpr char kTooManyPartsFormat[] = "The index of %@ names more than %lu parts";
constexpr size_t kIndexLimit = 64 * 1024;
constexpr int32_t kDefaultSplitSize = 20;

// The folders each kind's archive holds, without the leading "/" (as tar stores its members); the preference and
// SpringBoard kinds restore the selected files instead. The backup names the same folders when it packs them: this
// table is to be shared with it.
struct DataKind {
    const char* selector;
    const char* directory;
    std::function<bool(const BackupSession&)> hasData;
    std::vector<const char*> folders;
};

const std::vector<DataKind>& dataKinds() {
    static const std::vector<DataKind> kinds = {
        {"hasPrefsFilesData", archive_layout::kPreferences, [](const BackupSession& s) { return s.hasPrefsFilesData(); }, {}},
        {"hasSpringboardFilesData", archive_layout::kSpringBoard,
         [](const BackupSession& s) { return s.hasSpringboardFilesData(); }, {}},
        {"hasCalendarData", archive_layout::kCalendar, [](const BackupSession& s) { return s.hasCalendarData(); },
         {"var/mobile/Library/Calendar"}},
        {"hasChatData", archive_layout::kChat, [](const BackupSession& s) { return s.hasChatData(); },
         {"var/mobile/Library/SMS"}},
        {"hasContactsData", archive_layout::kContacts, [](const BackupSession& s) { return s.hasContactsData(); },
         {"var/mobile/Library/AddressBook"}},
        {"hasHealthData", archive_layout::kHealth, [](const BackupSession& s) { return s.hasHealthData(); },
         {"var/mobile/Library/Health"}},
        {"hasMapsData", archive_layout::kMaps, [](const BackupSession& s) { return s.hasMapsData(); },
         {"var/mobile/Library/Maps"}},
        {"hasNotesData", archive_layout::kNotes, [](const BackupSession& s) { return s.hasNotesData(); },
         {"var/mobile/Library/Notes"}},
        {"hasPhoneData", archive_layout::kPhone, [](const BackupSession& s) { return s.hasPhoneData(); },
         {"var/wireless/Library/CallHistory"}},
        {"hasPhotosData", archive_layout::kPhotos, [](const BackupSession& s) { return s.hasPhotosData(); },
         {"var/mobile/Media/DCIM", "var/mobile/Media/PhotoData"}},
        {"hasVideosData", archive_layout::kVideos, [](const BackupSession& s) { return s.hasVideosData(); },
         {"var/mobile/Media/DCIM", "var/mobile/Media/PhotoData"}},
        {"hasSafariData", archive_layout::kSafari, [](const BackupSession& s) { return s.hasSafariData(); },
         {"var/mobile/Library/Safari"}},
    };
    return kinds;
}

const DataKind* dataKindNamed(const std::string& directory) {
    for (const DataKind& kind : dataKinds()) {
        if (directory == kind.directory) return &kind;
    }
    return nullptr;
}

size_t countSelected(const std::vector<std::shared_ptr<PreferenceFile>>& files) {
    size_t count = 0;
    for (const auto& file : files) count += file && file->isSelected();
    return count;
}

bool isOnlyPackageManagerSettings(const std::vector<std::shared_ptr<PreferenceFile>>& files) {
    for (const auto& file : files) {
        if (file && file->isSelected()) return file->name() == RepositorySource::kPackageManagerSettingsPath;
    }
    return false;
}

// "KIND-" and three digits, nothing else: a name from the index becomes a storage path and a shell operand.
bool isPartName(const std::string& name, const std::string& kind) {
    const std::string prefix = kind + "-";
    if (name.size() != prefix.size() + archive_layout::kPartSuffixDigits || !name.starts_with(prefix)) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

int32_t splitSizeInMegaBytes() {
    int32_t size = CydiaFileManager::sharedCydiaFileManager()->splitSizeInMegaBytes();
    if (size <= 0) {
        const fnd::Value stored =
            Supervisor::sharedSupervisor().lowLevelGetNumberPreferencesDataForKey(kSplitSizeInMegaBytes);
        size = stored.isNumber() ? static_cast<int32_t>(stored.asInteger()) : 0;
    }
    return size > 0 ? size : kDefaultSplitSize;
}

} // namespace

void IndexedDataRestoreOperation::main() {
    DataRestoreOperation::main();
    setName(kOperationName);
    deregisterFromStorage();
    hasDataIndexSelector_.clear();
    activeDirectories_.clear();
    for (const DataKind& kind : dataKinds()) {
        hasDataIndexSelector_.emplace_back(kind.selector);
        activeDirectories_.emplace_back(kind.directory);
    }
    restoreDataIndex();
}

void IndexedDataRestoreOperation::restoreDataIndex() {
    const std::shared_ptr<BackupSession>& session = backupSession();
    if (!session) return;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const auto preferences = session->preferencesFileObjects();
    const auto springBoard = session->springboardDataObjects();
    for (const DataKind& kind : dataKinds()) {
        if (supervisor.isCanceled()) return;
        const std::string directory = kind.directory;
        setActiveDirectory(directory);
        // The package manager's settings file alone needs no archive: the repository step writes it.
        const bool skipped = !kind.hasData(*session) ||
                             (directory == archive_layout::kPreferences &&
                              (countSelected(preferences) == 0 || (countSelected(preferences) == 1 &&
                                                                   isOnlyPackageManagerSettings(preferences)))) ||
                             (directory == archive_layout::kSpringBoard && countSelected(springBoard) == 0);
        if (skipped) {
            FND_LOG(fnd::format(kSkippingFormat, directory));
            continue;
        }
        FND_LOG(fnd::format(kFetchingFormat, directory));
        supervisor.notifyProgress(std::nullopt, fnd::localizedFormat(kRestoringMessageKey,
                                                                     fnd::format(kIndexLabelFormat,
                                                                                 archive_layout::kindLabel(directory))));
        auto index = loadFileAndWait(archive_layout::indexName(directory), std::nullopt);
        if (!index) {
            // A kind with nothing to archive was stored without an index.
            FND_LOG(index.error());
            FND_LOG(fnd::format(kNoIndexFormat, directory));
            continue;
        }
        processDataIndexFile();
    }
}

std::vector<std::string> IndexedDataRestoreOperation::membersOfActiveKind() const {
    std::vector<std::string> members;
    const std::optional<std::string> directory = activeDirectory();
    if (!directory || !backupSession()) return members;
    const bool preferences = *directory == archive_layout::kPreferences;
    if (preferences || *directory == archive_layout::kSpringBoard) {
        const auto files = preferences ? backupSession()->preferencesFileObjects()
                                       : backupSession()->springboardDataObjects();
        for (const auto& file : files) {
            if (!file || !file->isSelected()) continue;
            std::string name = file->name();
            while (name.starts_with('/')) name.erase(0, 1);
            if (!name.empty()) members.push_back(name);
        }
        return members;
    }
    if (const DataKind* kind = dataKindNamed(*directory)) {
        for (const char* folder : kind->folders) members.emplace_back(folder);
    }
    // The albums the backup exported come back into this device's temporary folder, for the import.
    if (const std::string albums = archive_layout::albumExportFolder(*directory); !albums.empty()) {
        members.push_back(archive_layout::memberName(albums));
    }
    return members;
}

std::optional<std::string> indexPartsRefusal(const std::vector<std::string>& parts, const std::string& kind) {
    const std::string label = archive_layout::kindLabel(kind);
    if (parts.size() > archive_layout::kMaximumParts) {
        return fnd::format(kTooManyPartsFormat, label, static_cast<unsigned long>(archive_layout::kMaximumParts));
    }
    for (const std::string& part : parts) {
        if (!isPartName(part, kind)) return fnd::format(kBadPartNameFormat, label, part);
    }
    return std::nullopt;
}

void IndexedDataRestoreOperation::processDataIndexFile() {
    const std::optional<std::string> directory = activeDirectory();
    if (!directory) return;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string indexPath = fnd::joinPath(supervisor.temporaryDirectory(), archive_layout::indexName(*directory));
    const std::string text = fnd::readFile(indexPath, kIndexLimit).valueOr("");
    const std::vector<std::string> parts = fnd::split(text, '\n', fnd::EmptyPieces::Skip);
    FND_LOG(fnd::format(kFilesInIndexFormat, fnd::joined(parts, ", ")));
    if (parts.empty()) {
        FND_LOG(fnd::format(kNoIndexFormat, *directory));
        return;
    }
    if (auto refusal = indexPartsRefusal(parts, *directory)) {
        appendErrorMsg(*refusal);
        return;
    }
    const std::string label = archive_layout::kindLabel(*directory);
    const int32_t splitSize = splitSizeInMegaBytes();
    const std::string gettingData = fnd::localizedString(kGettingDataMessageKey);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (supervisor.isCanceled()) return;
        supervisor.notifyProgress(std::nullopt, fnd::format(kGettingPartFormat, label, gettingData,
                                                            static_cast<unsigned long>(parts.size()), splitSize,
                                                            static_cast<unsigned long>(i + 1),
                                                            static_cast<unsigned long>(parts.size())));
        auto fetched = loadFileAndWait(parts[i], *directory);
        if (!fetched) {
            appendErrorMsg(fetched.error());
            return;
        }
    }
    FND_LOG(fnd::format(kProcessingFormat, *directory));
    mergeAndUnzipData(parts, membersOfActiveKind());
    // Before the clean-up removes the album folders: the import waits for its last save.
    if (const std::string albums = archive_layout::albumExportFolder(*directory); !albums.empty()) {
        PhotoVideoManager::restoreExportedAlbums(backupSession()->photoVideoAlbums(), albums,
                                                 *directory == archive_layout::kPhotos);
    }
    supervisor.removeTemporaryFiles();
    supervisor.removeTemporaryFolders();
}

} // namespace tessaly
