#pragma once
// The stock-app data choices of a mode: which of the ten kinds are chosen and their sizes in MiB. The data manager
// holds the device's choices (backup mode), every backup session its own (restore mode); both answer the same named
// accessors, which forward to one value indexed by the kind.
#include <atomic>
#include <memory>
#include <string>

namespace tessaly {

enum class StockAppKind { Calendar, Chat, Contacts, Health, Maps, Notes, Phone, Photos, Videos, Safari };
inline constexpr int kStockAppKindCount = 10;

// Flags and sizes per kind. Readable and writable from any thread (each entry is atomic); copies take a snapshot.
class StockAppChoices {
public:
    StockAppChoices() = default;
    StockAppChoices(const StockAppChoices& other) { *this = other; }
    StockAppChoices& operator=(const StockAppChoices& other) {
        for (int i = 0; i < kStockAppKindCount; ++i) {
            flags_[i].store(other.flags_[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
            sizes_[i].store(other.sizes_[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        return *this;
    }

    bool has(StockAppKind kind) const { return flags_[index(kind)].load(std::memory_order_relaxed); }
    void setHas(StockAppKind kind, bool has) { flags_[index(kind)].store(has, std::memory_order_relaxed); }
    double size(StockAppKind kind) const { return sizes_[index(kind)].load(std::memory_order_relaxed); }
    void setSize(StockAppKind kind, double size) { sizes_[index(kind)].store(size, std::memory_order_relaxed); }

    static int index(StockAppKind kind) { return static_cast<int>(kind); }

private:
    std::atomic<bool> flags_[kStockAppKindCount] = {};
    std::atomic<double> sizes_[kStockAppKindCount] = {};
};

// What the core and the screens read and change of a mode's choices. The named accessors are plain forwarders onto
// stockAppChoices(); the counts and totals are the holder's own, since the data manager and a session weigh them
// differently.
class StockAppDataReceiver {
public:
    virtual ~StockAppDataReceiver() = default;

    StockAppChoices& stockAppChoices() { return stockAppChoices_; }
    const StockAppChoices& stockAppChoices() const { return stockAppChoices_; }

    bool hasCalendarData() const { return stockAppChoices_.has(StockAppKind::Calendar); }
    void setHasCalendarData(bool has) { stockAppChoices_.setHas(StockAppKind::Calendar, has); }
    double calendarDataSize() const { return stockAppChoices_.size(StockAppKind::Calendar); }
    bool hasChatData() const { return stockAppChoices_.has(StockAppKind::Chat); }
    void setHasChatData(bool has) { stockAppChoices_.setHas(StockAppKind::Chat, has); }
    double chatDataSize() const { return stockAppChoices_.size(StockAppKind::Chat); }
    bool hasContactsData() const { return stockAppChoices_.has(StockAppKind::Contacts); }
    void setHasContactsData(bool has) { stockAppChoices_.setHas(StockAppKind::Contacts, has); }
    double contactsDataSize() const { return stockAppChoices_.size(StockAppKind::Contacts); }
    bool hasHealthData() const { return stockAppChoices_.has(StockAppKind::Health); }
    void setHasHealthData(bool has) { stockAppChoices_.setHas(StockAppKind::Health, has); }
    double healthDataSize() const { return stockAppChoices_.size(StockAppKind::Health); }
    bool hasMapsData() const { return stockAppChoices_.has(StockAppKind::Maps); }
    void setHasMapsData(bool has) { stockAppChoices_.setHas(StockAppKind::Maps, has); }
    double mapsDataSize() const { return stockAppChoices_.size(StockAppKind::Maps); }
    bool hasNotesData() const { return stockAppChoices_.has(StockAppKind::Notes); }
    void setHasNotesData(bool has) { stockAppChoices_.setHas(StockAppKind::Notes, has); }
    double notesDataSize() const { return stockAppChoices_.size(StockAppKind::Notes); }
    bool hasPhoneData() const { return stockAppChoices_.has(StockAppKind::Phone); }
    void setHasPhoneData(bool has) { stockAppChoices_.setHas(StockAppKind::Phone, has); }
    double phoneDataSize() const { return stockAppChoices_.size(StockAppKind::Phone); }
    bool hasPhotosData() const { return stockAppChoices_.has(StockAppKind::Photos); }
    void setHasPhotosData(bool has) { stockAppChoices_.setHas(StockAppKind::Photos, has); }
    double photosDataSize() const { return stockAppChoices_.size(StockAppKind::Photos); }
    void setPhotosDataSize(double size) { stockAppChoices_.setSize(StockAppKind::Photos, size); }
    bool hasSafariData() const { return stockAppChoices_.has(StockAppKind::Safari); }
    void setHasSafariData(bool has) { stockAppChoices_.setHas(StockAppKind::Safari, has); }
    double safariDataSize() const { return stockAppChoices_.size(StockAppKind::Safari); }
    bool hasVideosData() const { return stockAppChoices_.has(StockAppKind::Videos); }
    void setHasVideosData(bool has) { stockAppChoices_.setHas(StockAppKind::Videos, has); }
    double videosDataSize() const { return stockAppChoices_.size(StockAppKind::Videos); }
    void setVideosDataSize(double size) { stockAppChoices_.setSize(StockAppKind::Videos, size); }

    // How many of the ten kinds are chosen, and their MiB together.
    virtual int countAppleStockApps() = 0;
    virtual double selectedAppleStockAppsSize() = 0;
    // MiB of the whole selection of the mode.
    virtual double backupTotalSize() = 0;

private:
    StockAppChoices stockAppChoices_;
};

// What the free-space gate reads of an App Store application record: its data in MiB and the name shown.
class SizedApplication {
public:
    virtual ~SizedApplication() = default;
    virtual double totalSize() = 0;
    virtual std::string shownName() = 0;
};

// What the free-space gate weighs of the current selection: the choices of the mode (the data manager's in backup
// mode, its current session's in restore mode; none without one) and the largest chosen App Store application.
class BackupSelectionSource {
public:
    virtual ~BackupSelectionSource() = default;
    virtual std::shared_ptr<StockAppDataReceiver> stockAppDataOfMode(bool backupMode) = 0;
    virtual std::shared_ptr<SizedApplication> largestApplication() = 0;
    // Whether the session restore mode weighs was backed up with a password: its parts are the larger encrypted text.
    virtual bool isCurrentSessionEncrypted() = 0;
};

} // namespace tessaly
