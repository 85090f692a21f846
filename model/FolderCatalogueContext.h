#pragma once
// FolderCatalogueContext: what building the archivable-folder catalogue needs besides the device's files: the
// progress text to show, the package queries that tell whether a folder's package is installed, the storage
// (the address book gets no catalogue) and the device model (only an iPhone has voicemail). The data manager makes
// it from the control centre.
#include "model/PackageQueryShell.h"

#include <functional>
#include <string>

namespace tessaly {

struct FolderCatalogueContext {
    std::function<void(const std::string& message)> notifyProgress;
    PackageQueryShell packageQuery;
    bool addressBook = false;
    std::string devicePlatform;
};

} // namespace tessaly
