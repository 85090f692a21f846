#pragma once
// DecodedSessionHistory: what a history text decodes to: one session (a history file) or the list of sessions of
// an address-book note, oldest first. The backends carry it opaquely from retrieveBackupDataFromPath to
// processBackupData.
#include "contracts/BackupHistoryReceiver.h"

#include <memory>
#include <utility>
#include <vector>

namespace tessaly {

class BackupSession;

class DecodedSessionHistory final : public DecodedBackupHistory {
public:
    using SessionList = std::vector<std::shared_ptr<BackupSession>>;

    DecodedSessionHistory(SessionList sessions, bool isList) : sessions_(std::move(sessions)), isList_(isList) {}

    const SessionList& sessions() const { return sessions_; }
    // Whether the archive's root was a list (a note) rather than one session (a history file).
    bool isList() const { return isList_; }

private:
    SessionList sessions_;
    bool isList_;
};

} // namespace tessaly
