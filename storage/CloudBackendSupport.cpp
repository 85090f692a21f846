#include "storage/CloudBackendSupport.h"

#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"

namespace tessaly {

namespace {

constexpr char kCreatedFormat[] = "%@ created!";

} // namespace

void logBackendCreated(std::string_view className, const std::source_location& where) {
    fnd::logLine(where.function_name(), static_cast<int>(where.line()), fnd::format(kCreatedFormat, std::string(className)));
}

std::string cloudTemporaryPath(const std::string& name) {
    return fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), name);
}

} // namespace tessaly
