// Supervisor: free space, the free-space gate before an operation, and memory statistics.
#include "core/Supervisor.h"

#include "core/SizeText.h"

#include "core/Alerts.h"
#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "contracts/StorageHelperProtocol.h"
#include "dev/FileSystemSpace.h"
#include "dev/MemoryStatistics.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/NumberFormatter.h"

#include <cctype>

namespace tessaly {

namespace {

constexpr double kBytesPerMiB = 1048576.0;
constexpr char kArchiveWord[] = "archive";

std::string lowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The data kinds in the order the gate weighs them, with the names it shows.
struct DataKind {
    StockAppKind kind;
    const char* name;
};

constexpr DataKind kWeighedKinds[] = {
    {StockAppKind::Calendar, "Calendar data"}, {StockAppKind::Chat, "Messages data"},
    {StockAppKind::Health, "Health data"},     {StockAppKind::Phone, "Phone data"},
    {StockAppKind::Videos, "Videos"},          {StockAppKind::Contacts, "Contacts data"},
    {StockAppKind::Notes, "Notes data"},       {StockAppKind::Maps, "Maps data"},
    {StockAppKind::Photos, "Photos"},          {StockAppKind::Safari, "Safari data"},
};

// Openssl's Base64 text of an encrypted file: four characters for three bytes, and a line end every 64.
constexpr double kEncryptedGrowth = 4.0 / 3.0 * 65.0 / 64.0;
// What tar adds to the files it archives: a header of 512 bytes a file and the padding of each to 512 bytes. A
// kind's size counts its files' bytes; a few percent cover the headers of folders of many small files.
constexpr double kArchiveGrowth = 1.03;

// MiB the temporary folder holds at most while a set of `size` MiB is handled. A backup step packs, encrypts and
// splits in one pass and holds only the parts of the set (the encrypted text being larger than the archive), each
// freed once stored; a restore holds the fetched parts, encrypted as the session was stored, and while they are
// joined the archive they become, each part going as soon as it is read.
double temporaryPeakOf(double size, bool encrypted) {
    return size * kArchiveGrowth * (encrypted ? kEncryptedGrowth : 1.0);
}

// Whether the parts the gate weighs are the encrypted text: the setting in backup mode, the chosen session's record
// in restore mode.
bool partsAreEncrypted(const Supervisor& supervisor) {
    if (fBackupMode) return fEncryptBackupEnabled;
    auto source = supervisor.backupSelectionSource();
    return source && source->isCurrentSessionEncrypted();
}

} // namespace

void Supervisor::refreshFreeSpace() {
    auto space = dev::fileSystemSpace(temporaryDirectory_);
    if (!space) return;
    freeSpace_ = static_cast<double>(space->freeBytes) / kBytesPerMiB;
    FND_LOG(fnd::format("FreeSpace: %@Mb", fnd::NumberFormatter::decimal().stringFromNumber(freeSpace())));
}

void Supervisor::setBackupSelectionSource(std::weak_ptr<BackupSelectionSource> source) {
    std::lock_guard guard(lock_);
    selectionSource_ = std::move(source);
}

std::shared_ptr<BackupSelectionSource> Supervisor::backupSelectionSource() const {
    std::lock_guard guard(lock_);
    return selectionSource_.lock();
}

std::shared_ptr<StockAppDataReceiver> Supervisor::stockAppDataOfMode(bool backupMode) const {
    auto source = backupSelectionSource();
    return source ? source->stockAppDataOfMode(backupMode) : nullptr;
}

LargestDataSet Supervisor::findLargestDataSet() {
    LargestDataSet largest;
    if (fBackupMode) {
        auto source = backupSelectionSource();
        if (auto application = source ? source->largestApplication() : nullptr) {
            largest.size = application->totalSize();
            largest.name = application->shownName();
        }
    }
    // The data kinds count whether or not an application is selected: gigabytes of photos need room too.
    if (auto data = stockAppDataOfMode(fBackupMode)) {
        const StockAppChoices& choices = data->stockAppChoices();
        for (const DataKind& kind : kWeighedKinds) {
            if (!choices.has(kind.kind)) continue;
            const double size = choices.size(kind.kind);
            if (size > largest.size) {
                largest.size = size;
                largest.name = kind.name;
            }
        }
    }
    return largest;
}

bool Supervisor::hasSystemFreeSpaceAvailability(const LargestDataSet& largest) const {
    return freeSpace() > temporaryPeakOf(largest.size, partsAreEncrypted(*this));
}

double Supervisor::currentStorageFreeSpace() const {
    // The local folder's room is measured where it lies, whether or not its backend is made yet (a run that fell
    // back to it, say): never taken as none.
    if (isStorageLocal()) {
        std::string folder = localStoragePath();
        if (folder.empty()) folder = fnd::format(kLocalStoragePathFormat, kVariableDataRoot);
        // A folder not made yet lies on its parent's file system.
        while (!folder.empty() && folder != "/" && !dev::fileSystemSpace(folder)) {
            folder = folder.substr(0, folder.find_last_of('/'));
        }
        if (folder.empty()) folder = "/";
        if (auto space = dev::fileSystemSpace(folder)) {
            return static_cast<double>(space->freeBytes) / kBytesPerMiB;
        }
    }
    auto engine = currentStorageEngine();
    return engine ? engine->freeSpace() : 0.0;
}

bool Supervisor::hasCloudFreeSpaceAvailability(const LargestDataSet& largest) const {
    return currentStorageFreeSpace() > largest.size;
}

Supervisor::SpaceShortfall Supervisor::freeSpaceShortfall(bool storageSpaceRead, LargestDataSet& largest) {
    refreshFreeSpace();
    largest = findLargestDataSet();
    if (!isCloudStorage() || largest.size <= 0) return SpaceShortfall::None;
    if (!hasSystemFreeSpaceAvailability(largest)) return SpaceShortfall::Device;
    if (storageSpaceRead && fFreeSpaceCheckEnabled && fBackupMode && !hasCloudFreeSpaceAvailability(largest)) {
        return SpaceShortfall::Storage;
    }
    return SpaceShortfall::None;
}

bool Supervisor::hasValidFreeSpace(bool storageSpaceRead) {
    LargestDataSet largest;
    switch (freeSpaceShortfall(storageSpaceRead, largest)) {
    case SpaceShortfall::None:
        return true;
    case SpaceShortfall::Device:
        displayNotEnoughRoomMessage(largest);
        return false;
    case SpaceShortfall::Storage:
        displayNotEnoughRoomOnCloudMessage(largest);
        return false;
    }
    return false;
}

bool Supervisor::fitsFreeSpace(bool storageSpaceRead) {
    LargestDataSet largest;
    return freeSpaceShortfall(storageSpaceRead, largest) == SpaceShortfall::None;
}

void Supervisor::displayNotEnoughRoomMessage(const LargestDataSet& largest) {
    FND_LOG(fnd::format("%@:%.3fMb | local.freeSpace:%.3fMb | needed:%.3fMb", largest.name, largest.size, freeSpace(),
                        temporaryPeakOf(largest.size, partsAreEncrypted(*this))));
    const std::string size = sizeTextFromMiB(largest.size);
    const std::string operation = fBackupMode ? std::string(kArchiveWord)
                                              : lowercased(fnd::localizedString("RESTORE_TEXT"));
    showAlert(fnd::localizedString("WARNING"),
              fnd::localizedFormat("NO_ENOUGH_SPACE", operation, largest.name, size,
                                   sizeTextFromMiB(freeSpace()),
                                   sizeTextFromMiB(temporaryPeakOf(largest.size, partsAreEncrypted(*this)))));
}

void Supervisor::displayNotEnoughRoomOnCloudMessage(const LargestDataSet& largest) {
    const double storageFree = currentStorageFreeSpace();
    const std::string storage = storageEngineName();
    FND_LOG(fnd::format("%@:%.3fMb | %@.freeSpace:%.3fMb", largest.name, largest.size, storage, storageFree));
    std::string message;
    if (storageFree > 0) {
        message = fnd::localizedFormat("NO_ENOUGH_SPACE_ON_CLOUD", largest.name, sizeTextFromMiB(largest.size),
                                       storage, sizeTextFromMiB(storageFree));
    } else {
        auto dataManager = stockAppDataOfMode(true);
        const double total = dataManager ? dataManager->backupTotalSize() : 0.0;
        message = fnd::localizedFormat("NO_FREE_SPACE_ON_CLOUD", storage, sizeTextFromMiB(total));
    }
    showAlert(fnd::localizedString("WARNING"), message);
}

std::string Supervisor::memoryUsageString() {
    const dev::MemoryStatistics stats = dev::memoryStatistics();
    // Statistics that cannot be read show as zeros.
    uint64_t used = 0;
    uint64_t free = 0;
    if (stats.valid) {
        used = (stats.activePages + stats.inactivePages + stats.wiredPages) * stats.pageSize;
        free = stats.freePages * stats.pageSize;
    } else {
        FND_LOG("Failed to fetch vm statistics");
    }
    auto mebibytes = [](uint64_t bytes) { return static_cast<int64_t>(bytes >> 20); };
    return fnd::format("Memory stats: %dM Total\t%dM Used\t%dM Free", mebibytes(used + free), mebibytes(used),
                       mebibytes(free));
}

} // namespace tessaly
