#pragma once
// BackupHistoryReceiver: how the backends hand fetched history files to the data manager, which lives above the
// storage layer. The data manager registers itself once it exists; until then fetched files are left alone.
#include "fnd/text/Date.h"

#include <any>
#include <memory>
#include <string>

namespace tessaly {

inline constexpr char kBackupHistoryLoadedNotification[] = "BACKUP_HISTORY_LOADED";
inline constexpr char kAllDeviceDataAvailableNotification[] = "ALL_DEVICE_DATA_AVAILABLE_FROM_ICLOUD";

class BackupHistoryReceiver {
public:
    virtual ~BackupHistoryReceiver() = default;

    // Reads and removes a fetched history file; the decoded root object (a session, or a list of sessions), empty
    // when the file cannot be read or decoded.
    virtual std::any retrieveBackupDataFromPath(const std::string& path) = 0;
    // Merges a decoded object into the session list.
    virtual void processBackupData(const std::any& data, bool withNotification) = 0;
    // Whether a session of that date (to the second) is known already.
    virtual bool hasBackupSessionDatedOn(fnd::Date date) = 0;

    // The registered receiver; empty when none is registered or it is gone.
    static std::shared_ptr<BackupHistoryReceiver> shared();
    static void setShared(std::weak_ptr<BackupHistoryReceiver> receiver);
};

} // namespace tessaly
