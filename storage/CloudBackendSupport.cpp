/*
 * Logs a backend's creation under the create operation's own function and line instead of this
 * helper's, and joins names to the supervisor's temporary folder for fetched copies.
 */
#include "storage/CloudBackendSupport.h"

#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"

namespace tessaly {

namespace {

constexpr char kCreatedFormat[] = "%@ created!";

} // namespace

void logBackendCreated(std::string_view className, const char* function, int line) {
    const std::string name(className);
    fnd::logLine(name + "::" + function + "()", line, fnd::format(kCreatedFormat, name));
}

std::string cloudTemporaryPath(const std::string& name) {
    return fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(), name);
}

} // namespace tessaly
