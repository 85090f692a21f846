/*
 * Wraps dlopen and dlclose, turning a failed load into an empty result.
 */
#include "dev/SharedLibrary.h"

#include "fnd/Log.h"

#include <dlfcn.h>

namespace dev {

std::optional<SharedLibraryHandle> openSharedLibrary(const std::string& path) {
    void* native = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!native) {
        // Reading dlerror() also clears it, so the text is fetched once and kept.
        const char* reason = dlerror();
        FND_LOG("Could not load <" + path + ">: " + (reason ? reason : "unknown reason"));
        return std::nullopt;
    }
    return SharedLibraryHandle{native};
}

void closeSharedLibrary(SharedLibraryHandle handle) {
    if (handle.native) dlclose(handle.native);
}

} // namespace dev
