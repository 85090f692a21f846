#include "ui/main/MainScreenActivator.h"

#include "dev/SharedLibrary.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"

#include <mutex>
#include <optional>

namespace tessaly {

namespace {

constexpr uint32_t kGroupOrOthersWritable = 0022;
constexpr char kRefusedFormat[] = "Not loading <%@>: %@";

std::mutex& handleLock() {
    static std::mutex lock;
    return lock;
}

std::optional<dev::SharedLibraryHandle>& heldHandle() {
    static std::optional<dev::SharedLibraryHandle> handle;
    return handle;
}

// Why the file may not be loaded; none when it may.
std::optional<std::string> refusal(const fnd::FileInfo& info) {
    if (!info.isRegularFile()) return "not a regular file";
    if (info.owner != 0) return "not owned by root";
    if (info.permissions & kGroupOrOthersWritable) return "writable by group or others";
    return std::nullopt;
}

} // namespace

bool loadActivatorLibrary(const std::string& path) {
    std::lock_guard guard(handleLock());
    if (heldHandle()) return true;
    // Not following links: a link could point anywhere after the check.
    const auto info = fnd::fileInfo(path);
    // A missing library is the usual case and no error.
    if (!info) return false;
    if (auto reason = refusal(info.value())) {
        FND_LOG(fnd::format(kRefusedFormat, path, *reason));
        return false;
    }
    heldHandle() = dev::openSharedLibrary(path);
    return heldHandle().has_value();
}

void closeActivatorLibrary() {
    std::lock_guard guard(handleLock());
    if (!heldHandle()) return;
    dev::closeSharedLibrary(*heldHandle());
    heldHandle().reset();
}

bool isActivatorLibraryLoaded() {
    std::lock_guard guard(handleLock());
    return heldHandle().has_value();
}

} // namespace tessaly
