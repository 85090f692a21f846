/*
 * Passes the step's two names to inherited setters, the only work besides an empty main().
 */
#include "engine/PlaceholderBackupOperation.h"

namespace tessaly {

PlaceholderBackupOperation::PlaceholderBackupOperation(std::string stepName, std::string directoryName) {
    setName(std::move(stepName));
    setDirectoryName(std::move(directoryName));
}

} // namespace tessaly
