#pragma once
// PlaceholderBackupOperation: stands in the backup run's step list for a step whose work is not built yet (the
// application folder, the package files, the App Store applications, the archivable folders). It ends at once with
// nothing to do, as a step with nothing selected does, so the run's order and outcome stay the same.
#include "engine/DataBackupOperation.h"

#include <string>

namespace tessaly {

class PlaceholderBackupOperation final : public DataBackupOperation {
public:
    // `stepName` names the operation (its log and queue name); `directoryName` is what the run's error test shows.
    PlaceholderBackupOperation(std::string stepName, std::string directoryName);
    void main() override {}
};

} // namespace tessaly
