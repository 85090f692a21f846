#include "storage/CloudBackendSupport.h"

#include "core/Supervisor.h"
#include "fnd/files/Path.h"

namespace tessaly {

std::string cloudTemporaryPath(const std::string& name) {
    return fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), name);
}

} // namespace tessaly
