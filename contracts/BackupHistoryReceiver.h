#pragma once
// BackupHistoryReceiver: how the backends hand fetched history files to the data manager, which lives above the
// storage layer. The composition root gives the data manager to the control centre (Supervisor::historyReceiver);
// until then fetched files are left alone.
#include "fnd/text/Date.h"

#include <memory>
#include <string>

namespace tessaly {

inline constexpr char kBackupHistoryLoadedNotification[] = "BACKUP_HISTORY_LOADED";
inline constexpr char kAllDeviceDataAvailableNotification[] = "ALL_DEVICE_DATA_AVAILABLE_FROM_ICLOUD";

// A decoded history file (a session, or the sessions of an address-book note), opaque to the backends.
class DecodedBackupHistory {
public:
    virtual ~DecodedBackupHistory() = default;
};

class BackupHistoryReceiver {
public:
    virtual ~BackupHistoryReceiver() = default;

    // Reads and removes a fetched history file; what it holds, or none when it cannot be read or decoded.
    virtual std::shared_ptr<DecodedBackupHistory> retrieveBackupDataFromPath(const std::string& path) = 0;
    // Merges a decoded file into the session list; none merges nothing.
    virtual void processBackupData(const std::shared_ptr<DecodedBackupHistory>& data, bool withNotification) = 0;
    // Whether a session of that date (to the second) is known already.
    virtual bool hasBackupSessionDatedOn(fnd::Date date) = 0;
};

} // namespace tessaly
