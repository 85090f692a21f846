// Supervisor: free space, the free-space gate before an operation, and memory statistics.
#include "core/Supervisor.h"

#include "core/Alerts.h"
#include "core/Mirrors.h"
#include "core/StorageEngineRegistry.h"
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
    bool (StockAppDataReceiver::*has)();
    double (StockAppDataReceiver::*size)();
    const char* name;
};

constexpr DataKind kWeighedKinds[] = {
    {&StockAppDataReceiver::hasCalendarData, &StockAppDataReceiver::calendarDataSize, "Calendar data"},
    {&StockAppDataReceiver::hasChatData, &StockAppDataReceiver::chatDataSize, "Messages data"},
    {&StockAppDataReceiver::hasHealthData, &StockAppDataReceiver::healthDataSize, "Health data"},
    {&StockAppDataReceiver::hasPhoneData, &StockAppDataReceiver::phoneDataSize, "Phone data"},
    {&StockAppDataReceiver::hasVideosData, &StockAppDataReceiver::videosDataSize, "Videos"},
    {&StockAppDataReceiver::hasContactsData, &StockAppDataReceiver::contactsDataSize, "Contacts data"},
    {&StockAppDataReceiver::hasNotesData, &StockAppDataReceiver::notesDataSize, "Notes data"},
    {&StockAppDataReceiver::hasMapsData, &StockAppDataReceiver::mapsDataSize, "Maps data"},
    {&StockAppDataReceiver::hasPhotosData, &StockAppDataReceiver::photosDataSize, "Photos"},
    {&StockAppDataReceiver::hasSafariData, &StockAppDataReceiver::safariDataSize, "Safari data"},
};

} // namespace

void Supervisor::refreshFreeSpace() {
    auto space = dev::fileSystemSpace(temporaryDirectory_);
    if (!space) return;
    freeSpace_ = static_cast<double>(space->freeBytes) / kBytesPerMiB;
    FND_LOG(fnd::format("FreeSpace: %@Mb", fnd::NumberFormatter::decimal().stringFromNumber(freeSpace())));
}

std::shared_ptr<SizedApplication> Supervisor::largestApplication() const {
    std::lock_guard guard(lock_);
    return largestApplication_;
}

void Supervisor::setLargestApplication(std::shared_ptr<SizedApplication> application) {
    std::lock_guard guard(lock_);
    largestApplication_ = std::move(application);
}

void Supervisor::setStockAppDataSources(StockAppDataSource backupMode, StockAppDataSource restoreMode) {
    std::lock_guard guard(lock_);
    backupModeStockAppData_ = std::move(backupMode);
    restoreModeStockAppData_ = std::move(restoreMode);
}

std::shared_ptr<StockAppDataReceiver> Supervisor::stockAppDataOfMode() const {
    StockAppDataSource source;
    {
        std::lock_guard guard(lock_);
        source = fBackupMode ? backupModeStockAppData_ : restoreModeStockAppData_;
    }
    return source ? source() : nullptr;
}

LargestDataSet Supervisor::findLargestDataSet() {
    LargestDataSet largest;
    if (fBackupMode) {
        if (auto application = largestApplication()) {
            largest.size = application->totalSize();
            largest.name = application->shownName();
        }
    }
    // The data kinds count whether or not an application is selected: gigabytes of photos need room too.
    if (auto data = stockAppDataOfMode()) {
        for (const DataKind& kind : kWeighedKinds) {
            if (!((*data).*kind.has)()) continue;
            const double size = ((*data).*kind.size)();
            if (size > largest.size) {
                largest.size = size;
                largest.name = kind.name;
            }
        }
    }
    return largest;
}

bool Supervisor::hasSystemFreeSpaceAvailability(const LargestDataSet& largest) const {
    return freeSpace() > largest.size;
}

bool Supervisor::hasCloudFreeSpaceAvailability(const LargestDataSet& largest) const {
    return StorageEngineRegistry::shared().freeSpace(currentStorageType()) > largest.size;
}

bool Supervisor::hasValidFreeSpace() {
    refreshFreeSpace();
    const LargestDataSet largest = findLargestDataSet();
    if (!isCloudStorage()) return true;
    if (largest.size <= 0) return true;
    if (!hasSystemFreeSpaceAvailability(largest)) {
        displayNotEnoughRoomMessage(largest);
        return false;
    }
    if (fFreeSpaceCheckEnabled && fBackupMode && !hasCloudFreeSpaceAvailability(largest)) {
        displayNotEnoughRoomOnCloudMessage(largest);
        return false;
    }
    return true;
}

void Supervisor::displayNotEnoughRoomMessage(const LargestDataSet& largest) {
    FND_LOG(fnd::format("%@:%.3fMb | local.freeSpace:%.3fMb", largest.name, largest.size, freeSpace()));
    const auto decimal = fnd::NumberFormatter::decimal();
    const std::string size = decimal.stringFromNumber(largest.size);
    const std::string operation = fBackupMode ? std::string(kArchiveWord)
                                              : lowercased(fnd::localizedString("RESTORE_TEXT"));
    showAlert(fnd::localizedString("WARNING"),
              fnd::localizedFormat("NO_ENOUGH_SPACE", operation, largest.name, size,
                                   decimal.stringFromNumber(freeSpace()), size));
}

void Supervisor::displayNotEnoughRoomOnCloudMessage(const LargestDataSet& largest) {
    const double storageFree = StorageEngineRegistry::shared().freeSpace(currentStorageType());
    const std::string storage = storageEngineName();
    FND_LOG(fnd::format("%@:%.3fMb | %@.freeSpace:%.3fMb", largest.name, largest.size, storage, storageFree));
    const auto decimal = fnd::NumberFormatter::decimal();
    std::string message;
    if (storageFree > 0) {
        message = fnd::localizedFormat("NO_ENOUGH_SPACE_ON_CLOUD", largest.name, decimal.stringFromNumber(largest.size),
                                       storage, decimal.stringFromNumber(storageFree));
    } else {
        StockAppDataSource source;
        {
            std::lock_guard guard(lock_);
            source = backupModeStockAppData_;
        }
        auto dataManager = source ? source() : nullptr;
        const double total = dataManager ? dataManager->backupTotalSize() : 0.0;
        message = fnd::localizedFormat("NO_FREE_SPACE_ON_CLOUD", storage, decimal.stringFromNumber(total));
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
