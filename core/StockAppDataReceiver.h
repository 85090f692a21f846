#pragma once
// The messages with which the core and the screens read and change the stock-app data choices of the mode: the data
// manager answers them in backup mode, the current backup session in restore mode. Sizes are in MiB.
#include <string>

namespace tessaly {

class StockAppDataReceiver {
public:
    virtual ~StockAppDataReceiver() = default;

    virtual bool hasCalendarData() = 0;
    virtual void setHasCalendarData(bool has) = 0;
    virtual double calendarDataSize() = 0;
    virtual bool hasChatData() = 0;
    virtual void setHasChatData(bool has) = 0;
    virtual double chatDataSize() = 0;
    virtual bool hasContactsData() = 0;
    virtual void setHasContactsData(bool has) = 0;
    virtual double contactsDataSize() = 0;
    virtual bool hasHealthData() = 0;
    virtual void setHasHealthData(bool has) = 0;
    virtual double healthDataSize() = 0;
    virtual bool hasMapsData() = 0;
    virtual void setHasMapsData(bool has) = 0;
    virtual double mapsDataSize() = 0;
    virtual bool hasNotesData() = 0;
    virtual void setHasNotesData(bool has) = 0;
    virtual double notesDataSize() = 0;
    virtual bool hasPhoneData() = 0;
    virtual void setHasPhoneData(bool has) = 0;
    virtual double phoneDataSize() = 0;
    virtual bool hasPhotosData() = 0;
    virtual void setHasPhotosData(bool has) = 0;
    virtual double photosDataSize() = 0;
    virtual void setPhotosDataSize(double size) = 0;
    virtual bool hasSafariData() = 0;
    virtual void setHasSafariData(bool has) = 0;
    virtual double safariDataSize() = 0;
    virtual bool hasVideosData() = 0;
    virtual void setHasVideosData(bool has) = 0;
    virtual double videosDataSize() = 0;
    virtual void setVideosDataSize(double size) = 0;

    // How many of the ten kinds are chosen, and their MiB together.
    virtual int countAppleStockApps() = 0;
    virtual double selectedAppleStockAppsSize() = 0;
    // MiB of the whole selection of the mode.
    virtual double backupTotalSize() = 0;
};

// What the free-space gate reads of an App Store application record: its data in MiB and the name shown.
class SizedApplication {
public:
    virtual ~SizedApplication() = default;
    virtual double totalSize() = 0;
    virtual std::string shownName() = 0;
};

} // namespace tessaly
